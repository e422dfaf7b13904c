// Pieces of the fault tests: a worker that strikes the virtual pedal at an
// exact moment of an exchange, the pedal's log as a list, and one line of the
// fault table per moment.
//
// A moment is named by the frames of the exchange: host frame n and the
// pedal's answer n. The cut "after host frame n is taken" is armed on answer
// n - 1 (`set UNPLUG_AFTER 1` counts from there), the cut "after answer n" on
// answer n itself (`unplug`), silence "from host frame n" on answer n - 1
// (`set SILENT 1`). The command runs on the receive thread before the worker
// sees the answer, so the worker cannot have sent its next frame yet.
#pragma once

#include "vpedal.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace faultrig {

using Clock = std::chrono::steady_clock;

template <class Worker> class StrikeOnAnswer : public Worker {
public:
    // The receive thread calls DealData through the vtable: stop it before
    // this part of the object goes.
    ~StrikeOnAnswer() override { this->shutdownThreads(); }

    // Runs `command` when the answer-th frame from now arrives; 0 runs it at once.
    void arm(int answer, const std::string& command)
    {
        {
            std::lock_guard lock(m_mutex);
            m_command = command;
        }
        m_seen = 0;
        m_at = answer;
        if (answer == 0)
            strike();
    }
    void disarm() { m_at = -1; }
    bool struck() const { return m_struck; }
    Clock::time_point struckAt() const
    {
        std::lock_guard lock(m_mutex);
        return m_struckAt;
    }
    bool running() const { return this->m_running; }

protected:
    void DealData(std::vector<unsigned char> frame) override
    {
        if (++m_seen == m_at)
            strike();
        Worker::DealData(std::move(frame));
    }

private:
    void strike()
    {
        std::lock_guard lock(m_mutex);
        m_struckAt = Clock::now();
        const std::string reply = vpedal::command(m_command);
        if (!reply.empty())
            qWarning("pedal command '%s': %s", m_command.c_str(), reply.c_str());
        m_struck = true;
    }

    mutable std::mutex m_mutex;
    std::string m_command;
    Clock::time_point m_struckAt {};
    std::atomic<int> m_seen { 0 };
    std::atomic<int> m_at { -1 };
    std::atomic<bool> m_struck { false };
};

// One line of the pedal's JSON-lines log: a frame ("out" from the host, "in"
// read by the host) or an event.
struct LogEntry {
    QString dir;
    QByteArray frame;
    QString event;
    int cmd() const { return frame.size() > 4 ? quint8(frame[4]) : -1; }
};

inline QList<LogEntry> readLog(const QString& path)
{
    QList<LogEntry> entries;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        entries << LogEntry { o.value("dir").toString(),
            QByteArray::fromHex(o.value("hex").toString().toLatin1()), o.value("event").toString() };
    }
    return entries;
}

// Host frames the pedal took, in order.
inline QList<LogEntry> outFrames(const QList<LogEntry>& log)
{
    QList<LogEntry> out;
    for (const LogEntry& e : log)
        if (e.dir == QLatin1String("out"))
            out << e;
    return out;
}

// Host frames taken after the first event that starts with `event` and before
// the next "plug": a worker must not write to a pedal it has lost.
inline int outFramesAfter(const QList<LogEntry>& log, const QString& event)
{
    int count = 0;
    bool after = false;
    for (const LogEntry& e : log) {
        if (!after && e.event.startsWith(event))
            after = true;
        else if (after && e.event == QLatin1String("plug"))
            break;
        else if (after && e.dir == QLatin1String("out"))
            ++count;
    }
    return count;
}

// Rows that wait out a 5000 ms bound run in the plain build only.
inline bool slowRowsSkipped()
{
    return !qEnvironmentVariableIsEmpty("LP07_SANITIZE");
}
constexpr const char* SlowRowsSkipReason
    = "a silent pedal's 5-second waits run in the plain build only, not under a sanitizer";

// LP07_FAULT_SHARD=k/n keeps every n-th row from the k-th on, so that slow
// rows can run in several processes side by side.
inline bool inShard(int row)
{
    const QList<QByteArray> shard = qgetenv("LP07_FAULT_SHARD").split('/');
    if (shard.size() != 2 || shard[1].toInt() < 1)
        return true;
    return row % shard[1].toInt() == shard[0].toInt() - 1;
}

inline qint64 msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// One line of the fault table: the moment, what the caller saw, and the time
// from the fault to the final message.
inline void tableLine(const QString& moment, const QString& seen, qint64 ms)
{
    qInfo().noquote() << QStringLiteral("fault table | %1 | %2 | %3 ms").arg(moment, seen).arg(ms);
}

} // namespace faultrig
