// The pedal session against the virtual pedal: the probe and why it found
// nothing, the two ways of opening, the list of pedals and the choice of one,
// the wait for a pedal to come back in application mode, and its diagnostics.
#include "common/logcategories.h"
#include "common/qzkbasereceivethread.h"
#include "common/qzkupdatewritethread.h"
#include "pedalenv.h"
#include "usb/pedalsession.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"
#include "usbhandle.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <memory>

using Env = QMap<QByteArray, QByteArray>;

namespace {

// The application session, as a front end gets it.
struct Front {
    std::unique_ptr<PedalSession> session = PedalSession::createApplication();
    QZKBaseLibusb* link = session->link();
    QUsbWriteThread* worker = session->applicationWorker();
};

bool configure(const Env& vars)
{
    qunsetenv("VPEDAL_ACCESS");
    qunsetenv("VPEDAL_HANDOVER");
    return pedalenv::configure(vars);
}

QString control(const char* command)
{
    return QString::fromStdString(vpedal::command(command));
}

// Messages of the lp07 categories while it lives; nothing else is kept.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && QByteArray(context.category).startsWith("lp07."))
            s_lines << QString::fromLatin1(context.category) + ": " + message;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(Env)
Q_DECLARE_METATYPE(OpenFailure)
Q_DECLARE_METATYPE(PedalError::Kind)

class TestPedalSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void probe_data();
    void probe();
    void errorSaysWhichPedal();
    void identityIsOneSet();
    void openApplicationMode();
    void updateSession();
    void openInTheOtherMode();
    void listAndSelect();
    void waitForApplicationMode_data();
    void waitForApplicationMode();
    void waitKeepsEventLoopLive();
    void readNames();
    void readNamesFails_data();
    void readNamesFails();
    void clearSlot();
    void logSilentByDefault_data();
    void logSilentByDefault();
};

void TestPedalSession::initTestCase()
{
    QVERIFY2(vpedal::loaded(), "the virtual pedal is not preloaded");
}

void TestPedalSession::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(pedalenv::violations(), QString("0"));
}

void TestPedalSession::probe_data()
{
    QTest::addColumn<Env>("env");
    QTest::addColumn<int>("result");
    QTest::addColumn<OpenFailure>("reason");
    // The failure as a front end gets it: its kind, and what happened.
    QTest::addColumn<PedalError::Kind>("kind");
    QTest::addColumn<QString>("text");
    using K = PedalError::Kind;
    QTest::newRow("application mode")
        << Env { { "VPEDAL_MODE", "A" } } << 2 << OpenFailure::None << K::None << "";
    QTest::newRow("update mode") << Env { { "VPEDAL_MODE", "B" } } << 1 << OpenFailure::None << K::None << "";
    QTest::newRow("no pedal") << Env { { "VPEDAL_MODE", "none" } } << 0 << OpenFailure::NoDevice << K::NoPedal
                              << "no pedal found";
    QTest::newRow("silent pedal") << Env { { "VPEDAL_MODE", "silent" } } << 0 << OpenFailure::Silent
                                  << K::NoAcknowledge << "the pedal did not answer the version request";
    QTest::newRow("another product") << Env { { "VPEDAL_PRODUCT", "LP08" } } << 0 << OpenFailure::OtherProduct
                                     << K::NoPedal << "the device answered as another product";
    QTest::newRow("no known mode") << Env { { "VPEDAL_MODE_TEXT", "C" } } << 0 << OpenFailure::OtherProduct
                                   << K::NoPedal << "the device answered as another product";
    QTest::newRow("no permission") << Env { { "VPEDAL_ACCESS", "deny" } } << 0 << OpenFailure::NoPermission
                                   << K::NoPermission << "the pedal was found, but this user may not open it";
    QTest::newRow("silent, then one that answers")
        << Env { { "VPEDAL_MODE", "silent,A" } } << 2 << OpenFailure::None << K::None << "";
    QTest::newRow("two silent pedals")
        << Env { { "VPEDAL_MODE", "silent,silent" } } << 0 << OpenFailure::Silent << K::NoAcknowledge
        << "the pedal did not answer the version request";
}

