// The main window on the virtual pedal, used as a person would: the names it
// shows, imports through the file dialog, deletes, and a pulled plug.
#include "appwindow.h"
#include "common/appfiles.h"
#include "common/qzkbasewritethread.h"
#include "irfixtures.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "mybutton.h"
#include "pedalstate.h"
#include "posixfiles.h"
#include "usb/pedalsession.h"
#include "usbhandle.h"
#include "vpedal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// A state file with the given names at positions 0 to 2 and the factory names elsewhere.
bool writeState(const QString& path, const QList<QByteArray>& names)
{
    QJsonArray positions;
    for (int i = 0; i < Lp07.irCount; ++i) {
        const std::string_view factory = Lp07.factoryNames[std::size_t(i)];
        const QByteArray name
            = i < names.size() ? names[i] : QByteArray(factory.data(), qsizetype(factory.size()));
        positions.append(QJsonObject {
            { "position", i }, { "nameHex", QString::fromLatin1(name.toHex()) }, { "flag", 0 } });
    }
    const QJsonObject root { { "version", 1 }, { "positions", positions }, { "irs", QJsonArray() } };
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0;
}

QJsonObject pedalState()
{
    return pedalstate::state();
}

using pedalstate::positionName;
using pedalstate::storedIr;

// The expected place of a notice: half the window's width and 70 percent of its height from its
// corner. For a window at (60, 40) of 447 x 526 that is x = 60 + 223 = 283 and y = 40 + 368.2, cut
// to 408.
QPoint noticePosition(const QWidget& window)
{
    return QPoint(window.x() + window.width() / 2, int(window.y() + 0.7 * window.height()));
}

} // namespace

class TestMainWindowPedal : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void names_data();
    void names();
    void importIntoSlot_data();
    void importIntoSlot();
    void secondImportStartsInLastFolder();
    void cancelledDialogChangesNothing();
    void failedImportIsReported();
    void fifoImportIsRefusedAtOnce();
    void deleteSlot();
    void deleteWhileImportRuns();
    void unplugWhileIdle();
    void unplugDuringImport();
    void closeDuringImport();
    void noPedalBox_data();
    void noPedalBox();
    void pedalInUseBox();
    void lossAndFailedImport_data();
    void lossAndFailedImport();

private:
    bool openAppMode();
    bool chooseWithButton(int slot, const QString& path);
    bool importWithButton(int slot, const QString& path, BoxSeen* box, int timeoutMs);
    bool importUntilPacket(int slot, const QString& path, int packets);
    QLineEdit* field(int slot) const;
    MyButton* button(const char* name) const;

    pedalstate::Fixture m_pedal;
    std::unique_ptr<MainWindow> m_window;
    ModalAnswerer::DialogSeen m_fileDialog;
};

void TestMainWindowPedal::init()
{
    m_pedal.setUp();
}

// Also runs when a failed check has left a test early. The window has to go first, as it holds the
// session with the pedal that tearDown() takes away.
void TestMainWindowPedal::cleanup()
{
    m_window.reset();
    m_pedal.tearDown();
}

// m_window as start-up leaves it; false unless it came and shows the pedal's names.
bool TestMainWindowPedal::openAppMode()
{
    m_window = openAppWindow(false);
    if (!m_window)
        return false;
    m_window->setWindowTitle("LP07 App Mode");
    return QTest::qWaitFor([this] { return !field(3)->text().isEmpty(); }, 5000);
}

// A slot's + button clicked and `path` chosen in its file dialog (cancelled
// when empty); true when the dialog showed. What it showed is in m_fileDialog.
bool TestMainWindowPedal::chooseWithButton(int slot, const QString& path)
{
    m_fileDialog = {};
    ModalAnswerer::answerFileDialog(&m_fileDialog, path);
    button(qPrintable(QString("user%1Btn1").arg(slot)))->click();
    return m_fileDialog.shown;
}

// The same, and true once the box that ends the run came (answered) within timeoutMs.
bool TestMainWindowPedal::importWithButton(int slot, const QString& path, BoxSeen* box, int timeoutMs)
{
    const bool chosen = chooseWithButton(slot, path);
    ModalAnswerer::acceptBox(box, timeoutMs);
    return chosen && QTest::qWaitFor([box] { return box->shown; }, timeoutMs);
}

