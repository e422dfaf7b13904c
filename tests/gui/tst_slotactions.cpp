// The window's loads besides the import button, on the virtual pedal: a file
// dropped on a slot row, the row's context menu and the preview dialog. What
// the pedal stores is read back from its state.
#include "actions/irreading.h"
#include "actions/slotchangequeue.h"
#include "appwindow.h"
#include "inspect/irinspector.h"
#include "irfixtures.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "mybutton.h"
#include "pedalstate.h"
#include "previewdialog.h"
#include "record/slotrecord.h"
#include "slotactions.h"
#include "vpedal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QtTest>

#include <QLockFile>

#include <cstdio>
#include <memory>
#ifndef Q_OS_WIN
#include <sys/inotify.h>
#endif
#include <thread>
#include <unistd.h>

namespace {

// The caller owns the returned object. In this suite it is handed to `drop`, which frees it, so
// each drop needs a fresh one.
QMimeData* fileMime(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

// `texts` and `enabled` are filled in the same loop, so one index describes one action in both
// lists.
struct MenuSeen {
    bool shown = false;
    QStringList texts;
    QList<bool> enabled;
};

// Records the next popup menu and closes it without choosing.
void recordMenu(MenuSeen* seen)
{
    // The menu may run an event loop of its own and block whoever opens it, so it is caught by a
    // timer that must be started before the menu is asked for. The timer belongs to the
    // application and outlives this call; `seen` must therefore live until the menu has been
    // found.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen] {
        // With no popup open the cast gives null, as it does for a popup that is not a menu, and
        // the timer tries again at its next tick.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        // The timer is still delivering its own signal here, so it is deleted later rather than at
        // once.
        timer->deleteLater();
        seen->shown = true;
        for (QAction* action : menu->actions()) {
            seen->texts.append(action->text());
            seen->enabled.append(action->isEnabled());
        }
        menu->close();
    });
    timer->start(20);
}

// A popup menu asked for with the mouse, as a right click does.
void rightClick(QWidget* widget)
{
    const QPoint pos = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

// What the pedal stores for a slot (1 to 3).
struct StoredIr {
    bool held = false;
    QByteArray name;
    std::vector<unsigned int> samples;
};

StoredIr storedIn(int slot)
{
    StoredIr ir;
    ir.held = pedalstate::storedIr(slot - 1, &ir.name, &ir.samples);
    return ir;
}

// The pedal's slot holds the words the record kept for `entry`.
bool pedalHoldsKeptWords(const SlotRecord& record, const SlotRecordEntry& entry, int slot)
{
    const PedalResult<std::vector<unsigned int>> kept = record.words(entry);
    const StoredIr ir = storedIn(slot);
    return kept && ir.held && ir.samples == *kept;
}

} // namespace

class TestSlotActions : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dropLoadsSlot_data();
    void dropLoadsSlot();
    void dropRefused_data();
    void dropRefused();
    void dropRefusedWhileImporting();
    void dropOfUnreadableFile();
    void dropLoadFails();
    void contextMenu_data();
    void contextMenu();
    void aboutThisPedal();
    void previewLoadsAndBrowses();
    void previewRemembersPreparation();
    void previewShowsPreparation();
    void previewKeep_data();
    void previewKeep();
    void previewAsksBeforeReplacingUnknown();
    void recordAndUndo();
    void previewCancelPutsBack_data();
    void previewCancelPutsBack();
    void buttonsAreRecorded();
    void buttonImportKeepsThePedalsName();
    void buttonImportReadsTheFileOnce();
    void buttonImportLastAnswerLost();
    void queueInOrderAndNewestWins();
    void unwritableRecordLeavesPedalAlone();

private:
    QLineEdit* field(int slot) const
    {
        return m_window->findChild<QLineEdit*>(QString("user%1Le").arg(slot));
    }
    QWidget* rowPart(const QString& name) const { return m_window->findChild<QWidget*>(name); }
    bool drop(QWidget* target, QMimeData* mime);
    // Where the last drop's hovering file showed its row: the marker's
    // rectangle in the window, null when none showed.
    QRect m_markedRow;
    void openWindow();
    // Drops `path` on the slot's name field; true once the field shows the
    // file's name and the load is over.
    bool dropLoads(int slot, const QString& path);
    // The slot's + button with `path` chosen in its file dialog; true once
    // the box that ends the run came (and was answered) within timeoutMs.
    bool importWithButton(int slot, const QString& path, BoxSeen* box, int timeoutMs = 15000);
    // The preview of `path` for a slot, null when none opened.
    PreviewDialog* openPreview(int slot, const QString& path);
    // irs/ in the test's folder with these WAV files, written from seed
    // firstSeed upwards; its path, empty when it could not be written.
    QString irFolder(const QStringList& names, int firstSeed);
    QString recordFolder() const { return m_pedal.folder() + "/data/lp07-editor"; }

    pedalstate::Fixture m_pedal;
    std::unique_ptr<MainWindow> m_window;
    ModalAnswerer::DialogSeen m_fileDialog;
};

// The window is not opened here: tests first write their files, set the pedal's behaviour or block
// the record's folder, and then call `openWindow` themselves.
void TestSlotActions::init()
{
    m_pedal.setUp();
}