void TestPedalSession::probe()
{
    QFETCH(Env, env);
    QFETCH(int, result);
    QFETCH(OpenFailure, reason);
    QVERIFY(configure(env));
    Front front;
    QCOMPARE(int(front.session->probe()), result);
    QCOMPARE(front.session->reason(), reason);
    QFETCH(PedalError::Kind, kind);
    QFETCH(QString, text);
    QCOMPARE(front.session->lastError().kind(), kind);
    QCOMPARE(front.session->lastError().userText(), text);
    QCOMPARE(front.session->lastError().openFailure(), reason);
    // The probe lets go of the pedal whatever it found.
    QVERIFY(!front.session->isOpen());
}

// With one pedal asked for, the error names it; a pedal another program
// holds is told from one this user may not open.
void TestPedalSession::errorSaysWhichPedal()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "silent,A" } }));
    Front front;
    const std::vector<UsbLocation> found = front.session->attachedPedals();
    QCOMPARE(found.size(), std::size_t(2));
    front.session->selectPedal(found[0].bus, found[0].address);
    QCOMPARE(int(front.session->probe()), 0);
    QCOMPARE(front.session->lastError().userText(),
        QString("the pedal at %1:%2 did not answer the version request")
            .arg(found[0].bus)
            .arg(found[0].address));
    front.session->selectPedal(7, 99);
    QCOMPARE(int(front.session->probe()), 0);
    QCOMPARE(front.session->lastError().openFailure(), OpenFailure::NoDevice);
    QCOMPARE(front.session->lastError().userText(), QString("no pedal found at 7:99"));

    front.session->selectPedal(found[1].bus, found[1].address);
    vpedal::UsbHandle other;
    QVERIFY(other.openClaimed(1));
    QCOMPARE(int(front.session->probe()), 0);
    const PedalError busy = front.session->lastError();
    QCOMPARE(busy.kind(), PedalError::Kind::NoPermission);
    QCOMPARE(busy.openFailure(), OpenFailure::InterfaceBusy);
    QCOMPARE(busy.userText(),
        QString("the pedal at %1:%2 is in use by another program").arg(found[1].bus).arg(found[1].address));
}

// The editor's and the update window's searches use one set of ids; the
// pedal's device release is accepted, and release 0 (what a broken device
// reports) is not.
void TestPedalSession::identityIsOneSet()
{
    QCOMPARE(int(Lp07.vendorId), 1155);
    QCOMPARE(int(Lp07.productId), 22275);
    QCOMPARE(int(Lp07.releaseNumber), 200);
    QCOMPARE(QByteArray(Lp07.productCode.data(), qsizetype(Lp07.productCode.size())), QByteArray("LP07"));
    QVERIFY(configure({ { "VPEDAL_BCD_DEVICE", "0" } }));
    Front front;
    QCOMPARE(int(front.session->probe()), 0);
    QCOMPARE(front.session->reason(), OpenFailure::NoDevice);
}

// The update mode's session: its own worker, no decoder, and it opens only a
// pedal in update mode; the receive thread runs for the update's replies.
void TestPedalSession::updateSession()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "B" } }));
    const std::unique_ptr<PedalSession> session = PedalSession::createUpdate();
    QVERIFY(session->updateWorker());
    QVERIFY(!session->applicationWorker());
    QVERIFY(!session->decoder());
    QCOMPARE(session->updateWorker()->libusb(), session->link());
    QCOMPARE(int(session->openUpdateMode()), int(PedalSession::UpdateMode));
    QTRY_VERIFY(session->updateWorker()->receiveThread()->isRunning());
    QCOMPARE(session->currentPedal().mode, PedalSession::Mode::Update);

    // The update action: a run ends in one message, why in updateError();
    // nothing starts on a closed pedal or an application session.
    QSignalSpy messages(session.get(), &PedalSession::updateMessage);
    const QString missing = QDir(QDir::tempPath()).filePath("lp07-no-such-container.mr");
    QVERIFY(!session->startUpdate(missing));
    QTRY_VERIFY(
        !messages.isEmpty() && messages.last().at(0).toInt() != int(QZKUpdateWriteThread::MsgProgress));
    QCOMPARE(messages.last().at(0).toInt(), int(QZKUpdateWriteThread::MsgFileError));
    const qsizetype seen = messages.size();
    QCOMPARE(session->updateError().kind(), PedalError::Kind::FileRefused);
    QCOMPARE(session->updateError().userText(), "no firmware container at " + missing);
    session->close();
    QCOMPARE(session->startUpdate(missing).kind(), PedalError::Kind::PedalLost);
    QCOMPARE(PedalSession::createApplication()->startUpdate(missing).kind(), PedalError::Kind::WrongMode);
    QTest::qWait(100);
    QCOMPARE(messages.size(), seen);
}