// The same up to the moment the pedal has taken `packets` of the run's frames.
bool TestMainWindowPedal::importUntilPacket(int slot, const QString& path, int packets)
{
    const long framesBefore = vpedal::counter("outFrames");
    return chooseWithButton(slot, path)
        && QTest::qWaitFor([&] { return vpedal::counter("outFrames") >= framesBefore + packets; }, 5000);
}

// Takes the slot number as the user sees it, 1 to 3, which is one more than the pedal position.
// Slot 2 gives "user2Le". Any other number finds nothing and gives null.
QLineEdit* TestMainWindowPedal::field(int slot) const
{
    return m_window->findChild<QLineEdit*>(QString("user%1Le").arg(slot));
}

MyButton* TestMainWindowPedal::button(const char* name) const
{
    return m_window->findChild<MyButton*>(name);
}

void TestMainWindowPedal::names_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");
    QTest::newRow("20 characters") << QByteArray("abcdefghijklmnopqrst") << "abcdefghijklmnopqrst"
                                   << "abcdefghijklmnopqrst";
    QTest::newRow("25 characters") << QByteArray("abcdefghijklmnopqrstuvwxy") << "abcdefghijklmnopqrst..."
                                   << "abcdefghijklmnopqrstuvwxy";
    QTest::newRow("50 bytes, no zero") << QByteArray(50, 'N') << QString(20, 'N') + "..." << QString(50, 'N');
    QTest::newRow("UTF-8") << QByteArray("Kabinett \xc3\x84") << QString::fromUtf8("Kabinett Ä")
                           << QString::fromUtf8("Kabinett Ä");
    QTest::newRow("factory name's trailing space") << QByteArray("65DLX 1x12 ") << "65DLX 1x12"
                                                   << "65DLX 1x12";
    QTest::newRow("empty keeps the field") << QByteArray() << ""
                                           << "";
}

void TestMainWindowPedal::names()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    QVERIFY(writeState(m_pedal.folder() + "/pedal.json", { stored, "A15 1x12", "Twinverb.B 2x12" }));
    QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());

    QVERIFY(openAppMode());
    QCOMPARE(m_window->windowTitle(), QString("LP07 App Mode"));
    QTRY_COMPARE(field(2)->text(), QString("A15 1x12"));
    QCOMPARE(field(3)->text(), QString("Twinverb.B 2x12"));
    QCOMPARE(field(1)->text(), shown);
    QCOMPARE(field(1)->toolTip(), tip);
    // A screen reader gets the whole name, as the tooltip does (an empty entry
    // leaves the field named by its row's label).
    QCOMPARE(field(1)->accessibleName(), tip);
}

// The stored name is the file name without its last suffix, so "my.cab.v2.WAV" keeps its inner
// dots and ".wav" leaves nothing. The suffix also appears in other letter cases than those in the
// dialog's filter.
void TestMainWindowPedal::importIntoSlot_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");
    QTest::newRow("25 characters, slot 3")
        << "abcdefghijklmnopqrstuvwxy.wav" << 3 << "abcdefghijklmnopqrst..."
        << "abcdefghijklmnopqrstuvwxy";
    QTest::newRow("two dots, slot 1") << "my.cab.v2.WAV" << 1 << "my.cab.v2"
                                      << "my.cab.v2";
    QTest::newRow("only a leading dot") << ".wav" << 2 << ""
                                        << "";
    QTest::newRow(".Gir container") << "room.Gir" << 2 << "room"
                                    << "room";
}