void TestSlotActions::cleanup()
{
    // The window goes before the fixture whose pedal and folder it is using.
    m_window.reset();
    m_pedal.tearDown();
}

void TestSlotActions::openWindow()
{
    m_window = openAppWindow();
    QVERIFY(m_window);
}

bool TestSlotActions::dropLoads(int slot, const QString& path)
{
    const QString name = QFileInfo(path).completeBaseName();
    return drop(field(slot), fileMime({ path }))
        && QTest::qWaitFor([&] { return field(slot)->text() == name; }, 15000)
        && QTest::qWaitFor([this] { return m_window->slotActions()->queue()->idle(); }, 5000);
}

bool TestSlotActions::importWithButton(int slot, const QString& path, BoxSeen* box, int timeoutMs)
{
    m_fileDialog = {};
    ModalAnswerer::answerFileDialog(&m_fileDialog, path);
    ModalAnswerer::acceptBox(box, timeoutMs);
    m_window->findChild<MyButton*>(QString("user%1Btn1").arg(slot))->click();
    return QTest::qWaitFor([box] { return box->shown; }, timeoutMs);
}

PreviewDialog* TestSlotActions::openPreview(int slot, const QString& path)
{
    m_window->slotActions()->openPreview(slot, path);
    return m_window->slotActions()->preview();
}

QString TestSlotActions::irFolder(const QStringList& names, int firstSeed)
{
    const QString folder = m_pedal.folder() + "/irs";
    if (!QDir().mkpath(folder))
        return {};
    for (int i = 0; i < names.size(); ++i)
        if (!irfixtures::writeWav(folder + "/" + names[i], firstSeed + i))
            return {};
    return folder;
}

// As a drag from another program arrives: the window is told where the
// pointer crosses its left edge, then of each step of the pointer up to the
// middle of `target`, then of the drop there. Qt hands each to the widget under
// the pointer, which passes it on to its parents until one takes it.
bool TestSlotActions::drop(QWidget* target, QMimeData* mime)
{
    std::unique_ptr<QMimeData> owned(mime);
    QWindow* window = m_window->windowHandle();
    const QPoint end = target->mapTo(m_window.get(), target->rect().center());
    const QPoint entry(0, end.y());
    QDragEnterEvent enter(entry, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    bool accepted = false;
    constexpr int Steps = 8;
    for (int step = 0; step <= Steps; ++step) {
        QDragMoveEvent move(
            entry + (end - entry) * step / Steps, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &move);
        accepted = move.isAccepted();
    }
    const QWidget* marker = m_window->findChild<QWidget*>("dropMarker");
    m_markedRow = marker && marker->isVisible()
        ? QRect(marker->mapTo(m_window.get(), QPoint()), marker->size())
        : QRect();
    QDropEvent dropped(end, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &dropped);
    // The marker goes with the drop.
    if (marker && marker->isVisible())
        return false;
    return accepted && dropped.isAccepted();
}

void TestSlotActions::dropLoadsSlot_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("slot");
    QTest::newRow("WAV on the name field of slot 2") << "Vintage 4x12.wav"
                                                     << "user2Le" << 2;
    QTest::newRow("WAV, upper-case suffix, on the label of slot 3") << "room.WAV"
                                                                    << "user3" << 3;
    QTest::newRow(".Gir on the delete button of slot 1") << "plate.Gir"
                                                         << "user1Btn2" << 1;
}

void TestSlotActions::dropLoadsSlot()
{
    QFETCH(QString, fileName);
    QFETCH(QString, target);
    QFETCH(int, slot);
    const QString path = m_pedal.folder() + "/" + fileName;
    if (fileName.endsWith(".Gir")) {
        std::vector<float> samples(1024);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(std::exp(-double(i) / 150.0) * std::sin(0.2 * double(i)) * 0.7);
        QVERIFY(irfixtures::writeGir(path, samples));
    } else {
        QVERIFY(irfixtures::writeWav(path, slot + 10));
    }
    openWindow();
    const QByteArray otherBefore = pedalstate::positionName(slot % 3);

    QVERIFY(drop(rowPart(target), fileMime({ path })));
    // While it hovered, the file showed the row it would go to, and no other.
    QVERIFY(m_markedRow.contains(field(slot)->geometry().center()));
    for (int other = 1; other <= Lp07.userSlots; ++other)
        QVERIFY(other == slot || !m_markedRow.contains(field(other)->geometry().center()));
    const QString name = QFileInfo(path).completeBaseName();
    QTRY_COMPARE_WITH_TIMEOUT(field(slot)->text(), MainWindow::CropStr(name), 15000);
    QCOMPARE(field(slot)->toolTip().section('\n', 0, 0), name);
    QVERIFY(m_window->findChild<QLabel*>("proLab")->isHidden());
    const StoredIr ir = storedIn(slot);
    QVERIFY(ir.held);
    QCOMPARE(QString::fromUtf8(ir.name), name);
    QCOMPARE(ir.samples, irfixtures::expectedSamples(path));
    QCOMPARE(pedalstate::positionName(slot % 3), otherBefore);
    // A drop shows no box: the new name is the answer.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(rowPart("user1Btn1")->isEnabled());
}