// Application mode: receive thread, then the device data request and the IR
// status request, whose answers come back through the worker.
void TestPedalSession::openApplicationMode()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "A" } }));
    Front front;
    // Collected on this thread: the frames are emitted on the receive thread.
    QList<int> codes;
    QObject context;
    connect(
        front.worker, &QZKBaseWriteThread::emitAnalysis, &context,
        [&codes](std::vector<unsigned char> frame) { codes << frame.at(4); }, Qt::QueuedConnection);
    QCOMPARE(int(front.session->openApplicationMode()), 2);
    QVERIFY(front.session->isOpen());
    // Version request, 0x00, 0xEC.
    QCOMPARE(pedalenv::stat("outFrames"), 3);
    // 0x01 for the device data request, 0xE6 and 0xE7 for the IR status.
    QTRY_COMPARE(codes, QList<int>({ 0x01, 0xE6, 0xE7 }));

    const PedalSession::Pedal pedal = front.session->currentPedal();
    QCOMPARE(pedal.mode, PedalSession::Mode::Application);
    QCOMPARE(pedal.product, QString("LP07"));
    QCOMPARE(pedal.appVersion, QString("V1.2.0"));
    QVERIFY(pedal.location.bus >= 0 && pedal.location.address > 0);

    front.session->close();
    QVERIFY(!front.session->isOpen());
    front.session->close(); // harmless when closed
}

// Each opening does only its own mode's start-up; in the other mode the link
// stays open but nothing is started or sent.
void TestPedalSession::openInTheOtherMode()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "B" } }));
    {
        Front front;
        QCOMPARE(int(front.session->openApplicationMode()), 1);
        QCOMPARE(front.session->lastError().kind(), PedalError::Kind::WrongMode);
        QCOMPARE(front.session->lastError().userText(), QString("the pedal is in its firmware-update mode"));
        QCOMPARE(pedalenv::stat("outFrames"), 1);
        QVERIFY(!front.worker->receiveThread()->isRunning());
    }
    QVERIFY(configure({ { "VPEDAL_MODE", "B" } }));
    {
        Front front;
        QCOMPARE(int(front.session->openUpdateMode()), 1);
        QVERIFY(!front.session->lastError());
        QTRY_VERIFY(front.worker->receiveThread()->isRunning());
        QCOMPARE(front.session->currentPedal().mode, PedalSession::Mode::Update);
    }
    QVERIFY(configure({ { "VPEDAL_MODE", "A" } }));
    {
        Front front;
        QCOMPARE(int(front.session->openUpdateMode()), 2);
        QCOMPARE(front.session->lastError().kind(), PedalError::Kind::WrongMode);
        QCOMPARE(front.session->lastError().userText(), QString("the pedal is in application mode"));
        QVERIFY(!front.worker->receiveThread()->isRunning());
    }
}