void TestMainWindowPedal::importIntoSlot()
{
    QFETCH(QString, fileName);
    QFETCH(int, slot);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    const QString path = m_pedal.folder() + "/" + fileName;
    if (fileName.endsWith(".Gir")) {
        std::vector<float> samples(1024);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(std::exp(-double(i) / 200.0) * std::cos(0.3 * double(i)) * 0.8);
        QVERIFY(irfixtures::writeGir(path, samples));
    } else {
        QVERIFY(irfixtures::writeWav(path, slot));
    }

    QVERIFY(openAppMode());

    BoxSeen box;
    QVERIFY(chooseWithButton(slot, path));
    QCOMPARE(m_fileDialog.title, QString("Select one or more files to open"));
    QCOMPARE(m_fileDialog.nameFilters, QStringList { "Files (*.Wav *.Gir)" });
    auto* progress = m_window->findChild<QLabel*>("proLab");
    if (!box.shown) { // the run may already have reported
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->text(), QString("Waiting..."));
        QCOMPARE(
            progress->styleSheet(), QString("QLabel { background-color: rgb(255,255,255); color: black; }"));
        // No second run can be started while this one writes the slot.
        for (const char* name : { "user1Btn1", "user2Btn1", "user3Btn1" })
            QVERIFY(!button(name)->isEnabled());
    }
    ModalAnswerer::acceptBox(&box);
    QTRY_VERIFY_WITH_TIMEOUT(box.shown, 15000);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, QString("import ir success!"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.pos, noticePosition(*m_window));
    QVERIFY(progress->isHidden());
    QCOMPARE(field(slot)->text(), shown);
    // The whole name, then where the slot record says it came from.
    QCOMPARE(field(slot)->toolTip().section('\n', 0, 0), tip);
    QVERIFY(field(slot)->toolTip().section('\n', 1, 1).startsWith("Source: "));
    QCOMPARE(field(slot)->accessibleName(), tip);
    for (const char* name : { "user1Btn1", "user2Btn1", "user3Btn1" })
        QVERIFY(button(name)->isEnabled());

    QSettings settings(pedalstate::settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("LastFilePath").toString(), path);

    QByteArray storedName;
    std::vector<unsigned int> samples;
    QVERIFY(storedIr(slot - 1, &storedName, &samples));
    QCOMPARE(QString::fromUtf8(storedName), tip);
    QCOMPARE(samples, irfixtures::expectedSamples(path));
}

void TestMainWindowPedal::secondImportStartsInLastFolder()
{
    QDir(m_pedal.folder()).mkpath("first");
    const QString first = m_pedal.folder() + "/first/one.wav";
    const QString second = m_pedal.folder() + "/two.wav";
    QVERIFY(irfixtures::writeWav(first, 1));
    QVERIFY(irfixtures::writeWav(second, 2));

    QVERIFY(openAppMode());

    BoxSeen box;
    QVERIFY(importWithButton(1, first, &box, 15000));
    QCOMPARE(m_fileDialog.directory, QDir::currentPath());

    BoxSeen box2;
    QVERIFY(chooseWithButton(2, second));
    QCOMPARE(m_fileDialog.directory, m_pedal.folder() + "/first");
    auto* progress = m_window->findChild<QLabel*>("proLab");
    if (!box2.shown)
        QCOMPARE(progress->text(), QString("Waiting..."));
    ModalAnswerer::acceptBox(&box2);
    QTRY_VERIFY_WITH_TIMEOUT(box2.shown, 15000);
    QCOMPARE(field(1)->text(), QString("one"));
    QCOMPARE(field(2)->text(), QString("two"));
    QSettings settings(pedalstate::settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("LastFilePath").toString(), second);
}

void TestMainWindowPedal::cancelledDialogChangesNothing()
{
    QVERIFY(openAppMode());
    const QString before = field(1)->text();

    QVERIFY(chooseWithButton(1, QString()));
    QTest::qWait(200);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!QFile::exists(pedalstate::settingsPath()));
    QVERIFY(m_window->findChild<QLabel*>("proLab")->text().isEmpty());
    QVERIFY(button("user1Btn1")->isEnabled());
    QCOMPARE(field(1)->text(), before);
    QVERIFY(pedalState().value("irs").toArray().isEmpty());
}

// The pedal never acknowledges one data packet: the user is told, the slot keeps its name.
void TestMainWindowPedal::failedImportIsReported()
{
    const QString path = m_pedal.folder() + "/lost.wav";
    QVERIFY(irfixtures::writeWav(path, 4));
    QVERIFY(openAppMode());
    const QString before = field(2)->text();
    QCOMPARE(QString::fromStdString(vpedal::command("set DROP_ACK 3")), QString());

    BoxSeen box;
    QVERIFY(importWithButton(2, path, &box, 20000));
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, QString("import ir failed!"));
    // The reason under "Show Details...".
    QCOMPARE(
        box.detailedText, QString("no acknowledgement for packet 3 of lost.wav: pedal silent for 5000 ms"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.pos, noticePosition(*m_window));
    QVERIFY(m_window->findChild<QLabel*>("proLab")->isHidden());
    QCOMPARE(field(2)->text(), before);
    for (const char* name : { "user1Btn1", "user2Btn1", "user3Btn1" })
        QVERIFY(button(name)->isEnabled());
}