// Each kind is matched by name in `dropRefused`, where the last branch takes whatever is left. A
// new kind needs its own branch there, or it is tested as "outside".
void TestSlotActions::dropRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain text") << "text";
    QTest::newRow("two files") << "two";
    QTest::newRow("a text file") << "txt";
    QTest::newRow("a missing file") << "missing";
    QTest::newRow("a web address") << "http";
    QTest::newRow("a folder named like a WAV") << "folder";
    QTest::newRow("outside the rows") << "outside";
}

// A refused drop changes nothing: not the pedal, not the window.
void TestSlotActions::dropRefused()
{
    QFETCH(QString, kind);
    const QString wav = m_pedal.folder() + "/good.wav";
    QVERIFY(irfixtures::writeWav(wav, 3));
    QVERIFY(irfixtures::writeFile(m_pedal.folder() + "/notes.txt", "RIFF"));
    QVERIFY(QDir(m_pedal.folder()).mkdir("dir.wav"));
    openWindow();
    const QString before = field(2)->text();

    auto* mime = new QMimeData;
    QWidget* target = field(2);
    if (kind == "text")
        mime->setText(wav);
    else if (kind == "two")
        mime->setUrls({ QUrl::fromLocalFile(wav), QUrl::fromLocalFile(wav) });
    else if (kind == "txt")
        mime->setUrls({ QUrl::fromLocalFile(m_pedal.folder() + "/notes.txt") });
    else if (kind == "missing")
        mime->setUrls({ QUrl::fromLocalFile(m_pedal.folder() + "/gone.wav") });
    else if (kind == "http")
        mime->setUrls({ QUrl("http://example.org/cab.wav") });
    else if (kind == "folder")
        mime->setUrls({ QUrl::fromLocalFile(m_pedal.folder() + "/dir.wav") });
    else {
        mime->setUrls({ QUrl::fromLocalFile(wav) });
        target = rowPart("label_5");
    }
    QVERIFY(!drop(target, mime));
    QVERIFY(m_markedRow.isNull());
    QTest::qWait(300);
    QVERIFY(pedalstate::state().value("irs").toArray().isEmpty());
    QCOMPARE(field(2)->text(), before);
    QVERIFY(m_window->findChild<QLabel*>("proLab")->text().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
}

// While the import button's run writes a slot, a drop is refused rather than
// landing unseen once the run ends.
void TestSlotActions::dropRefusedWhileImporting()
{
    const QString first = m_pedal.folder() + "/first.wav";
    const QString second = m_pedal.folder() + "/second.wav";
    QVERIFY(irfixtures::writeWav(first, 1));
    QVERIFY(irfixtures::writeWav(second, 2));
    qputenv("VPEDAL_DELAY_ACK", "3:1500");
    QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
    openWindow();

    ModalAnswerer::DialogSeen dialog;
    ModalAnswerer::answerFileDialog(&dialog, first);
    m_window->findChild<MyButton*>("user1Btn1")->click();
    QVERIFY(dialog.shown);
    QVERIFY(!drop(field(3), fileMime({ second })));

    BoxSeen box;
    ModalAnswerer::acceptBox(&box, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(box.shown, 30000);
    QCOMPARE(box.text, QString("import ir success!"));
    QVERIFY(!storedIn(3).held);
    QVERIFY(drop(field(3), fileMime({ second })));
    QTRY_COMPARE_WITH_TIMEOUT(field(3)->text(), QString("second"), 30000);
    const StoredIr ir = storedIn(3);
    QVERIFY(ir.held);
    QCOMPARE(ir.samples, irfixtures::expectedSamples(second));
}

// A file that looks like an IR but is not one: the box names it and says
// why, in the words the preview uses for the same refusal.
void TestSlotActions::dropOfUnreadableFile()
{
    const QString path = m_pedal.folder() + "/Broken Cab.wav";
    QVERIFY(irfixtures::writeFile(path, "RIFF, but nothing after it"));
    const IrInspection ir = IrInspector::inspect(path);
    QVERIFY(!ir.accepted && !ir.refusal.isEmpty());
    openWindow();
    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    QVERIFY(drop(field(1), fileMime({ path })));
    QTRY_VERIFY(box.shown);
    QCOMPARE(box.title, QString("Notice"));
    QVERIFY2(
        box.text.startsWith("The pedal cannot take Broken Cab.wav: " + ir.refusal), qPrintable(box.text));
    QVERIFY(pedalstate::state().value("irs").toArray().isEmpty());

    PreviewDialog* dialog = openPreview(1, path);
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel*>("plotLabel")->text(), box.text);
    dialog->reject();
}

// A drop whose load the pedal does not take: the box says which load failed
// and why in its own text (the + button's box keeps its fixed text).
void TestSlotActions::dropLoadFails()
{
    const QString path = m_pedal.folder() + "/Silent Cab.wav";
    QVERIFY(irfixtures::writeWav(path, 12));
    openWindow();
    const QString before = field(2)->text();
    QCOMPARE(QString::fromStdString(vpedal::command("set DROP_ACK 3")), QString());
    BoxSeen box;
    ModalAnswerer::acceptBox(&box, 20000);
    QVERIFY(drop(field(2), fileMime({ path })));
    QTRY_VERIFY_WITH_TIMEOUT(box.shown, 20000);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text,
        QString(
            "The load of Silent Cab into slot 2 failed: no acknowledgement for packet 3 of Silent Cab.wav: "
            "pedal silent for 5000 ms"));
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());
    QCOMPARE(field(2)->text(), before);
    QVERIFY(m_window->findChild<QLabel*>("proLab")->isHidden());
    QTest::qWait(200);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestSlotActions::contextMenu_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("slot");
    QTest::newRow("right click on the name field") << false << "user2Le" << 2;
    QTest::newRow("right click on the label") << false << "user3" << 3;
    QTest::newRow("Menu key on the import button") << true << "user1Btn1" << 1;
}

