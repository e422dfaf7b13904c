// The firmware window on the virtual pedal in its update mode: the form, the
// messages it shows, a whole update and the hand-over to the main window.
#include "firewareupdate.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "mrcontainerwriter.h"
#include "usb/pedalsession.h"
#include "userdata.h"
#include "vpedal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

namespace {

// The container beside the test program. initTestCase() creates it, the update tests read it and
// containerPlaces() moves it away for a while.
QString containerPath()
{
    return QCoreApplication::applicationDirPath() + "/Fireware/LP07.mr";
}

// Reads the virtual pedal's own record of the update, so tests can check what reached the device
// and not only what the window shows. A reply that is not valid JSON gives an empty object, whose
// counts read as 0.
QJsonObject pedalFirmware()
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state")))
        .object()
        .value("firmware")
        .toObject();
}

// Puts the pedal into a known state; an empty reply to the reset means success. The variables stay
// set for the whole process, so a test that depends on the pedal calls this before it creates a
// window.
bool configurePedal(const QByteArray& mode, const QByteArray& handover = "restart")
{
    qunsetenv("VPEDAL_ACCESS");
    qputenv("VPEDAL_MODE", mode);
    qputenv("VPEDAL_HANDOVER", handover);
    return vpedal::command("reset").empty();
}

// The main window as start-up leaves it for a pedal in update mode: hidden,
// with the firmware window as its child. Null when the probe did not give 1.
FirewareUpdate* enterUpdateMode(MainWindow& main)
{
    main.setWindowFlags(Qt::FramelessWindowHint);
    if (main.UsbConnect() != 1)
        return nullptr;
    main.EnterFirewareUpdateMode();
    // The window belongs to main and is deleted at the hand-over, so callers that wait for that
    // hold it in a QPointer.
    return main.findChild<FirewareUpdate*>();
}

} // namespace

// Qt Test runs the slots in the order declared here, and once per row where a _data slot exists.
// They share one process, and with it the environment, the virtual pedal and the container file.
class TestFirewareUpdate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void form();
    void messages_data();
    void messages();
    void firmwareModeOpensOnlyThisWindow();
    void updateAndHandOver_data();
    void updateAndHandOver();
    void noPedalEndsOnError();
    void boxBeforeWindowIsCentred();
    void handOverWaitsForApplicationMode_data();
    void handOverWaitsForApplicationMode();
    void closingEndsProgram();
    void containerPlaces_data();
    void containerPlaces();
};

// A failure here keeps all the tests from running. The folder has to exist before the container
// can be written into it.
void TestFirewareUpdate::initTestCase()
{
    QVERIFY(vpedal::loaded());
    QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/Fireware"));
    QVERIFY(MrContainerWriter::withDefaults(4).write(containerPath().toStdString()));
}

// Runs after each test and each data row, so a breach counted by the pedal fails the row even when
// the windows looked right.
void TestFirewareUpdate::cleanup()
{
    QCOMPARE(vpedal::violations(), 0);
}

void TestFirewareUpdate::form()
{
    FirewareUpdate window;
    QCOMPARE(window.objectName(), QString("FirewareUpdate"));
    QCOMPARE(window.size(), QSize(466, 251));
    // Minimum and maximum equal the size, so the user cannot resize the window.
    QCOMPARE(window.minimumSize(), QSize(466, 251));
    QCOMPARE(window.maximumSize(), QSize(466, 251));
    // The title of a window created on its own; in update mode the same window is called "LP07
    // Fireware Mode", as firmwareModeOpensOnlyThisWindow() checks.
    QCOMPARE(window.windowTitle(), QString("MainWindow"));
    auto* bar = window.findChild<QProgressBar*>("proUpdate");
    auto* button = window.findChild<QPushButton*>("btnUpdate");
    QVERIFY(bar && button);
    QCOMPARE(bar->geometry(), QRect(80, 70, 301, 23));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->styleSheet(), QString("QProgressBar { background-color: rgb(255,255,255); color: white;}"));
    QCOMPARE(button->geometry(), QRect(170, 140, 101, 23));
    QCOMPARE(button->text(), QString("Start Update"));
    QVERIFY(button->isEnabled());
    QCOMPARE(window.menuBar()->objectName(), QString("menubar"));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The point (20, 120) lies left of both the bar and the button, so it shows the plain
    // background.
    QCOMPARE(QColor(window.grab().toImage().pixel(20, 120)), QColor(35, 31, 32));
}

