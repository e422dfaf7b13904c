#include "cli/clioutput.h"

#include "common/localpath.h"
#include "platform/consoletext.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

// A reader that went away (`lp07ctl import ... | head -1`) closes the pipe:
// printing stops there, and the work, a write to the pedal above all, goes
// on. SIGPIPE is ignored (main), so a write fails with EPIPE instead.
std::atomic<bool> g_stdoutClosed { false };
std::atomic<bool> g_stderrClosed { false };

void putBytes(FILE* stream, const QByteArray& bytes)
{
    std::atomic<bool>& closed = stream == stdout ? g_stdoutClosed : g_stderrClosed;
    if (closed)
        return;
    errno = 0;
    const bool written = ConsoleText::write(stream, bytes.toStdString());
    if (!written && errno == EPIPE) {
        closed = true;
        std::clearerr(stream);
    }
}

void put(FILE* stream, const QString& text)
{
    putBytes(stream, text.toUtf8());
}

} // namespace

QString CliOutput::shown(const QString& text, bool keepLineEnds)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const int kept = LocalPath::keptByte(c);
        if (kept >= 0 && !(i > 0 && text[i - 1].isHighSurrogate())) {
            out += QLatin1String("\\x") + QString::number(kept, 16).toUpper();
            continue;
        }
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F);
        if (!control || (u == '\n' && keepLineEnds)) {
            out += c;
            continue;
        }
        switch (u) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += QLatin1String("\\x")
                + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            break;
        }
    }
    return out;
}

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
    put(stdout, shown(line) + QLatin1Char('\n'));
}

void CliOutput::text(const QString& text)
{
    put(stdout, shown(text, true));
}

void CliOutput::json(const QJsonObject& document)
{
    putBytes(stdout, QJsonDocument(document).toJson(QJsonDocument::Indented));
}

void CliOutput::note(const QString& line)
{
    put(stderr, shown(line) + QLatin1Char('\n'));
}

ExitCode CliOutput::fail(const PedalError& error)
{
    return report(error, exitCodeFor(error.kind()));
}

// The JSON names the code the process really ends with: a stopped run is a
// failure of kind "stopped" that exits with 130.
ExitCode CliOutput::report(const PedalError& error, ExitCode code)
{
    const QString message = shown(error.userText());
    if (m_colours)
        put(stderr, QStringLiteral("\x1b[1;31mlp07ctl:\x1b[0m %1\n").arg(message));
    else
        put(stderr, QStringLiteral("lp07ctl: %1\n").arg(message));
    if (m_json)
        json(QJsonObject { { QStringLiteral("error"), PedalError::kindName(error.kind()) },
            { QStringLiteral("message"), error.userText() },
            { QStringLiteral("exitCode"), exitStatus(code) } });
    return code;
}

ExitCode CliOutput::fail(ExitCode code, const QString& message)
{
    // The kind is derived for the report, but the caller's code is passed on unchanged.
    return report(PedalError(errorKindFor(code), message), code);
}

void CliOutput::warn(const QString& text)
{
    const QString message = shown(text);
    if (m_colours)
        put(stderr, QStringLiteral("\x1b[1;33mlp07ctl: warning:\x1b[0m %1\n").arg(message));
    else
        put(stderr, QStringLiteral("lp07ctl: warning: %1\n").arg(message));
}
