// The editor started before the pedal is plugged in: the start-up box stays
// open while the bus is watched (libusb hot-plug, or the polled device list
// where libusb has none), and a pedal that arrives closes it.
#include "mainwindow.h"
#include "modalanswerer.h"
#include "usb/pedalsession.h"
#include "vpedal.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

namespace {

// The start-up box as the user sees it, while it is open.
struct OpenBox {
    QPointer<QMessageBox> box;
    QString text;
};

// Calls `then` once a message box is open, recording it.
void whenBoxOpen(OpenBox* seen, std::function<void()> then)
{
    ModalAnswerer::next([seen, then](QWidget* modal) {
        seen->box = qobject_cast<QMessageBox*>(modal);
        if (seen->box)
            seen->text = seen->box->text();
        then();
    });
}

} // namespace

class TestPluggedLate : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pedalArrivesWhileBoxIsOpen_data();
    void pedalArrivesWhileBoxIsOpen();
    void okStillEnds();
    void permissionGrantedLate();

private:
    void resetBus(bool hotplug);
};

void TestPluggedLate::resetBus(bool hotplug)
{
    qputenv("VPEDAL_HOTPLUG", hotplug ? "1" : "0");
    QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
}

void TestPluggedLate::init()
{
    QVERIFY(vpedal::loaded());
    qputenv("VPEDAL_MODE", "A");
    qputenv("VPEDAL_PLUGGED", "0");
    qunsetenv("VPEDAL_ACCESS");
    resetBus(true);
}

void TestPluggedLate::cleanup()
{
    QCOMPARE(vpedal::violations(), 0);
}

void TestPluggedLate::pedalArrivesWhileBoxIsOpen_data()
{
    QTest::addColumn<bool>("hotplug");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("linkResult");
    QTest::newRow("hot-plug, application mode")
        << true << QByteArray("A") << int(PedalSession::ApplicationMode);
    QTest::newRow("hot-plug, update mode") << true << QByteArray("B") << int(PedalSession::UpdateMode);
    QTest::newRow("polled, application mode")
        << false << QByteArray("A") << int(PedalSession::ApplicationMode);
    QTest::newRow("polled, update mode") << false << QByteArray("B") << int(PedalSession::UpdateMode);
}

// The box closes by itself, and start-up goes on in the pedal's mode; in
// application mode the window fills the slots' names as at a normal start.
void TestPluggedLate::pedalArrivesWhileBoxIsOpen()
{
    QFETCH(bool, hotplug);
    QFETCH(QByteArray, mode);
    QFETCH(int, linkResult);
    qputenv("VPEDAL_MODE", mode);
    resetBus(hotplug);

    MainWindow window;
    window.setWindowTitle("LP07 App Mode");
    window.setWindowFlags(Qt::FramelessWindowHint);
    QCOMPARE(window.UsbConnect(), 0);

    OpenBox seen;
    QElapsedTimer sincePlug;
    whenBoxOpen(&seen, [&] {
        // Open a while first: a pedal that is not there must not close it.
        QTimer::singleShot(2 * 500 + 200, [&] {
            QVERIFY(seen.box && seen.box->isVisible());
            sincePlug.start();
            QCOMPARE(QString::fromStdString(vpedal::command("plug")), QString());
        });
    });
    QElapsedTimer open;
    open.start();
    const int result = window.PromptNoDevice();
    const qint64 closedAfter = sincePlug.isValid() ? sincePlug.elapsed() : -1;
    QCOMPARE(seen.text, QString("No device detected!"));
    QCOMPARE(result, linkResult);
    QVERIFY(seen.box.isNull() || !seen.box->isVisible());
    QVERIFY(open.elapsed() >= 1200);
    QVERIFY2(!window.session()->isOpen(), "the probe closes the link again, as at start-up");
    qInfo("%s: box closed %lld ms after the plug", hotplug ? "hot-plug" : "polled", closedAfter);

    if (linkResult != PedalSession::ApplicationMode)
        return;
    window.EnterAppMode();
    window.show();
    QVERIFY(window.session()->isOpen());
    QTRY_VERIFY(!window.findChild<QLineEdit*>("user1Le")->text().isEmpty());
}

// OK ends the wait: nothing is opened, and a pedal plugged in later is not taken.
void TestPluggedLate::okStillEnds()
{
    MainWindow window;
    QCOMPARE(window.UsbConnect(), 0);
    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    QCOMPARE(window.PromptNoDevice(), 0);
    QVERIFY(box.shown);
    QCOMPARE(QString::fromStdString(vpedal::command("plug")), QString());
    QTest::qWait(300);
    QVERIFY(!window.session()->isOpen());
    QCOMPARE(vpedal::counter("outFrames"), 0L);
}

// A pedal this user may not open turns the box into the permission notice;
// once access is granted (the udev rule applied) the waiting goes on to it.
void TestPluggedLate::permissionGrantedLate()
{
    qputenv("VPEDAL_ACCESS", "deny");
    resetBus(true);
    MainWindow window;
    QCOMPARE(window.UsbConnect(), 0);

    OpenBox seen;
    QString textAfterPlug;
    whenBoxOpen(&seen, [&] {
        QCOMPARE(QString::fromStdString(vpedal::command("plug")), QString());
        QTimer::singleShot(400, [&] {
            if (seen.box)
                textAfterPlug = seen.box->text();
            QCOMPARE(QString::fromStdString(vpedal::command("set ACCESS allow")), QString());
        });
    });
    QCOMPARE(window.PromptNoDevice(), int(PedalSession::ApplicationMode));
    QCOMPARE(seen.text, QString("No device detected!"));
    QVERIFY2(textAfterPlug.startsWith("The pedal was found, but this user may not open it."),
        qPrintable(textAfterPlug));
}

QTEST_MAIN(TestPluggedLate)
#include "tst_pluggedlate.moc"
