// Runs the lp07ctl program as a user would and keeps what it printed.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ctlrun {

struct Run {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    QString all() const { return QString::fromLocal8Bit(out + err); }
};

// program: a copy of lp07ctl elsewhere, for what the program finds next to itself.
inline Run run(const QStringList& arguments,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeoutMs = 60000,
    const QString& program = QStringLiteral(LP07CTL_PATH))
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run r;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        r.crashed = true;
    }
    r.crashed = r.crashed || process.exitStatus() != QProcess::NormalExit;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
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