void TestSlotActions::contextMenu()
{
    QFETCH(bool, keyboard);
    QFETCH(QString, target);
    QFETCH(int, slot);
    openWindow();
    QWidget* widget = rowPart(target);
    MenuSeen seen;
    recordMenu(&seen);
    if (keyboard) {
        widget->setFocus();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(widget, &event);
    } else {
        rightClick(widget);
    }
    QTRY_VERIFY(seen.shown);
    // The slot's own entries, then the window's.
    QCOMPARE(seen.texts,
        (QStringList { "Load with preview…", "Undo", "Clear slot", "History…", "", "Back up all slots…",
            "Restore from a backup…", "", "About this pedal" }));
    // A pedal fresh from the factory: the record knows nothing to put back.
    QCOMPARE(seen.enabled.mid(0, 3), (QList<bool> { true, false, true }));
    Q_UNUSED(slot);
}

// What the pedal is: the version picture's tooltip and the menu's notice
// (Ctrl+I) say the same; the pedal sits on its bus's port 1.
void TestSlotActions::aboutThisPedal()
{
    openWindow();
    const QString tip = m_window->findChild<QLabel*>("label_5")->toolTip();
    QVERIFY2(QRegularExpression("^Pedal: LP07\nFirmware: V1\\.2\\.0\nAttached to: bus \\d+, port 1$")
                 .match(tip)
                 .hasMatch(),
        qPrintable(tip));
    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    QTest::keyClick(m_window.get(), Qt::Key_I, Qt::ControlModifier);
    QTRY_VERIFY(box.shown);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, tip);
}

void TestSlotActions::previewLoadsAndBrowses()
{
    const QString folder = irFolder({ "cab 1.wav", "cab 2.wav", "cab 10.wav" }, 20);
    QVERIFY(!folder.isEmpty());
    QVERIFY(irfixtures::writeFile(folder + "/readme.txt", "not an IR"));
    openWindow();
    const QString held = field(2)->toolTip();

    PreviewDialog* dialog = openPreview(2, folder + "/cab 2.wav");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->neighbours(),
        (QStringList { folder + "/cab 1.wav", folder + "/cab 2.wav", folder + "/cab 10.wav" }));
    auto* load = dialog->findChild<QPushButton*>("loadButton");
    auto* onPedal = dialog->findChild<QLabel*>("pedalLabel");
    QCOMPARE(load->text(), QString("Load into slot 2"));
    QCOMPARE(onPedal->text(), QString("On the pedal now: %1").arg(held));
    QVERIFY(!dialog->findChild<QLabel*>("plotLabel")->pixmap().isNull());
    QVERIFY2(dialog->findChild<QLabel*>("measuresLabel")
                 ->text()
                 .startsWith("File: 68.0 ms, 44100 Hz, 16 bit, mono\n"),
        qPrintable(dialog->findChild<QLabel*>("measuresLabel")->text()));

    auto pedalHolds = [](const QString& path) {
        const StoredIr ir = storedIn(2);
        return ir.held && QString::fromUtf8(ir.name) == QFileInfo(path).completeBaseName()
            && ir.samples == irfixtures::expectedSamples(path);
    };
    load->click();
    QTRY_VERIFY_WITH_TIMEOUT(pedalHolds(folder + "/cab 2.wav"), 15000);
    QTRY_COMPARE(field(2)->text(), QString("cab 2"));
    QTRY_COMPARE(onPedal->text(), QString("On the pedal now: cab 2"));

    // Browsing loads at once; quick steps end on the file the user stopped at.
    QTest::keyClick(dialog, Qt::Key_Right);
    QCOMPARE(dialog->path(), folder + "/cab 10.wav");
    QTRY_VERIFY_WITH_TIMEOUT(pedalHolds(folder + "/cab 10.wav"), 15000);
    QTRY_COMPARE(onPedal->text(), QString("On the pedal now: cab 10"));
    QVERIFY(!dialog->findChild<QPushButton*>("nextButton")->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Left);
    QTest::keyClick(dialog, Qt::Key_Left);
    QCOMPARE(dialog->path(), folder + "/cab 1.wav");
    QTRY_VERIFY_WITH_TIMEOUT(pedalHolds(folder + "/cab 1.wav"), 15000);
    QTRY_COMPARE(field(2)->text(), QString("cab 1"));
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());

    dialog->findChild<QPushButton*>("keepButton")->click();
    QTRY_VERIFY(!m_window->slotActions()->preview());
    QVERIFY(pedalHolds(folder + "/cab 1.wav"));
    QCOMPARE(field(1)->text(), QString(pedalstate::positionName(0)).trimmed());
}