void TestPedalSession::listAndSelect()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "silent,B,A" } }));
    Front front;
    const std::vector<PedalSession::Pedal> pedals = front.session->listPedals();
    QCOMPARE(pedals.size(), std::size_t(3));
    QCOMPARE(pedals[0].mode, PedalSession::Mode::NotAnswering);
    QCOMPARE(pedals[0].reason, OpenFailure::Silent);
    QCOMPARE(pedals[1].mode, PedalSession::Mode::Update);
    QCOMPARE(pedals[2].mode, PedalSession::Mode::Application);
    QCOMPARE(pedals[2].appVersion, QString("V1.2.0"));
    QVERIFY(pedals[0].location.address != pedals[1].location.address);
    QVERIFY(pedals[1].location.address != pedals[2].location.address);
    QVERIFY(!front.session->isOpen());
    QCOMPARE(front.session->selectedPedal().address, -1);

    // Without a choice the first that answers wins, as in the editor.
    QCOMPARE(int(front.session->probe()), 1);
    front.session->selectPedal(pedals[2].location.bus, pedals[2].location.address);
    QCOMPARE(int(front.session->openApplicationMode()), 2);
    QCOMPARE(front.session->currentPedal().location.address, pedals[2].location.address);
    front.session->close();
    // Only the chosen one is asked: the silent one costs no wait.
    QElapsedTimer timer;
    timer.start();
    front.session->selectPedal(pedals[1].location.bus, pedals[1].location.address);
    QCOMPARE(int(front.session->probe()), 1);
    QVERIFY(timer.elapsed() < 400);
    front.session->selectPedal(pedals[0].location.bus, pedals[0].location.address);
    QCOMPARE(int(front.session->probe()), 0);
    QCOMPARE(front.session->reason(), OpenFailure::Silent);
    front.session->selectPedal(pedals[0].location.bus, 127);
    QCOMPARE(int(front.session->probe()), 0);
    QCOMPARE(front.session->reason(), OpenFailure::NoDevice);
}

void TestPedalSession::waitForApplicationMode_data()
{
    QTest::addColumn<QByteArray>("pedals");
    QTest::addColumn<QByteArray>("meanwhile");
    // The address it answers at, counted from the first pedal's before the
    // wait (the virtual pedal numbers enumerations in turn); -1: it does not.
    QTest::addColumn<int>("cameBackAt");
    QTest::newRow("already back") << QByteArray("B") << QByteArray("set MODE A") << 0;
    QTest::newRow("switches to A later") << QByteArray("B") << QByteArray("later: set MODE A") << 0;
    QTest::newRow("re-enumerated later")
        << QByteArray("B") << QByteArray("unplug; later: set MODE A; plug") << 1;
    QTest::newRow("stays in update mode") << QByteArray("B") << QByteArray() << -1;
    QTest::newRow("never comes back") << QByteArray("B") << QByteArray("unplug") << -1;
    // Another pedal on the bus in application mode is not the one waited for.
    QTest::newRow("beside a pedal in application mode") << QByteArray("B,A") << QByteArray() << -1;
    QTest::newRow("re-enumerated beside another pedal")
        << QByteArray("B,B") << QByteArray("unplug 0; set MODE A; later: plug 0") << 2;
}

void TestPedalSession::waitForApplicationMode()
{
    QFETCH(QByteArray, pedals);
    QFETCH(QByteArray, meanwhile);
    QFETCH(int, cameBackAt);
    const bool found = cameBackAt >= 0;
    constexpr int BoundMs = 1500;
    QVERIFY(configure({ { "VPEDAL_MODE", pedals } }));
    Front front;
    QCOMPARE(int(front.session->probe()), 1);
    const int firstAddress = front.link->openedDevice().address;
    // A chosen pedal is found again at its new address.
    front.session->selectPedal(front.link->openedDevice().bus, firstAddress);

    const QList<QByteArray> steps = meanwhile.split(';');
    int at = 0;
    for (; at < steps.size() && !steps[at].trimmed().startsWith("later:"); ++at) {
        if (!steps[at].trimmed().isEmpty())
            QCOMPARE(control(steps[at].trimmed().constData()), QString());
    }
    QStringList later;
    for (; at < steps.size(); ++at)
        later << QString::fromLatin1(steps[at].trimmed()).remove("later: ");
    QTimer::singleShot(600, [later] {
        for (const QString& step : later)
            QCOMPARE(control(step.toLatin1().constData()), QString());
    });

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(front.session->waitForApplicationMode(BoundMs), found);
    const qint64 took = timer.elapsed();
    QVERIFY(!front.session->isWaiting());
    QVERIFY(!front.session->isOpen());
    if (found) {
        QVERIFY2(took < BoundMs, qPrintable(QString("found after %1 ms").arg(took)));
        QCOMPARE(int(front.session->openApplicationMode()), 2);
        // The pedal that was waited for, not another one.
        QCOMPARE(front.link->openedDevice().address, firstAddress + cameBackAt);
    } else {
        // Ends within its bound plus one probe.
        QVERIFY2(
            took >= BoundMs && took < BoundMs + 2000, qPrintable(QString("gave up after %1 ms").arg(took)));
    }
}

