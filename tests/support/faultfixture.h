// The set-up the fault tests share: a work folder, a fresh pedal and log for
// every row, a link and a worker that strikes the pedal at a chosen answer,
// the worker's reports as a timed list, and the checks at the end of a run.
//
// A test derives from QObject first and from Fixture second, records each
// report of its worker with record() and says which reports end a run through
// Event::endsRun().
#pragma once

#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "faultrig.h"
#include "vpedal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace faultrig {

// A control command to the pedal; its answer, empty when it was taken.
inline QString pedal(const char* command)
{
    return QString::fromStdString(vpedal::command(command));
}

template <class WorkerBase, class Event> class Fixture {
public:
    using Worker = StrikeOnAnswer<WorkerBase>;

protected:
    // The link's result once the pedal answers in the mode the worker needs
    // (1 update mode, 2 application mode), and whether the link asks for the
    // pedal's report as the firmware window's link does.
    Fixture(int openedAs, bool needReport)
        : m_openedAs(openedAs)
        , m_needReport(needReport)
    {
    }

    // For initTestCase.
    void setUpFolder()
    {
        QVERIFY2(vpedal::loaded(), "the virtual pedal is not preloaded");
        QVERIFY(m_dir.isValid());
    }

    // For init: a new log, a pedal as it was plugged in, a worker on a new
    // link, wired by `wire` (before the link opens), with the link open.
    template <class Wire> void setUpRow(Wire wire)
    {
        m_log = m_dir.filePath(QStringLiteral("pedal-%1.log").arg(++m_run));
        qputenv("VPEDAL_LOG", m_log.toLocal8Bit());
        QCOMPARE(pedal("reset"), QString());
        m_events.clear();

        m_link = std::make_unique<QZKBaseLibusb>();
        m_link->setDeviceType(DEVICE_HID);
        if (m_needReport)
            m_link->setIsNeedReport(true);
        m_worker = std::make_unique<Worker>();
        m_worker->setLibusb(m_link.get());
        wire(m_worker.get());
        QVERIFY(reopen());
        // The handshake's version request is not part of a run.
        m_handshakeFrames = int(outFrames(readLog(m_log)).size());
    }

    // For cleanup; `receiver` is the test object the reports were queued to.
    void tearDownRow(QObject* receiver)
    {
        m_worker.reset();
        m_link.reset();
        // Reports a run left queued must not reach the next row.
        QCoreApplication::removePostedEvents(receiver, QEvent::MetaCall);
        const std::string violations = vpedal::command("violations");
        QVERIFY2(violations == "0", violations.c_str());
    }

    // Opens the link again and starts its receive loop, as the windows do.
    bool reopen()
    {
        if (m_worker->openUsbConnect(
                Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode))
            != m_openedAs)
            return false;
        m_worker->startReceiveThread();
        return true;
    }

    // Back from a pulled cable: the pedal plugged in again, the link open.
    void plugBackIn()
    {
        QCOMPARE(pedal("set UNPLUG_AFTER"), QString());
        QCOMPARE(pedal("plug"), QString());
        QVERIFY(reopen());
    }

    void record(Event event)
    {
        event.at = Clock::now();
        m_events << event;
    }

    bool ended() const { return !m_events.isEmpty() && m_events.last().endsRun(); }
    int finalEvents() const
    {
        int n = 0;
        for (const Event& e : m_events)
            n += e.endsRun();
        return n;
    }
    // Host frames the pedal took since the handshake.
    int framesTaken() const { return int(outFrames(readLog(m_log)).size()) - m_handshakeFrames; }
    qint64 msFromStrike(const Event& e) const { return msBetween(m_worker->struckAt(), e.at); }

    // Nothing more comes once the final report is in: no report, no frame.
    void checkQuietAfterEnd(int frames)
    {
        const int count = int(m_events.size());
        QTest::qWait(150);
        QCOMPARE(int(m_events.size()), count);
        QCOMPARE(framesTaken(), frames);
    }

    QTemporaryDir m_dir;
    QString m_log;
    std::unique_ptr<QZKBaseLibusb> m_link;
    std::unique_ptr<Worker> m_worker;
    QList<Event> m_events;

private:
    const int m_openedAs;
    const bool m_needReport;
    int m_run = 0;
    int m_handshakeFrames = 0;
};

} // namespace faultrig