void TestSlotActions::previewRemembersPreparation()
{
    // Two channels, so that every channel choice is offered.
    const QString path = m_pedal.folder() + "/two.wav";
    QVERIFY(irfixtures::writeWav(path, 5, 3000, 2));
    const QString mono = m_pedal.folder() + "/one.wav";
    QVERIFY(irfixtures::writeWav(mono, 6));
    openWindow();
    PreviewDialog* dialog = openPreview(1, path);
    QVERIFY(dialog);
    dialog->findChild<QComboBox*>("channelBox")->setCurrentText("mix");
    dialog->findChild<QCheckBox*>("trimBox")->setChecked(true);
    dialog->findChild<QCheckBox*>("normalizeBox")->setChecked(true);
    dialog->findChild<QPushButton*>("cancelButton")->click();
    QTRY_VERIFY(!m_window->slotActions()->preview());
    // Nothing was loaded, so there is nothing to put back.
    QVERIFY(pedalstate::state().value("irs").toArray().isEmpty());

    QSettings settings(pedalstate::settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("PrepareChannel").toString(), QString("mix"));
    QCOMPARE(settings.value("PrepareTrim").toBool(), true);

    dialog = openPreview(1, mono);
    QVERIFY(dialog);
    // A mono file has no two channels to mix: it is shown as it is, and the
    // choice stays for the next stereo file.
    QCOMPARE(dialog->findChild<QComboBox*>("channelBox")->currentText(), QString("left"));
    QCOMPARE(settings.value("PrepareChannel").toString(), QString("mix"));
    QVERIFY(dialog->findChild<QCheckBox*>("trimBox")->isChecked());
    QVERIFY(!dialog->findChild<QCheckBox*>("fadeBox")->isChecked());
    QVERIFY(dialog->findChild<QCheckBox*>("normalizeBox")->isChecked());
    dialog->reject();
    QTRY_VERIFY(!m_window->slotActions()->preview());

    dialog = openPreview(1, path);
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QComboBox*>("channelBox")->currentText(), QString("mix"));
    dialog->reject();
}

// The plot and the measures are of what will be loaded: the file with the
// preparation chosen in the dialog, drawn again at each change of it.
void TestSlotActions::previewShowsPreparation()
{
    const QString path = m_pedal.folder() + "/prepared.wav";
    QVERIFY(irfixtures::writeWav(path, 7));
    IrPrepOptions normalized;
    normalized.normalize = true;
    const IrInspection plain = IrInspector::inspect(path);
    const IrInspection prepared = IrInspector::inspect(path, normalized);
    QVERIFY(prepared.accepted && !prepared.gainLimited);
    QVERIFY(std::abs(plain.loudnessDb - prepared.loudnessDb) > 1.0);
    auto loudness = [](const IrInspection& ir) {
        return QStringLiteral("Loudness: %1%2 dB")
            .arg(ir.loudnessDb > 0 ? "+" : "")
            .arg(ir.loudnessDb, 0, 'f', 1);
    };

    openWindow();
    PreviewDialog* dialog = openPreview(1, path);
    QVERIFY(dialog);
    auto* measures = dialog->findChild<QLabel*>("measuresLabel");
    auto* plot = dialog->findChild<QLabel*>("plotLabel");
    QVERIFY2(measures->text().contains(loudness(plain)), qPrintable(measures->text()));
    const QImage unprepared = plot->pixmap().toImage();

    dialog->findChild<QCheckBox*>("normalizeBox")->setChecked(true);
    QVERIFY2(measures->text().contains(loudness(prepared)), qPrintable(measures->text()));
    QVERIFY2(measures->text().contains("\nPreparation: level "), qPrintable(measures->text()));
    QVERIFY(plot->pixmap().toImage() != unprepared);

    dialog->findChild<QCheckBox*>("normalizeBox")->setChecked(false);
    QVERIFY2(measures->text().contains(loudness(plain)), qPrintable(measures->text()));
    QCOMPARE(plot->pixmap().toImage(), unprepared);
    dialog->reject();
}

void TestSlotActions::previewKeep_data()
{
    QTest::addColumn<bool>("step");
    QTest::newRow("nothing loaded: Close") << false;
    QTest::newRow("after a step: Keep") << true;
}

// Keep never closes silently on a slot left as it was: before a load it is
// Close. The arrows step from the first moment, the keys going where the
// focus is, as a user's do.
void TestSlotActions::previewKeep()
{
    QFETCH(bool, step);
    const QString folder = irFolder({ "a.wav", "b.wav" }, 60);
    QVERIFY(!folder.isEmpty());
    openWindow();
    const QString held = field(1)->text();
    PreviewDialog* dialog = openPreview(1, folder + "/a.wav");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isActiveWindow());
    auto* keep = dialog->findChild<QPushButton*>("keepButton");
    QCOMPARE(keep->text(), QString("Close"));
    if (step) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : dialog, Qt::Key_Right);
        QCOMPARE(dialog->path(), folder + "/b.wav");
        QCOMPARE(keep->text(), QString("&Keep"));
        QTRY_COMPARE_WITH_TIMEOUT(
            dialog->findChild<QLabel*>("pedalLabel")->text(), QString("On the pedal now: b"), 15000);
    }
    keep->click();
    QTRY_VERIFY(!m_window->slotActions()->preview());
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());
    SlotRecord record(recordFolder());
    if (step) {
        const StoredIr ir = storedIn(1);
        QVERIFY(ir.held);
        QCOMPARE(ir.name, QByteArray("b"));
        QCOMPARE(ir.samples, irfixtures::expectedSamples(folder + "/b.wav"));
        QCOMPARE(field(1)->text(), QString("b"));
        QCOMPARE(int(record.entries(1).size()), 1);
        QVERIFY(!record.entries(1).front().pending);
    } else {
        QVERIFY(pedalstate::state().value("irs").toArray().isEmpty());
        QVERIFY(record.entries(1).empty());
        QCOMPARE(field(1)->text(), held);
    }
}