// The wait probes off the caller's thread: a silent pedal takes half a second
// per probe, which must not freeze the window meanwhile.
void TestPedalSession::waitKeepsEventLoopLive()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "B" } }));
    Front front;
    QCOMPARE(int(front.session->probe()), 1);
    QCOMPARE(control("set SILENT 1"), QString());
    QTimer::singleShot(1200, [] {
        QCOMPARE(control("set SILENT 0"), QString());
        QCOMPARE(control("set MODE A"), QString());
    });

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - lastTick);
        lastTick = now;
    });
    ticker.start();
    QVERIFY(front.session->waitForApplicationMode(5000));
    ticker.stop();
    qInfo(
        "longest stall of the event loop during the wait: %lld ms (over %lld ms)", longest, clock.elapsed());
    // A probe of the silent pedal on this thread stalls it for 500 ms; the
    // margin up to half of that absorbs the scheduling of a loaded machine.
    QVERIFY2(longest < 250, qPrintable(QString("the event loop stalled for %1 ms").arg(longest)));
}

namespace {

QString factoryName(int position)
{
    const std::string_view name = Lp07.factoryNames[std::size_t(position)];
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

} // namespace

// The names action: the open's own request is waited for, not sent again;
// each later call asks the pedal anew.
void TestPedalSession::readNames()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "A" } }));
    Front front;
    QCOMPARE(int(front.session->openApplicationMode()), 2);
    const int afterOpen = pedalenv::stat("outFrames");
    PedalSession::Names names = front.session->readNames(3000);
    QVERIFY2(!names.error, qPrintable(names.error.userText()));
    for (int n = 0; n < Lp07.userSlots; ++n)
        QCOMPARE(names.names[std::size_t(n)], factoryName(n));
    QCOMPARE(pedalenv::stat("outFrames"), afterOpen);
    names = front.session->readNames(3000);
    QVERIFY2(!names.error, qPrintable(names.error.userText()));
    QCOMPARE(pedalenv::stat("outFrames"), afterOpen + 1);
}

void TestPedalSession::readNamesFails_data()
{
    QTest::addColumn<QByteArray>("meanwhile");
    QTest::addColumn<PedalError::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("silent pedal") << QByteArray("set SILENT 1") << PedalError::Kind::NoAcknowledge
                                  << "the pedal did not answer the request for its IR names";
    QTest::newRow("unplugged") << QByteArray("unplug") << PedalError::Kind::PedalLost
                               << "The device is disconnected! (the request for its IR names)";
    QTest::newRow("closed") << QByteArray() << PedalError::Kind::PedalLost
                            << "The device is disconnected! (the request for its IR names)";
}

// Every way the names do not come ends the wait with its error, none of them
// by hanging; a silent pedal is asked again by the next call.
void TestPedalSession::readNamesFails()
{
    QFETCH(QByteArray, meanwhile);
    QFETCH(PedalError::Kind, kind);
    QFETCH(QString, text);
    QVERIFY(configure({ { "VPEDAL_MODE", "A" } }));
    Front front;
    QCOMPARE(int(front.session->openApplicationMode()), 2);
    QVERIFY(!front.session->readNames(3000).error);
    if (meanwhile.isEmpty())
        front.session->close();
    else
        QCOMPARE(control(meanwhile.constData()), QString());
    const PedalSession::Names names = front.session->readNames(500);
    QCOMPARE(names.error.kind(), kind);
    QCOMPARE(names.error.userText(), text);
    QCOMPARE(names.names[0], QString());
    if (kind != PedalError::Kind::NoAcknowledge)
        return;
    QCOMPARE(control("set SILENT 0"), QString());
    const PedalSession::Names again = front.session->readNames(3000);
    QVERIFY2(!again.error, qPrintable(again.error.userText()));
    QCOMPARE(again.names[1], factoryName(1));
}

