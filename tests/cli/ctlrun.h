// Runs the lp07ctl program as a user would and keeps what it printed.
#pragma once

#include "processwait.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ctlrun {

struct Run {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    // Joins stdout and then stderr, not in the order of printing, for checks that accept a message
    // on either stream.
    QString all() const { return QString::fromLocal8Bit(out + err); }
};

// Takes a program's output into files, read once it has ended: under Wine
// the reading end of a pipe now and then lost what a program wrote just
// before it ended (its last line, written and flushed 5 s after the one
// before it), and a check of that line failed with nothing wrong.
class OutputFiles {
public:
    explicit OutputFiles(QProcess& process)
    {
        if (!m_dir.isValid())
            return; // the pipes then, as a last resort
        process.setStandardOutputFile(m_dir.filePath(QStringLiteral("stdout")));
        process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr")));
    }
    // Once the process has ended.
    QByteArray out(QProcess& process) const { return read(QStringLiteral("stdout"), process, false); }
    QByteArray err(QProcess& process) const { return read(QStringLiteral("stderr"), process, true); }

private:
    QByteArray read(const QString& name, QProcess& process, bool err) const
    {
        if (!m_dir.isValid())
            return err ? process.readAllStandardError() : process.readAllStandardOutput();
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

// program: a copy of lp07ctl elsewhere, for what the program finds next to itself.
inline Run run(const QStringList& arguments,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 60000,
    const QString& program = QStringLiteral(LP07CTL_PATH))
{
    QProcess process;
    process.setProcessEnvironment(env);
    const OutputFiles output(process);
    processwait::start(process, program, arguments);
    Run r;
    if (!processwait::finished(process, timeoutMs)) {
        process.kill();
        processwait::finished(process);
        r.crashed = true;
    }
    r.crashed = r.crashed || process.exitStatus() != QProcess::NormalExit;
    r.exitCode = process.exitCode();
    r.out = output.out(process);
    r.err = output.err(process);
    return r;
}

// What a failed check shows of a run: its exit code and its output without
// the progress bar's lines, whose redraws would fill the test's message (Qt
// Test cuts it short) before the line that says what went wrong.
inline QByteArray failureText(int exitCode, const QString& all)
{
    static const QRegularExpression bar(
        QStringLiteral("^\\[[#.]+\\] +\\d+% .*$\\n?"), QRegularExpression::MultilineOption);
    QString text = all;
    text.remove(bar);
    return QStringLiteral("exit code %1; output: %2").arg(exitCode).arg(text.right(700)).toLocal8Bit();
}

} // namespace ctlrun