// A slot holding an IR the record does not know (loaded by another computer,
// or its record lost): the first load asks, and backing out loads nothing;
// browsing then only shows, until Load is clicked and agreed to.
void TestSlotActions::previewAsksBeforeReplacingUnknown()
{
    const QString held = m_pedal.folder() + "/elsewhere.wav";
    QVERIFY(irfixtures::writeWav(held, 70));
    const QString folder = irFolder({ "x.wav", "y.wav" }, 71);
    QVERIFY(!folder.isEmpty());
    openWindow();
    QVERIFY(dropLoads(2, held));
    QVERIFY(QDir(recordFolder()).removeRecursively());

    PreviewDialog* dialog = openPreview(2, folder + "/x.wav");
    QVERIFY(dialog);
    QVERIFY2(dialog->findChild<QLabel*>("pedalLabel")
                 ->text()
                 .startsWith("On the pedal now: elsewhere (not in the slot record"),
        qPrintable(dialog->findChild<QLabel*>("pedalLabel")->text()));
    auto answer = [](QString* text, QMessageBox::StandardButton button) {
        ModalAnswerer::next([text, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            *text = box->text();
            box->button(button)->click();
        });
    };
    auto pedalName = [] { return storedIn(2).name; };
    QString asked;
    answer(&asked, QMessageBox::Cancel);
    QTest::keyClick(dialog, Qt::Key_Right);
    QCOMPARE(asked,
        QString(
            "elsewhere in slot 2 is not in the slot record: once it is replaced, it cannot be put back."));
    QCOMPARE(dialog->path(), folder + "/y.wav");
    QTest::keyClick(dialog, Qt::Key_Left);
    QTest::qWait(300);
    QVERIFY(m_window->slotActions()->queue()->idle());
    QCOMPARE(pedalName(), QByteArray("elsewhere"));
    QCOMPARE(dialog->findChild<QPushButton*>("keepButton")->text(), QString("Close"));

    asked.clear();
    answer(&asked, QMessageBox::Ok);
    dialog->findChild<QPushButton*>("loadButton")->click();
    QVERIFY(!asked.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(pedalName(), QByteArray("x"), 15000);
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());
    dialog->findChild<QPushButton*>("keepButton")->click();
    QTRY_VERIFY(!m_window->slotActions()->preview());
}

// Each load goes into the record with the words sent; undo puts back the
// previous IR from the record's copy, with its name.
void TestSlotActions::recordAndUndo()
{
    const QString first = m_pedal.folder() + "/first.wav";
    const QString second = m_pedal.folder() + "/second.wav";
    QVERIFY(irfixtures::writeWav(first, 31));
    QVERIFY(irfixtures::writeWav(second, 32));
    openWindow();
    QVERIFY(dropLoads(2, first));
    QVERIFY(dropLoads(2, second));
    QVERIFY(
        field(2)->toolTip().startsWith("second\nSource: " + QDir::toNativeSeparators(second) + "\nLoaded: "));

    SlotRecord record(recordFolder());
    const std::vector<SlotRecordEntry> entries = record.entries(2);
    QCOMPARE(int(entries.size()), 2);
    QCOMPARE(entries[0].action, QString("drop"));
    QCOMPARE(entries[0].source, second);
    QVERIFY(!entries[0].pending);
    QVERIFY(pedalHoldsKeptWords(record, entries[0], 2));

    MenuSeen seen;
    recordMenu(&seen);
    rightClick(field(2));
    QTRY_VERIFY(seen.shown);
    QCOMPARE(seen.texts.at(1), QString("Undo (put back first)"));
    QVERIFY(seen.enabled.at(1));

    // The source file is gone: undo needs only the record.
    QVERIFY(QFile::remove(first));
    m_window->slotActions()->undo(2);
    QTRY_COMPARE_WITH_TIMEOUT(field(2)->text(), QString("first"), 15000);
    QCOMPARE(storedIn(2).name, QByteArray("first"));
    QVERIFY(pedalHoldsKeptWords(record, record.entries(2).at(2), 2));
    QCOMPARE(record.entries(2).front().action, QString("undo"));
}

void TestSlotActions::previewCancelPutsBack_data()
{
    QTest::addColumn<bool>("known");
    QTest::newRow("a load the record knows") << true;
    QTest::newRow("the factory IR: a clear") << false;
}