// Each row is a message type with its progress, then the bar value and button text expected. Four
// types end on "Error"; type 11 only moves the bar.
void TestFirewareUpdate::messages_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("progress");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("button");
    QTest::newRow("missing container") << 6 << 2.0f << 2 << "Error";
    QTest::newRow("data packet lost") << 12 << 54.0f << 54 << "Error";
    QTest::newRow("no identity") << 4 << 4.0f << 4 << "Error";
    QTest::newRow("start refused") << 5 << 9.0f << 9 << "Error";
    // The bar takes whole numbers and the fraction is cut off, not rounded: 99.7 shows as 99, so
    // 100 is not shown early.
    QTest::newRow("progress") << 11 << 99.7f << 99 << "Start Update";
}

void TestFirewareUpdate::messages()
{
    QFETCH(int, type);
    QFETCH(float, progress);
    QFETCH(int, bar);
    QFETCH(QString, button);
    FirewareUpdate window;
    // Called by name with exact argument types; a renamed slot or a changed signature makes this
    // return false. Within one thread the call is direct, so the results can be checked at once.
    QVERIFY(QMetaObject::invokeMethod(&window, "updateMsg", Q_ARG(int, type), Q_ARG(float, progress)));
    QCOMPARE(window.findChild<QProgressBar*>("proUpdate")->value(), bar);
    QCOMPARE(window.findChild<QPushButton*>("btnUpdate")->text(), button);
}

