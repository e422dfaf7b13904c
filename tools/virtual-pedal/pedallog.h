// The pedal's log (VPEDAL_LOG): JSON lines, appended and flushed one by one,
// each with the time since the log's owner started and the pedal's index
// (-1 for the bus itself). Not locked: the transport's lock serialises it.
#pragma once

#include "pedalcore.h"

#include <cstdio>
#include <string>

namespace vpedal {

class PedalLog {
public:
    PedalLog();
    ~PedalLog();
    PedalLog(const PedalLog&) = delete;
    PedalLog& operator=(const PedalLog&) = delete;

    // Appends to path from now on ("" for no log); keeps the open file when
    // the path has not changed. False with *error when the file cannot be opened.
    bool open(const std::string& path, std::string* error);
    // One line: {"t":..,"dev":dev,<body>}.
    void write(int dev, const std::string& body);

    // Lets core write its state to path after every change; a failure is logged.
    void keepState(PedalCore& core, const std::string& path, int dev);

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    Clock::time_point m_start;
};

} // namespace vpedal