// A FIFO with no writer chosen with +: refused with its reason, where the
// window's thread used to wait in open() for ever.
void TestMainWindowPedal::fifoImportIsRefusedAtOnce()
{
    const QString path = m_pedal.folder() + "/pipe.wav";
    if (!posixfiles::haveFifos())
        QSKIP(posixfiles::NoFifos);
    QVERIFY(posixfiles::makeFifo(QFile::encodeName(path)));
    QVERIFY(openAppMode());
    const QString before = field(2)->text();

    BoxSeen box;
    QVERIFY(importWithButton(2, path, &box, 20000));
    QCOMPARE(box.text, QString("import ir failed!"));
    QVERIFY2(box.detailedText.contains("not a regular file (a FIFO)"), qPrintable(box.detailedText));
    QCOMPARE(field(2)->text(), before);
    QVERIFY(pedalState().value("irs").toArray().isEmpty());
}

void TestMainWindowPedal::deleteSlot()
{
    QVERIFY(writeState(m_pedal.folder() + "/pedal.json", { "Mine 1", "Mine 2", "Mine 3" }));
    QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
    QVERIFY(openAppMode());
    QTRY_COMPARE(field(2)->text(), QString("Mine 2"));

    for (int round = 0; round < 2; ++round) {
        BoxSeen box;
        ModalAnswerer::acceptBox(&box);
        button("user2Btn2")->click();
        auto* progress = m_window->findChild<QLabel*>("proLab");
        if (!box.shown) {
            QVERIFY(progress->isVisible());
            QCOMPARE(progress->text(), QString("Waiting..."));
        }
        QTRY_VERIFY(box.shown);
        QCOMPARE(box.title, QString("Notice"));
        QCOMPARE(box.text, QString("reset ir success!"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.pos, noticePosition(*m_window));
        QVERIFY(progress->isHidden());
        QCOMPARE(field(2)->text(), QString("user2"));
        QCOMPARE(field(2)->toolTip(), QString("user2"));
    }
    QCOMPARE(field(1)->text(), QString("Mine 1"));
    QCOMPARE(field(3)->text(), QString("Mine 3"));
    // The pedal cleared only position 1, back to its factory name.
    QCOMPARE(positionName(1), QByteArray("A15 1x12"));
    QCOMPARE(positionName(0), QByteArray("Mine 1"));
}

// The delete button while the import button's run still sends its packets:
// the delete request would reach the pedal between them, and neither the
// pedal's answers nor the slot record would tell which change came last. It
// is refused with a notice; the import goes on and lands whole.
void TestMainWindowPedal::deleteWhileImportRuns()
{
    const QString path = m_pedal.folder() + "/busy.wav";
    QVERIFY(irfixtures::writeWav(path, 7));
    QVERIFY(openAppMode());
    QCOMPARE(QString::fromStdString(vpedal::command("set DELAY_ACK 3:3000")), QString());
    const long framesBefore = vpedal::counter("outFrames");
    QVERIFY(importUntilPacket(1, path, 4));

    BoxSeen refused;
    ModalAnswerer::acceptBox(&refused);
    button("user1Btn2")->click();
    QVERIFY(refused.shown);
    QCOMPARE(refused.title, QString("Notice"));
    QCOMPARE(refused.text, QString("Slot 1 was left as it is: a load is still going to the pedal."));
    auto* progress = m_window->findChild<QLabel*>("proLab");
    QCOMPARE(progress->text(), QString("Waiting..."));

    BoxSeen done;
    ModalAnswerer::acceptBox(&done);
    QTRY_VERIFY_WITH_TIMEOUT(done.shown, 15000);
    QCOMPARE(done.text, QString("import ir success!"));
    QCOMPARE(field(1)->text(), QString("busy"));
    QCOMPARE(positionName(0), QByteArray("busy"));
    // The run's 13 packets and nothing else.
    QCOMPARE(vpedal::counter("outFrames") - framesBefore, 13L);

    // Once the run is over the same button clears the slot.
    BoxSeen cleared;
    ModalAnswerer::acceptBox(&cleared);
    button("user1Btn2")->click();
    QTRY_VERIFY(cleared.shown);
    QCOMPARE(cleared.text, QString("reset ir success!"));
    QCOMPARE(field(1)->text(), QString("user1"));
    QCOMPARE(
        positionName(0), QByteArray(Lp07.factoryNames[0].data(), qsizetype(Lp07.factoryNames[0].size())));
}

void TestMainWindowPedal::unplugWhileIdle()
{
    QVERIFY(openAppMode());

    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    QCOMPARE(QString::fromStdString(vpedal::command("unplug")), QString());
    QTRY_VERIFY(box.shown);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, QString("The device is disconnected!"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, 1);
    QTRY_VERIFY(!m_window->isVisible());
    // Exactly one notice.
    QTest::qWait(300);
    QVERIFY(!QApplication::activeModalWidget());
}

// The run that the loss cuts off is abandoned without a notice of its own.
void TestMainWindowPedal::unplugDuringImport()
{
    const QString path = m_pedal.folder() + "/cut.wav";
    QVERIFY(irfixtures::writeWav(path, 6));
    QVERIFY(openAppMode());
    const QString before = field(1)->text();
    QCOMPARE(QString::fromStdString(vpedal::command("set DELAY_ACK 3:4000")), QString());
    // Packets 0 to 3 are in; the acknowledgement of 3 is held back.
    QVERIFY(importUntilPacket(1, path, 4));

    BoxSeen lost;
    ModalAnswerer::acceptBox(&lost);
    QCOMPARE(QString::fromStdString(vpedal::command("unplug")), QString());
    QTRY_VERIFY(lost.shown);
    QCOMPARE(lost.text, QString("The device is disconnected!"));
    QTest::qWait(500);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_window->isVisible());
    QCOMPARE(field(1)->text(), before);
}

