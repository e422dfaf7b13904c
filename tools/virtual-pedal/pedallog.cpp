/*
 * Switches the log file when the path changes, wraps each body in its time and pedal index, and
 * ties a pedal's state changes to saving.
 */
#include "pedallog.h"

#include "jsonvalue.h"

namespace vpedal {

PedalLog::PedalLog()
    : m_start(Clock::now())
{
}

PedalLog::~PedalLog()
{
    if (m_file)
        std::fclose(m_file);
}

bool PedalLog::open(const std::string& path, std::string* error)
{
    if (path == m_path)
        return true;
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_path = path;
    if (path.empty())
        return true;
    m_file = std::fopen(path.c_str(), "a");
    if (!m_file && error)
        *error = "cannot open log " + path;
    return m_file != nullptr;
}

// body goes into the line as it is, so callers must pass finished JSON members with their strings
// already quoted.
void PedalLog::write(int dev, const std::string& body)
{
    if (!m_file)
        return;
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
    std::fprintf(m_file, "{\"t\":%.3f,\"dev\":%d,%s}\n", t, dev, body.c_str());
    std::fflush(m_file);
}

void PedalLog::keepState(PedalCore& core, const std::string& path, int dev)
{
    // The sink keeps this pointer and its own copies of path and dev, so the log must live as long
    // as core may report changes.
    core.setStateSink([this, path, dev](const PedalState& s) {
        std::string error;
        if (!s.save(path, &error))
            write(dev, "\"error\":" + JsonValue::quote(error));
    });
}

} // namespace vpedal
