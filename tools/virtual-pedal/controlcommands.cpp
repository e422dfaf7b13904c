/*
 * Parses one text command, applies it to the pedals behind a ControlTarget and builds the reply.
 * `run` splits the line on whitespace and picks the action by the first word. `selected` turns an
 * optional index into a list of pedals, and `setOption` sorts settings into those of the bus and
 * those of the pedals. The object keeps nothing but a reference to the target, so the target must
 * outlive it.
 */
#include "controlcommands.h"

#include "controltarget.h"

#include <cstdlib>
#include <sstream>

namespace vpedal {

namespace {

    std::vector<std::string> words(const std::string& s)
    {
        std::istringstream in(s);
        std::vector<std::string> out;
        std::string w;
        while (in >> w)
            out.push_back(w);
        return out;
    }

} // namespace

ControlCommands::ControlCommands(ControlTarget& target)
    : m_target(target)
{
}

// The pedal `state` shows without an index: the first that answers. -1: none.
long ControlCommands::primary() const
{
    // A bus with only silent pedals gives 0, so `state` can still show the first one; -1 is left
    // for an empty bus.
    const size_t n = m_target.pedalCount();
    for (size_t i = 0; i < n; ++i)
        if (!m_target.pedal(i).config().silent)
            return long(i);
    return n == 0 ? -1 : 0;
}

std::string ControlCommands::statsJson() const
{
    std::ostringstream o;
    // The bus counters are followed by a fixed comma, so busStats() must return at least one
    // member for the JSON to be valid.
    o << "{" << m_target.busStats() << ", \"pedals\": [";
    for (size_t i = 0; i < m_target.pedalCount(); ++i) {
        const PedalCore& core = m_target.pedal(i);
        const PedalStats& s = core.stats();
        o << (i ? ", " : "") << "{\"index\": " << i
          << ", \"present\": " << (m_target.present(i) ? "true" : "false") << ", \"mode\": \"" << core.mode()
          << "\", \"generation\": " << m_target.generation(i) << ", \"outTransfers\": " << s.outTransfers
          << ", \"inTransfers\": " << s.inTransfers << ", \"outFrames\": " << s.outFrames
          << ", \"inFrames\": " << s.inFrames << ", \"outBytes\": " << s.outBytes
          << ", \"inBytes\": " << s.inBytes << ", \"readTimeouts\": " << s.readTimeouts
          << ", \"outThrottled\": " << s.outThrottled << ", \"inThrottled\": " << s.inThrottled
          << ", \"violations\": " << core.violations().size() << m_target.pedalStats(i) << "}";
    }
    o << "]}";
    return o.str();
}

// No argument selects all pedals, which may be none. Otherwise either one index comes back or
// *error is set: with two pedals "1" is accepted, while "2", "-1" and "1x" are refused.
std::vector<size_t> ControlCommands::selected(const std::string& arg, std::string* error) const
{
    std::vector<size_t> out;
    if (arg.empty()) {
        for (size_t i = 0; i < m_target.pedalCount(); ++i)
            out.push_back(i);
        return out;
    }
    char* end = nullptr;
    long i = std::strtol(arg.c_str(), &end, 10);
    if (*end != '\0' || i < 0 || i >= long(m_target.pedalCount()))
        *error = "no pedal " + arg;
    else
        out.push_back(size_t(i));
    return out;
}

bool ControlCommands::setOption(const std::string& name, const std::string& value, std::string* reply)
{
    // The transport is asked first, so a name it claims never reaches the pedals.
    if (m_target.isBusSetting(name))
        return m_target.setBusSetting(name, value, reply);
    bool known = false;
    for (const std::string& n : PedalConfig::names())
        known = known || n == name;
    if (!known) {
        *reply = "unknown or fixed setting " + name;
        return false;
    }
    if (name == "MODE" && value != "A" && value != "B") {
        *reply = "MODE at run time takes A or B; a device list needs reset";
        return false;
    }
    for (size_t i = 0; i < m_target.pedalCount(); ++i) {
        // A device listed as silent stays silent whatever the others do.
        if (m_target.listedSilent(i) && (name == "SILENT" || name == "MODE"))
            continue;
        PedalCore& core = m_target.pedal(i);
        if (!core.config().set(name, value, reply))
            return false;
        // Frames counted before the command must not count towards the new value.
        if (name == "UNPLUG_AFTER")
            core.restartFrameCount();
        m_target.settingChanged(i, name);
    }
    return true;
}

bool ControlCommands::run(const std::string& command, std::string* reply)
{
    reply->clear();
    std::vector<std::string> w = words(command);
    if (w.empty()) {
        *reply = "empty command";
        return false;
    }
    const std::string& cmd = w[0];
    std::string error;
    if (cmd == "unplug" || cmd == "plug") {
        // The index is checked before any pedal is touched; without one, the command goes to all
        // of them.
        std::vector<size_t> pedals = selected(w.size() > 1 ? w[1] : "", &error);
        if (!error.empty()) {
            *reply = error;
            return false;
        }
        for (size_t i : pedals) {
            if (cmd == "unplug")
                m_target.unplugPedal(i);
            else
                m_target.plugPedal(i);
        }
        return true;
    }
    if (cmd == "reset")
        return m_target.rebuild(reply);
    if (cmd == "set") {
        // A missing value is passed on as an empty one. A value with spaces makes more than three
        // words and is refused.
        if (w.size() < 2 || w.size() > 3) {
            *reply = "usage: set NAME VALUE";
            return false;
        }
        return setOption(w[1], w.size() > 2 ? w[2] : "", reply);
    }
    if (cmd == "violations") {
        // The first reply line is the count. With two pedals and one violation on the second, the
        // reply is "1" and then "pedal 1: ..."; a lone pedal gets no prefix.
        std::vector<std::string> all;
        const size_t n = m_target.pedalCount();
        for (size_t i = 0; i < n; ++i)
            for (const std::string& v : m_target.pedal(i).violations())
                all.push_back(n > 1 ? "pedal " + std::to_string(i) + ": " + v : v);
        *reply = std::to_string(all.size());
        for (const std::string& v : all)
            *reply += "\n" + v;
        return true;
    }
    if (cmd == "state") {
        long index = primary();
        if (w.size() > 1) {
            // A split word is never empty, so without an error `one` holds exactly one index and
            // front() is valid.
            std::vector<size_t> one = selected(w[1], &error);
            if (!error.empty()) {
                *reply = error;
                return false;
            }
            index = long(one.front());
        }
        if (index < 0) {
            *reply = "no pedal";
            return false;
        }
        *reply = m_target.pedal(size_t(index)).state().toJson();
        // The control socket ends a reply with an empty line, so newlines at the end of the JSON
        // are cut off.
        while (!reply->empty() && reply->back() == '\n')
            reply->pop_back();
        return true;
    }
    if (cmd == "stats") {
        *reply = statsJson();
        return true;
    }
    *reply = "unknown command " + cmd;
    return false;
}

} // namespace vpedal