// Closing the program while a packet waits for its acknowledgement stops the
// worker and the receive thread before the link goes.
void TestMainWindowPedal::closeDuringImport()
{
    const QString path = m_pedal.folder() + "/slow.wav";
    QVERIFY(irfixtures::writeWav(path, 5));
    QVERIFY(openAppMode());
    QCOMPARE(QString::fromStdString(vpedal::command("set DELAY_ACK 2:3000")), QString());
    // Packets 0 to 2 are in; the acknowledgement of 2 is held back.
    QVERIFY(importUntilPacket(3, path, 3));
    QElapsedTimer timer;
    timer.start();
    m_window.reset();
    qInfo("window destroyed %lld ms into a stalled packet", timer.elapsed());
}

void TestMainWindowPedal::noPedalBox_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("text");
    QTest::addColumn<bool>("ruleInstalled");
    // The session's error, for a look under the box's details, where the text does not say it.
    QTest::addColumn<QString>("detail");
    const QStringList none { "No device detected!" };
    QTest::newRow("no pedal") << QByteArray("VPEDAL_MODE") << QByteArray("none") << none << false << "";
    QTest::newRow("silent pedal") << QByteArray("VPEDAL_MODE") << QByteArray("silent") << none << false
                                  << "the pedal did not answer the version request";
    QTest::newRow("another product") << QByteArray("VPEDAL_PRODUCT") << QByteArray("LP08") << none << false
                                     << "the device answered as another product";
#ifdef Q_OS_WIN
    // Windows has no udev rule: the box names the driver, rule or not.
    const QStringList denied { "The pedal was found, but this user may not open it.",
        "Close any other program that uses it.",
        "The pedal needs the HID driver that Windows installs for it" };
    QTest::newRow("found, but no permission")
        << QByteArray("VPEDAL_ACCESS") << QByteArray("deny") << denied << false << "";
    QTest::newRow("no permission, rule installed")
        << QByteArray("VPEDAL_ACCESS") << QByteArray("deny") << denied << true << "";
#else
    QTest::newRow("found, but no permission")
        << QByteArray("VPEDAL_ACCESS") << QByteArray("deny")
        << QStringList { "The pedal was found, but this user may not open it.",
               "Install the udev rule from dist/70-lp07-editor.rules", "plug it in again." }
        << false << "";
    // With the rule in place, only the replug is missing.
    QTest::newRow("no permission, rule installed")
        << QByteArray("VPEDAL_ACCESS") << QByteArray("deny")
        << QStringList { "The pedal was found, but this user may not open it.",
               "The udev rule is installed (",
               "/rules/70-lp07-editor.rules): unplug the pedal and plug it in again." }
        << true << "";
#endif
}

