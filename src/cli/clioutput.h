#pragma once

#include "cli/exitcode.h"
#include "common/pedalerror.h"

#include <QString>

#include <cstdio>

class QJsonObject;

// Where lp07ctl writes: results to stdout, progress and failures to stderr
// (one line each). Colours only when stderr is a terminal and NO_COLOR is unset.
// An output whose reader has gone is no longer written to; nothing else stops.
class CliOutput {
public:
    CliOutput();

    static bool isTerminal(FILE* stream);
    // The text with every control character shown as an escape ("\x1B",
    // "\n"), and every byte of a file name that was not UTF-8 as "\xE9": a
    // name or a path never drives the terminal, nor breaks a line in two.
    // Each line written below goes through it; keepLineEnds for a text of
    // several lines.
    static QString shown(const QString& text, bool keepLineEnds = false);

    void result(const QString& line); // one line on stdout
    void json(const QJsonObject& document); // one JSON document on stdout
    void text(const QString& text); // as it is, on stdout
    void note(const QString& line); // one line on stderr
    // One line on stderr naming the failure (and, with --json, one JSON
    // object on stdout: error kind, message, exit code); returns the code to exit with.
    ExitCode fail(const PedalError& error);
    ExitCode fail(ExitCode code, const QString& message);
    // One line on stderr: the command did what it was asked, with a caveat.
    void warn(const QString& message);
    void setJson(bool json) { m_json = json; }

    bool stderrIsTerminal() const { return m_terminal; }
    bool colours() const { return m_colours; }

private:
    ExitCode report(const PedalError& error, ExitCode code);

    bool m_terminal = false;
    bool m_colours = false;
    bool m_json = false;
};
