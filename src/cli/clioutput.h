#pragma once

#include "cli/exitcode.h"

#include <QString>

#include <cstdio>

class QJsonObject;

// Where lp07ctl writes: results to stdout, progress and failures to stderr
// (one line each). Colours only when stderr is a terminal and NO_COLOR is unset.
class CliOutput {
public:
    CliOutput();

    static bool isTerminal(FILE* stream);

    void result(const QString& line); // one line on stdout
    void json(const QJsonObject& document); // one JSON document on stdout
    void text(const QString& text); // as it is, on stdout
    void note(const QString& line); // one line on stderr
    // One line on stderr naming the failure; returns the code to exit with.
    ExitCode fail(ExitCode code, const QString& message);

    bool stderrIsTerminal() const { return m_terminal; }
    bool colours() const { return m_colours; }

private:
    bool m_terminal = false;
    bool m_colours = false;
};
