/*
 * Formats the command's messages and writes them to the two standard streams. Plain text goes
 * through put, while JSON is written as its own bytes. Both fail overloads end in report, which
 * prints the message, adds the JSON object if asked and hands back the exit code for the caller to
 * return.
 */
#include "cli/clioutput.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {

void put(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed at once, so that lines on stdout and stderr keep their order even when stdout is a
    // buffered pipe.
    std::fflush(stream);
}

} // namespace

CliOutput::CliOutput()
    : m_terminal(isTerminal(stderr))
{
    const QByteArray term = qgetenv("TERM");
    // NO_COLOR counts even when set to an empty value. An unset TERM does not turn colours off.
    m_colours = m_terminal && !qEnvironmentVariableIsSet("NO_COLOR") && term != "dumb";
}

bool CliOutput::isTerminal(FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void CliOutput::result(const QString& line)
{
    put(stdout, line + QLatin1Char('\n'));
}

void CliOutput::text(const QString& text)
{
    put(stdout, text);
}

void CliOutput::json(const QJsonObject& document)
{
    // Indented output already ends with a newline, so none is added.
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void CliOutput::note(const QString& line)
{
    put(stderr, line + QLatin1Char('\n'));
}

ExitCode CliOutput::fail(const PedalError& error)
{
    return report(error, exitCodeFor(error.kind()));
}

// The JSON names the code the process really ends with: a stopped run is a
// failure of kind "stopped" that exits with 130.
ExitCode CliOutput::report(const PedalError& error, ExitCode code)
{
    const QString message = error.userText();
    if (m_colours)
        put(stderr, QStringLiteral("\x1b[1;31mlp07ctl:\x1b[0m %1\n").arg(message));
    else
        put(stderr, QStringLiteral("lp07ctl: %1\n").arg(message));
    if (m_json)
        json(QJsonObject { { QStringLiteral("error"), PedalError::kindName(error.kind()) },
            { QStringLiteral("message"), message }, { QStringLiteral("exitCode"), exitStatus(code) } });
    return code;
}

ExitCode CliOutput::fail(ExitCode code, const QString& message)
{
    // The kind is derived for the report, but the caller's code is passed on unchanged.
    return report(PedalError(errorKindFor(code), message), code);
}

void CliOutput::warn(const QString& message)
{
    if (m_colours)
        put(stderr, QStringLiteral("\x1b[1;33mlp07ctl: warning:\x1b[0m %1\n").arg(message));
    else
        put(stderr, QStringLiteral("lp07ctl: warning: %1\n").arg(message));
}