void TestFirewareUpdate::firmwareModeOpensOnlyThisWindow()
{
    // Uses the default hand-over, "restart", which plays no part here because no update is
    // started.
    QVERIFY(configurePedal("B"));
    MainWindow main;
    auto* update = enterUpdateMode(main);
    QVERIFY2(update, "the probe must find the pedal in update mode");
    QCOMPARE(update->windowTitle(), QString("LP07 Fireware Mode"));
    QVERIFY(!(update->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(update->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(update->isWindow());
    QCOMPARE(update->minimumSize(), QSize(466, 251));
    QCOMPARE(update->maximumSize(), QSize(466, 251));
    QVERIFY(!update->windowIcon().isNull());
    QVERIFY(update->isVisible());
    QVERIFY(!main.isVisible());
}

void TestFirewareUpdate::updateAndHandOver_data()
{
    QTest::addColumn<QByteArray>("handover");
    QTest::newRow("pedal changes mode in place") << QByteArray("inplace");
    QTest::newRow("pedal restarts") << QByteArray("restart");
}

void TestFirewareUpdate::updateAndHandOver()
{
    QFETCH(QByteArray, handover);
    QVERIFY(configurePedal("B", handover));
    MainWindow main;
    QPointer<FirewareUpdate> update = enterUpdateMode(main);
    QVERIFY2(update, "the probe must find the pedal in update mode");
    auto* bar = update->findChild<QProgressBar*>("proUpdate");
    auto* button = update->findChild<QPushButton*>("btnUpdate");
    QSignalSpy values(bar, &QProgressBar::valueChanged);

    button->click();
    QCOMPARE(button->text(), QString("Loading..."));
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 100, 20000);
    // The main window takes over 4 s after the finished message.
    QVERIFY(update);
    QTest::qWait(3000);
    QVERIFY(update);
    QTRY_VERIFY_WITH_TIMEOUT(update.isNull(), 5000);
    QVERIFY(main.isVisible());
    QTRY_VERIFY(!main.findChild<QLineEdit*>("user3Le")->text().isEmpty());
    // The version the updated pedal reports, told without holding up the window.
    QMessageBox* told = main.findChild<QMessageBox*>();
    QVERIFY(told && told->isVisible());
    QCOMPARE(told->windowTitle(), QString("Notice"));
    QCOMPARE(told->text(), QString("Firmware updated: the pedal now reports version V1.2.0."));
    QVERIFY(main.findChild<QLabel*>("label_5")->toolTip().contains("Firmware: V1.2.0"));

    const QJsonObject firmware = pedalFirmware();
    QCOMPARE(firmware.value("updates").toInt(), 1);
    QVERIFY(firmware.value("ended").toBool());
    QCOMPARE(firmware.value("branches").toArray().size(), 3);
    QVERIFY(values.size() > 10);
    QCOMPARE(values.last().at(0).toInt(), 100);
}

// No pedal when the window opens: the user is told, and a run started anyway
// must end on "Error" rather than "Loading..." for ever.
void TestFirewareUpdate::noPedalEndsOnError()
{
    QVERIFY(configurePedal("none"));
    FirewareUpdate window;
    window.show();
    BoxSeen box;
    // Must be armed before usbInit(), which does not return while its message box is open. The
    // answering timer runs inside the box's own event loop, so the box is already closed and
    // recorded when the next line returns.
    ModalAnswerer::acceptBox(&box);
    QCOMPARE(window.usbInit(), 0);
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Device disconnected"));
    // The escaped bytes are the UTF-8 form of the full-width exclamation mark, U+FF01; an ordinary
    // "!" would not compare equal.
    QCOMPARE(box.text,
        QString::fromUtf8(
            "Device disconnected\xef\xbc\x81Please check the device connection status\xef\xbc\x81"));
    QCOMPARE(box.icon, QMessageBox::Critical);

    auto* button = window.findChild<QPushButton*>("btnUpdate");
    button->click();
    QCOMPARE(button->text(), QString("Loading..."));
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("Error"), 20000);
    // The button stays disabled after the error, so no second run can be started from this window.
    QVERIFY(!button->isEnabled());
}

// The box of a failed set-up comes before the window is shown: it opens in
// the middle of the screen, not at the hidden window's corner.
void TestFirewareUpdate::boxBeforeWindowIsCentred()
{
    QVERIFY(configurePedal("none"));
    // Never shown, unlike in noPedalEndsOnError(), because the position of the box is tested for a
    // hidden parent.
    FirewareUpdate window;
    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    QCOMPARE(window.usbInit(), 0);
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Device disconnected"));
    const QPoint middle = window.screen()->availableGeometry().center();
    // Halving odd sizes can shift the centre by a pixel on each axis, hence the tolerance of 2 in
    // total. The frame was recorded while the box was open, since it is gone by now.
    QVERIFY2((box.geometry.center() - middle).manhattanLength() <= 2,
        qPrintable(QString("box centre %1,%2, screen centre %3,%4")
                       .arg(box.geometry.center().x())
                       .arg(box.geometry.center().y())
                       .arg(middle.x())
                       .arg(middle.y())));
}

// The first command goes to the pedal as soon as the bar reaches 100, the second, if any, 6 s
// later. The last column says whether the main window should then take over.
void TestFirewareUpdate::handOverWaitsForApplicationMode_data()
{
    QTest::addColumn<QByteArray>("afterUpdate");
    QTest::addColumn<QByteArray>("later");
    QTest::addColumn<bool>("takesOver");
    QTest::newRow("back after the pause") << QByteArray("unplug") << QByteArray("plug") << true;
    QTest::newRow("stays in update mode") << QByteArray("set MODE B") << QByteArray() << false;
    QTest::newRow("does not come back") << QByteArray("unplug") << QByteArray() << false;
}

// The main window takes over only from a pedal that answers in application
// mode again; otherwise, after a bounded wait, the user is told to replug it
// and the program ends as after a lost pedal. Nothing of application mode
// reaches a pedal that is still in its update mode (the pedal would count it).
void TestFirewareUpdate::handOverWaitsForApplicationMode()
{
    QFETCH(QByteArray, afterUpdate);
    QFETCH(QByteArray, later);
    QFETCH(bool, takesOver);
    // The bound is the window's own timer, the same on every platform; the
    // Windows build runs the row that waits for the pedal's return.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(Q_OS_WIN)
    if (!takesOver)
        QSKIP("waits out the hand-over's bound; run in the plain Linux build only");
#endif
    QVERIFY(configurePedal("B", "inplace"));
    MainWindow main;
    QPointer<FirewareUpdate> update = enterUpdateMode(main);
    QVERIFY2(update, "the probe must find the pedal in update mode");
    auto* bar = update->findChild<QProgressBar*>("proUpdate");
    update->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 100, 20000);
    // The finished message has come; the hand-over starts 4 s later.
    QCOMPARE(QString::fromStdString(vpedal::command(afterUpdate.constData())), QString());
    if (!later.isEmpty()) {
        // Back 2 s into the wait: a slow restart.
        QTimer::singleShot(6000,
            [later] { QCOMPARE(QString::fromStdString(vpedal::command(later.constData())), QString()); });
    }

    BoxSeen box;
    const int bound = 4000 + MainWindow::HandOverWaitMs + 5000;
    if (takesOver) {
        QTRY_VERIFY_WITH_TIMEOUT(update.isNull(), bound);
        QVERIFY(main.isVisible());
        QVERIFY(main.session()->isOpen());
        QTRY_VERIFY(!main.findChild<QLineEdit*>("user3Le")->text().isEmpty());
        return;
    }
    ModalAnswerer::acceptBox(&box, bound);
    QTRY_VERIFY_WITH_TIMEOUT(box.shown, bound);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, QString("The pedal did not restart. Unplug it and plug it in again."));
    QTRY_VERIFY(update.isNull() || !update->isVisible());
    QVERIFY(!main.isVisible());
    QVERIFY(!main.session()->isOpen());
}