// Cancel gives the slot back what it held before the preview, after the
// loads the browsing made.
void TestSlotActions::previewCancelPutsBack()
{
    QFETCH(bool, known);
    const QString held = m_pedal.folder() + "/held.wav";
    QVERIFY(irfixtures::writeWav(held, 40));
    const QString folder = irFolder({ "try 0.wav", "try 1.wav" }, 41);
    QVERIFY(!folder.isEmpty());
    openWindow();
    if (known)
        QVERIFY(dropLoads(3, held));
    PreviewDialog* dialog = openPreview(3, folder + "/try 0.wav");
    QVERIFY(dialog);
    dialog->findChild<QPushButton*>("loadButton")->click();
    QTest::keyClick(dialog, Qt::Key_Right);
    QTRY_COMPARE_WITH_TIMEOUT(field(3)->text(), QString("try 1"), 15000);
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());

    BoxSeen box;
    if (!known)
        ModalAnswerer::acceptBox(&box);
    dialog->findChild<QPushButton*>("cancelButton")->click();
    if (known) {
        QTRY_COMPARE_WITH_TIMEOUT(field(3)->text(), QString("held"), 15000);
        const StoredIr ir = storedIn(3);
        QVERIFY(ir.held);
        QCOMPARE(ir.name, QByteArray("held"));
        QCOMPARE(ir.samples, irfixtures::expectedSamples(held));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(box.shown, 15000);
        QCOMPARE(box.text, QString("reset ir success!"));
        QTRY_COMPARE(pedalstate::positionName(2), QByteArray("Twinverb.B 2x12"));
    }
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());
}

// The import and delete buttons' changes go into the record too.
void TestSlotActions::buttonsAreRecorded()
{
    const QString path = m_pedal.folder() + "/button.wav";
    QVERIFY(irfixtures::writeWav(path, 50));
    openWindow();
    BoxSeen box;
    QVERIFY(importWithButton(1, path, &box));
    QCOMPARE(box.text, QString("import ir success!"));

    SlotRecord record(recordFolder());
    std::vector<SlotRecordEntry> entries = record.entries(1);
    QCOMPARE(int(entries.size()), 1);
    QCOMPARE(entries[0].action, QString("import"));
    QVERIFY(!entries[0].pending);
    QVERIFY(pedalHoldsKeptWords(record, entries[0], 1));

    BoxSeen cleared;
    ModalAnswerer::acceptBox(&cleared);
    m_window->findChild<MyButton*>("user1Btn2")->click();
    QTRY_VERIFY_WITH_TIMEOUT(cleared.shown, 15000);
    QCOMPARE(cleared.text, QString("reset ir success!"));
    entries = record.entries(1);
    QCOMPARE(int(entries.size()), 2);
    QVERIFY(!entries[0].isLoad());
    QVERIFY(!entries[0].pending);
}

// A long accented file name through the import button: the record names the
// IR as the pedal stores it (cut at a character's edge), so the slot is known.
void TestSlotActions::buttonImportKeepsThePedalsName()
{
    // 61 bytes, more than the pedal's 50-byte name field, whose 50th byte is
    // the first half of a letter.
    const QString path = m_pedal.folder() + "/a" + QString(30, QChar(0xE9)) + ".wav";
    QVERIFY(irfixtures::writeWav(path, 52));
    openWindow();
    BoxSeen box;
    QVERIFY(importWithButton(1, path, &box));
    QCOMPARE(box.text, QString("import ir success!"));

    const StoredIr ir = storedIn(1);
    QVERIFY(ir.held);
    const QString stored = QString::fromUtf8(ir.name);
    QCOMPARE(stored, "a" + QString(24, QChar(0xE9)));
    SlotRecord record(recordFolder());
    QCOMPARE(record.entries(1).front().name, stored);
    QVERIFY(!record.changedElsewhere(1, stored, QString("65DLX 1x12")));
}

// The import button's file replaced while its load waits for the record's
// lock: what the pedal gets is what the record kept, since the file is read
// once for both.
void TestSlotActions::buttonImportReadsTheFileOnce()
{
#ifdef Q_OS_WIN
    QSKIP("the test sees the window read the file through inotify, which Windows has not");
#else
    const QString path = m_pedal.folder() + "/changing.wav";
    const QString other = m_pedal.folder() + "/other.wav";
    QVERIFY(irfixtures::writeWav(path, 53));
    QVERIFY(irfixtures::writeWav(other, 54));
    openWindow();
    QVERIFY(QDir().mkpath(recordFolder()));
    QLockFile lock(recordFolder() + "/record.lock");
    QVERIFY(lock.tryLock(0));
    const int watch = inotify_init1(IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_CLOSE_NOWRITE) >= 0);
    // Once the window has read the file, it goes on to the record and waits
    // for the lock (up to 5 s); meanwhile the file changes, then the lock goes.
    std::thread swapper([&] {
        char event[sizeof(inotify_event) + 256];
        if (::read(watch, event, sizeof event) <= 0)
            return;
        ::usleep(1500 * 1000);
        std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData());
        lock.unlock();
    });
    ModalAnswerer::DialogSeen dialog;
    ModalAnswerer::answerFileDialog(&dialog, path);
    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    m_window->findChild<MyButton*>("user1Btn1")->click();
    swapper.join();
    ::close(watch);
    QTRY_VERIFY_WITH_TIMEOUT(box.shown, 15000);
    QCOMPARE(box.text, QString("import ir success!"));

    SlotRecord record(recordFolder());
    const std::vector<SlotRecordEntry> entries = record.entries(1);
    QCOMPARE(int(entries.size()), 1);
    QVERIFY(pedalHoldsKeptWords(record, entries[0], 1));