// The clear action: the slot stored in the decoder, the delete request, the
// decoder's emitUpdateIR, and the pedal's answer as slotCleared. Refused, with
// nothing sent, for a slot that is none and while an import run is going.
void TestPedalSession::clearSlot()
{
    QVERIFY(configure({ { "VPEDAL_MODE", "A" } }));
    Front front;
    QCOMPARE(int(front.session->openApplicationMode()), 2);
    QVERIFY(!front.session->readNames(3000).error);
    QSignalSpy cleared(front.session.get(), &PedalSession::slotCleared);
    QSignalSpy updated(front.session->decoder(), &QDataAnalysis::emitUpdateIR);

    QCOMPARE(front.session->clearSlot(0).kind(), PedalError::Kind::Usage);
    const int before = pedalenv::stat("outFrames");
    QVERIFY(!front.session->clearSlot(2));
    QCOMPARE(front.session->decoder()->GetIndex(), 2);
    QCOMPARE(updated.count(), 1);
    QTRY_COMPARE(cleared.count(), 1);
    QCOMPARE(cleared.at(0).at(0).toInt(), 2);
    QCOMPARE(pedalenv::stat("outFrames"), before + 1);

    // The first packet's acknowledgement never comes: the run holds on.
    QCOMPARE(control("set DROP_ACK 0"), QString());
    front.worker->startImportWords(0, std::vector<unsigned int>(2048, 0x1000u), "held", QString());
    QTRY_COMPARE(pedalenv::stat("outFrames"), before + 2);
    const int raised = int(updated.count());
    const PedalError refused = front.session->clearSlot(1);
    QCOMPARE(refused.kind(), PedalError::Kind::Failure);
    QCOMPARE(refused.userText(), QString("a load is still going to the pedal"));
    QCOMPARE(pedalenv::stat("outFrames"), before + 2);
    QCOMPARE(updated.count(), raised);

    front.worker->requestStop();
    QTRY_VERIFY(!front.worker->importRunning());
    QVERIFY(!front.session->clearSlot(1));
    QTRY_COMPARE(cleared.count(), 2);
    QCOMPARE(cleared.at(1).at(0).toInt(), 1);
}

void TestPedalSession::logSilentByDefault_data()
{
    QTest::addColumn<Env>("env");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no pedal") << Env { { "VPEDAL_MODE", "none" } } << "no device 0483:5703 is attached";
    QTest::newRow("silent pedal") << Env { { "VPEDAL_MODE", "silent" } } << "handshake silent after 5 reads";
    QTest::newRow("another product") << Env { { "VPEDAL_PRODUCT", "LP08" } } << "answered as \"LP08\"";
}

// Nothing reaches the user's terminal unless asked for; asked for, each
// failure says what the program was doing, and no frame is written out.
void TestPedalSession::logSilentByDefault()
{
    QFETCH(Env, env);
    QFETCH(QString, expected);
    QVERIFY(configure(env));
    {
        LogCapture log;
        Front front;
        QCOMPARE(int(front.session->probe()), 0);
        QCOMPARE(log.lines(), QStringList());
    }
    QLoggingCategory::setFilterRules("lp07.*=true");
    LogCapture log;
    Front front;
    QCOMPARE(int(front.session->probe()), 0);
    const QString all = log.lines().join('\n');
    QVERIFY2(all.contains(expected), qPrintable(all));
    QVERIFY2(all.startsWith("lp07.usb: "), qPrintable(all));
    QVERIFY2(!all.contains("aa55", Qt::CaseInsensitive) && !all.contains("aa 55", Qt::CaseInsensitive),
        qPrintable(all));
}

QTEST_MAIN(TestPedalSession)
#include "tst_pedalsession.moc"