void TestFirewareUpdate::closingEndsProgram()
{
    FirewareUpdate window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Queued so that the window closes once exec() is running. Closing the last window then makes
    // Qt leave the loop with 0.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    // Ends a program that would not stop by itself; its code 99 then fails the comparison below.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestFirewareUpdate::containerPlaces_data()
{
    QTest::addColumn<bool>("inDataFolder");
    QTest::addColumn<bool>("choose");
    QTest::newRow("only in the user's data folder") << true << false;
    QTest::newRow("nowhere: the box names both places") << false << false;
    QTest::newRow("nowhere, then chosen in the box") << false << true;
}

// An installed program's folder holds no container: the window also looks in
// the user's data folder, and when that has none either it says where it looked.
void TestFirewareUpdate::containerPlaces()
{
    QFETCH(bool, inDataFolder);
    QFETCH(bool, choose);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QByteArray runsDataDir = qgetenv(AppFiles::DataDirVariable);
    userdata::setHome(data.path());
    const QString aside = containerPath() + ".aside";
    QFile::remove(aside);
    QVERIFY(QFile::rename(containerPath(), aside));
    auto restore = qScopeGuard([&] {
        QFile::rename(aside, containerPath());
        qunsetenv("XDG_DATA_HOME");
        if (runsDataDir.isEmpty())
            qunsetenv(AppFiles::DataDirVariable);
        else
            qputenv(AppFiles::DataDirVariable, runsDataDir);
    });
    const QString userContainer = data.path() + "/lp07-editor/Fireware/LP07.mr";
    if (inDataFolder) {
        QVERIFY(QDir().mkpath(QFileInfo(userContainer).absolutePath()));
        QVERIFY(MrContainerWriter::withDefaults(4).write(userContainer.toStdString()));
    }

    QVERIFY(configurePedal("B"));
    FirewareUpdate window;
    window.show();
    QCOMPARE(window.usbInit(), 1);
    auto* bar = window.findChild<QProgressBar*>("proUpdate");
    auto* button = window.findChild<QPushButton*>("btnUpdate");
    BoxSeen box;
    ModalAnswerer::DialogSeen chooser;
    const QString chosen = data.path() + "/downloads/new firmware.mr";
    if (choose) {
        QVERIFY(QDir().mkpath(QFileInfo(chosen).absolutePath()));
        QVERIFY(MrContainerWriter::withDefaults(4).write(chosen.toStdString()));
        ModalAnswerer::next([&](QWidget* modal) {
            auto* notice = qobject_cast<QMessageBox*>(modal);
            QVERIFY(notice);
            box.shown = true;
            box.text = notice->text();
            QAbstractButton* pick = nullptr;
            for (QAbstractButton* b : notice->buttons())
                if (b->text() == "Choose file…")
                    pick = b;
            QVERIFY(pick);
            ModalAnswerer::answerFileDialog(&chooser, chosen);
            pick->click();
        });
    } else if (!inDataFolder) {
        ModalAnswerer::acceptBox(&box);
    }
    button->click();
    if (choose) {
        QTRY_VERIFY_WITH_TIMEOUT(chooser.shown, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 100, 20000);
        QCOMPARE(pedalFirmware().value("updates").toInt(), 1);
        QVERIFY(pedalFirmware().value("ended").toBool());
        return;
    }
    if (inDataFolder) {
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 100, 20000);
        QCOMPARE(pedalFirmware().value("updates").toInt(), 1);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(box.shown, 15000);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, "Firmware file not found. Looked in:\n" + containerPath() + '\n' + userContainer);
    QCOMPARE(bar->value(), 2);
    QCOMPARE(button->text(), QString("Error"));
}

QTEST_MAIN(TestFirewareUpdate)
#include "tst_firewareupdate.moc"
