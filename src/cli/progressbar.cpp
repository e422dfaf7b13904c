#include "cli/progressbar.h"

#include "platform/consoletext.h"

#include "cli/clioutput.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

ProgressBar::ProgressBar(const CliOutput& output)
    : m_terminal(output.stderrIsTerminal())
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

QString ProgressBar::format(int percent, const QString& label)
{
    percent = std::clamp(percent, 0, 100);
    // Rounds down: 30% fills 9 of 30 cells, 99% fills 29, and only 100% fills them all.
    const int filled = percent * BarWidth / 100;
    return QStringLiteral("[%1%2] %3% %4")
        .arg(QString(filled, QLatin1Char('#')), QString(BarWidth - filled, QLatin1Char('.')))
        .arg(percent, 3)
        .arg(label);
}

void ProgressBar::show(int percent, const QString& label)
{
    if (percent == m_lastPercent && label == m_lastLabel)
        return;
    m_lastPercent = percent;
    m_lastLabel = label;
    // "\r" and erase-to-end keep a terminal's bar on one line.
    // The label holds a file name: shown escaped, it cannot drive the terminal.
    const QString bar = format(percent, CliOutput::shown(label));
    ConsoleText::write(
        stderr, (m_terminal ? QStringLiteral("\r%1\x1b[K").arg(bar) : bar + QLatin1Char('\n')).toStdString());
    m_open = m_terminal;
}

void ProgressBar::finish()
{
    // Cleared afterwards, so finishing by hand and again in the destructor prints one newline; a
    // later show opens a new line.
    if (m_open) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    m_open = false;
}