// What start-up shows when the probe opened nothing: the box (on the screen's
// middle, as the window is not shown yet) says which of the two it is.
void TestMainWindowPedal::noPedalBox()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QStringList, text);
    QFETCH(bool, ruleInstalled);
    const QStringList systemFolders = AppFiles::udevRuleFolders();
    const auto restore = qScopeGuard([&] { AppFiles::setUdevRuleFolders(systemFolders); });
    const QString rules = m_pedal.folder() + "/rules";
    AppFiles::setUdevRuleFolders({ rules });
    if (ruleInstalled) {
        QVERIFY(QDir().mkpath(rules));
        QFile rule(rules + "/70-lp07-editor.rules");
        QVERIFY(rule.open(QIODevice::WriteOnly));
    }
    qputenv(variable.constData(), value);
    const auto unset = qScopeGuard([&] { qunsetenv(variable.constData()); });
    QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
    MainWindow window;
    window.setWindowTitle("LP07 App Mode");
    window.setWindowFlags(Qt::FramelessWindowHint);
    QCOMPARE(window.UsbConnect(), 0);

    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    window.PromptNoDevice();
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QFETCH(QString, detail);
    QCOMPARE(box.detailedText, detail);
    // Ok, and "Show Details..." where there are details.
    QCOMPARE(box.buttons, detail.isEmpty() ? 1 : 2);
    for (const QString& part : text)
        QVERIFY2(box.text.contains(part), qPrintable(box.text));
    if (text.size() == 1)
        QCOMPARE(box.text, text.first());
    const QPoint middle = window.screen()->availableGeometry().center();
    QVERIFY2((box.geometry.center() - middle).manhattanLength() <= 2,
        qPrintable(QString("box at %1,%2").arg(box.geometry.center().x()).arg(box.geometry.center().y())));
    QVERIFY(!window.isVisible());
    QVERIFY(!window.session()->isOpen());
}

// Another program holds the pedal at start-up: the box says so, and the
// editor goes on by itself once that program lets the pedal go.
void TestMainWindowPedal::pedalInUseBox()
{
    auto other = std::make_unique<vpedal::UsbHandle>();
    QVERIFY(other->openClaimed());
    MainWindow window;
    window.setWindowTitle("LP07 App Mode");
    window.setWindowFlags(Qt::FramelessWindowHint);
    QCOMPARE(window.UsbConnect(), 0);
    QCOMPARE(window.session()->reason(), OpenFailure::InterfaceBusy);

    QString shown;
    ModalAnswerer::next([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown = box->text();
        other.reset();
    });
    QCOMPARE(window.PromptNoDevice(), int(PedalSession::ApplicationMode));
    QCOMPARE(shown,
        QString("The pedal is in use by another program.\n"
                "Close that program: the editor goes on as soon as the pedal is free."));
}

void TestMainWindowPedal::lossAndFailedImport_data()
{
    QTest::addColumn<bool>("lossFirst");
    QTest::newRow("loss report first") << true;
    QTest::newRow("worker's final report first") << false;
}

// A pulled pedal brings two reports through the event queue: the loss and the
// import's failure. In either order the user sees only the loss.
void TestMainWindowPedal::lossAndFailedImport()
{
    QFETCH(bool, lossFirst);
    QVERIFY(openAppMode());

    auto deliverFailure = [this] {
        QVERIFY(QMetaObject::invokeMethod(m_window.get(), "ImportIrProgress", Qt::QueuedConnection,
            Q_ARG(int, 40), Q_ARG(QString, QString()),
            Q_ARG(int, int(ZKBaseWriteThread::MSG_IMPORT_FAILED))));
    };
    // Waits without running the event loop, so that the reports stay queued in the order made here.
    auto waitLinkClosed = [this] {
        QDeadlineTimer deadline(5000);
        while (m_window->session()->isOpen() && !deadline.hasExpired())
            QTest::qSleep(10);
        QVERIFY(!m_window->session()->isOpen());
        // The receive thread reports the loss right after closing the link.
        QTest::qSleep(100);
    };
    if (!lossFirst)
        deliverFailure();
    QCOMPARE(QString::fromStdString(vpedal::command("unplug")), QString());
    waitLinkClosed();
    if (lossFirst)
        deliverFailure();

    // Every box is answered and kept, however many come.
    QStringList boxes;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, this, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    answerer.start(20);
    QTRY_VERIFY(!boxes.isEmpty());
    QTest::qWait(1000);
    QCOMPARE(boxes, QStringList { "The device is disconnected!" });
    QVERIFY(!m_window->isVisible());
}

QTEST_MAIN(TestMainWindowPedal)
#include "tst_mainwindow_pedal.moc"