#endif
}

// The import button's upload loses its last answer to a pulled cable: the
// pedal may hold the IR (here it does), so the record keeps it as pending
// under the name the pedal shows, instead of dropping it.
void TestSlotActions::buttonImportLastAnswerLost()
{
    const QString path = m_pedal.folder() + "/lastpacket.wav";
    QVERIFY(irfixtures::writeWav(path, 55));
    openWindow();
    // From now on: the upload's 13 packets, the last one taken but never answered.
    QCOMPARE(QString::fromStdString(vpedal::command("set UNPLUG_AFTER 13")), QString());
    BoxSeen box;
    QVERIFY(importWithButton(1, path, &box, 20000));

    const StoredIr ir = storedIn(1);
    QVERIFY(ir.held);
    QCOMPARE(QString::fromUtf8(ir.name), QString("lastpacket"));
    SlotRecord record(recordFolder());
    QTRY_VERIFY(!record.entries(1).empty());
    const SlotRecord::SlotView view = record.view(1, QString::fromUtf8(ir.name), QString("65DLX 1x12"));
    QVERIFY(view.kind == SlotRecord::SlotView::Kind::Known);
    QVERIFY(view.held->pending);
    QVERIFY(pedalHoldsKeptWords(record, *view.held, 1));
}

// The window's queue runs changes asked for in order one after the other (a
// restore of three slots lands three), while browsing steps asked for during
// a run replace each other: the last one wins.
void TestSlotActions::queueInOrderAndNewestWins()
{
    openWindow();
    SlotChangeQueue* queue = m_window->slotActions()->queue();
    for (int slot = 1; slot <= 3; ++slot) {
        const QString path = m_pedal.folder() + QString("/restore%1.wav").arg(slot);
        QVERIFY(irfixtures::writeWav(path, 60 + slot));
        const IrReading reading = IrReading::read(path, "restore");
        QVERIFY(reading.ok());
        queue->request(SlotChange::loadRequest(slot, reading.load), SlotChangeQueue::Order::InOrder);
    }
    QTRY_VERIFY_WITH_TIMEOUT(queue->idle(), 20000);
    for (int slot = 1; slot <= 3; ++slot) {
        const StoredIr ir = storedIn(slot);
        QVERIFY(ir.held);
        QCOMPARE(QString::fromUtf8(ir.name), QString("restore%1").arg(slot));
    }

    for (int step = 1; step <= 3; ++step) {
        const QString path = m_pedal.folder() + QString("/step%1.wav").arg(step);
        QVERIFY(irfixtures::writeWav(path, 70 + step));
        const IrReading reading = IrReading::read(path, "preview");
        QVERIFY(reading.ok());
        queue->request(SlotChange::loadRequest(2, reading.load), SlotChangeQueue::Order::NewestWins);
    }
    QTRY_VERIFY_WITH_TIMEOUT(queue->idle(), 20000);
    const StoredIr ir = storedIn(2);
    QVERIFY(ir.held);
    QCOMPARE(QString::fromUtf8(ir.name), QString("step3"));
    SlotRecord record(recordFolder());
    QStringList names;
    for (const SlotRecordEntry& e : record.entries(2))
        names.append(e.name);
    QCOMPARE(names, QStringList({ "step3", "step1", "restore2" }));
}

// The record's folder cannot be made (a file stands where it would go): every
// change is refused with a notice before the pedal is touched.
void TestSlotActions::unwritableRecordLeavesPedalAlone()
{
    QVERIFY(irfixtures::writeFile(m_pedal.folder() + "/data", "a file, not a folder"));
    const QString path = m_pedal.folder() + "/blocked.wav";
    QVERIFY(irfixtures::writeWav(path, 51));
    openWindow();
    const QString before = field(2)->text();

    BoxSeen dropped;
    ModalAnswerer::acceptBox(&dropped);
    QVERIFY(drop(field(2), fileMime({ path })));
    QTRY_VERIFY_WITH_TIMEOUT(dropped.shown, 15000);
    QCOMPARE(dropped.title, QString("Notice"));
    QCOMPARE(dropped.text, QString("The slot record cannot be written, so slot 2 was left as it is."));
    // Why, under the details: the folder, and the system's reason.
    const QString why = QString("slot 2 left as it is: the slot record cannot be written (%1: cannot make "
                                "the folder: Not a directory)")
                            .arg(recordFolder() + "/words");
    QCOMPARE(dropped.detailedText, why);
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());

    BoxSeen imported;
    QVERIFY(importWithButton(2, path, &imported));
    QCOMPARE(imported.text, QString("The slot record cannot be written, so slot 2 was left as it is."));
    QCOMPARE(imported.detailedText, why);
    QVERIFY(m_window->findChild<QLabel*>("proLab")->isHidden());
    QVERIFY(rowPart("user2Btn1")->isEnabled());

    QTest::qWait(300);
    QVERIFY(pedalstate::state().value("irs").toArray().isEmpty());
    QCOMPARE(field(2)->text(), before);
}

QTEST_MAIN(TestSlotActions)
#include "tst_slotactions.moc"
