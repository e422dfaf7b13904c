// The window's history of a slot, and backup and restore of the whole pedal,
// on the virtual pedal: what the pedal stores is read back from its state and
// compared with the record's kept words.
#include "actions/slotchangequeue.h"
#include "appwindow.h"
#include "historydialog.h"
#include "irfixtures.h"
#include "irprep/irprepoptions.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "pedalstate.h"
#include "record/slotrecord.h"
#include "restoredialog.h"
#include "slotactions.h"
#include "usb/datainfo.h"
#include "vpedal.h"
#include "windowactions.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

class TestWholePedal : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void historyPutsBack();
    void ctrlZUndoesInFocusedSlot();
    void backupAndRestore();

private:
    QLineEdit* field(int slot) const
    {
        return m_window->findChild<QLineEdit*>(QString("user%1Le").arg(slot));
    }
    void openWindow();
    // Loads a fixture file into a slot as a drop does and waits for the pedal.
    void load(int slot, const QString& name, int seed);
    QString path(const QString& name) const { return m_pedal.folder() + "/" + name + ".wav"; }
    SlotRecord record() const { return SlotRecord(m_pedal.folder() + "/data/lp07-editor"); }
    bool pedalHolds(int slot, const QByteArray& name, const std::vector<unsigned int>& words) const
    {
        QByteArray stored;
        std::vector<unsigned int> samples;
        return pedalstate::storedIr(slot - 1, &stored, &samples) && stored == name && samples == words;
    }

    pedalstate::Fixture m_pedal;
    std::unique_ptr<MainWindow> m_window;
};

void TestWholePedal::init()
{
    m_pedal.setUp();
}

void TestWholePedal::cleanup()
{
    m_window.reset();
    m_pedal.tearDown();
}

void TestWholePedal::openWindow()
{
    m_window = openAppWindow();
    QVERIFY(m_window);
}

void TestWholePedal::load(int slot, const QString& name, int seed)
{
    QVERIFY(irfixtures::writeWav(path(name), seed));
    m_window->slotActions()->loadFile(slot, path(name), QStringLiteral("drop"), IrPrepOptions());
    QTRY_COMPARE_WITH_TIMEOUT(field(slot)->text(), name, 15000);
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());
}

// Newest first back to the factory IR; an entry whose kept copy is missing
// or damaged is shown and cannot be put back; any other is put back
// bit-exact, the factory IR by a clear.
void TestWholePedal::historyPutsBack()
{
    openWindow();
    for (int i = 0; i < 4; ++i)
        load(2, QStringLiteral("ir%1").arg(i), 80 + i);
    const std::vector<SlotRecordEntry> entries = record().entries(2);
    QCOMPARE(int(entries.size()), 4);
    // ir2's kept copy gone, ir1's damaged.
    QVERIFY(QFile::remove(record().wordsFile(entries[1].wordsSha256)));
    QVERIFY(irfixtures::writeFile(record().wordsFile(entries[2].wordsSha256), "RIFF, but not those words"));
    const PedalResult<std::vector<unsigned int>> first = record().words(entries[3]);
    QVERIFY(first);

    // Ctrl+H opens the history of the slot in focus.
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    m_window->findChild<QPushButton*>("user2Btn1")->setFocus();
    QTest::keyClick(m_window.get(), Qt::Key_H, Qt::ControlModifier);
    HistoryDialog* dialog = m_window->windowActions()->history();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->slot(), 2);
    auto* list = dialog->findChild<QTreeWidget*>("historyList");
    auto* putBack = dialog->findChild<QPushButton*>("putBackButton");
    QCOMPARE(list->topLevelItemCount(), 5);
    const QString factory = DataInfo::getDefautIRName(1);
    QStringList names;
    for (int row = 0; row < 5; ++row)
        names << list->topLevelItem(row)->text(2);
    QCOMPARE(names, (QStringList { "ir3", "ir2", "ir1", "ir0", factory }));
    QCOMPARE(list->topLevelItem(0)->text(5), QString("on the pedal now"));
    QCOMPARE(list->topLevelItem(0)->text(3), QString("ir3.wav"));
    QCOMPARE(list->topLevelItem(0)->text(4), QString("none"));
    QCOMPARE(list->topLevelItem(1)->text(5), QString("kept copy missing"));
    QCOMPARE(list->topLevelItem(2)->text(5), QString("kept copy damaged"));
    QCOMPARE(list->topLevelItem(4)->text(1), QString("factory IR"));
    for (int row : { 0, 1, 2 }) {
        dialog->select(row);
        QVERIFY2(!putBack->isEnabled(), qPrintable(names[row]));
    }

    dialog->select(3);
    QVERIFY(putBack->isEnabled());
    putBack->click();
    QTRY_VERIFY_WITH_TIMEOUT(pedalHolds(2, "ir0", *first), 15000);
    QTRY_COMPARE(field(2)->text(), QString("ir0"));
    // The list follows: the put-back is the newest entry, on the pedal now.
    QTRY_COMPARE(list->topLevelItemCount(), 6);
    QCOMPARE(list->topLevelItem(0)->text(1), QString("history"));
    QCOMPARE(list->topLevelItem(0)->text(5), QString("on the pedal now"));

    BoxSeen cleared;
    ModalAnswerer::acceptBox(&cleared);
    dialog->select(5);
    putBack->click();
    QTRY_VERIFY_WITH_TIMEOUT(cleared.shown, 15000);
    QCOMPARE(cleared.text, QString("reset ir success!"));
    QTRY_COMPARE(pedalstate::positionName(1), factory.toUtf8());
    QTRY_VERIFY(m_window->slotActions()->queue()->idle());
    QTRY_COMPARE(list->topLevelItem(list->topLevelItemCount() - 1)->text(5), QString());
    dialog->findChild<QPushButton*>("closeButton")->click();
    QTRY_VERIFY(!m_window->windowActions()->history());
}

// Ctrl+Z undoes in the slot whose row holds the focus, back to the factory IR.
void TestWholePedal::ctrlZUndoesInFocusedSlot()
{
    openWindow();
    load(3, QStringLiteral("only"), 90);
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    m_window->findChild<QPushButton*>("user3Btn2")->setFocus();
    BoxSeen cleared;
    ModalAnswerer::acceptBox(&cleared);
    QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(cleared.shown, 15000);
    QTRY_COMPARE(pedalstate::positionName(2), DataInfo::getDefautIRName(2).toUtf8());
    QCOMPARE(record().entries(3).front().action, QString("undo"));
}

// Back up three slots (Ctrl+B, a folder chooser), change them, restore them
// in order from the backup with one summary; a damaged backup is refused
// before the pedal is touched.
void TestWholePedal::backupAndRestore()
{
    openWindow();
    std::vector<std::vector<unsigned int>> kept;
    for (int slot = 1; slot <= 3; ++slot) {
        load(slot, QStringLiteral("kept%1").arg(slot), 100 + slot);
        const PedalResult<std::vector<unsigned int>> words = record().words(record().entries(slot).front());
        QVERIFY(words);
        kept.push_back(*words);
    }
    const QString folder = m_pedal.folder() + "/backup";
    QVERIFY(QDir().mkpath(folder));
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    // The folder chooser opened in the folder, and taken as it stands; then
    // the notice of what was kept.
    BoxSeen done;
    bool chosen = false;
    ModalAnswerer::next([&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        if (!chooser) {
            modal->close();
            return;
        }
        chosen = chooser->fileMode() == QFileDialog::Directory;
        chooser->setDirectory(folder);
        QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
        ModalAnswerer::acceptBox(&done);
    });
    QTest::keyClick(m_window.get(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(chosen);
    QTRY_VERIFY_WITH_TIMEOUT(done.shown, 15000);
    QCOMPARE(done.title, QString("Notice"));
    QVERIFY2(done.text.startsWith("Backed up to " + QDir::toNativeSeparators(folder) + ":\nslot 1: kept1 ("),
        qPrintable(done.text));
    QVERIFY(QFile::exists(folder + "/manifest.json"));

    for (int slot = 1; slot <= 3; ++slot)
        load(slot, QStringLiteral("other%1").arg(slot), 110 + slot);

    m_window->windowActions()->restoreFromBackup(folder);
    RestoreDialog* dialog = m_window->windowActions()->restore();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    auto* plan = dialog->findChild<QTreeWidget*>("planList");
    QCOMPARE(plan->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(plan->topLevelItem(row)->text(0), QString::number(row + 1));
        QCOMPARE(plan->topLevelItem(row)->text(1), QString("other%1").arg(row + 1));
        QCOMPARE(plan->topLevelItem(row)->text(2), QString("kept%1").arg(row + 1));
    }
    QVERIFY(pedalHolds(1, "other1", irfixtures::expectedSamples(path("other1"))));
    if (const QByteArray shot = qgetenv("LP07_TEST_SHOT"); !shot.isEmpty())
        dialog->grab().save(QString::fromLocal8Bit(shot) + ".plan.png");

    dialog->findChild<QPushButton*>("restoreButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->finished(), 30000);
    QCOMPARE(dialog->findChild<QLabel*>("summaryLabel")->text(),
        "Restored all 3 slots from " + QDir::toNativeSeparators(folder)
            + ".\nRestored: slot 1: kept1; slot 2: kept2; slot 3: kept3.");
    if (const QByteArray shot = qgetenv("LP07_TEST_SHOT"); !shot.isEmpty())
        dialog->grab().save(QString::fromLocal8Bit(shot) + ".summary.png");
    for (int slot = 1; slot <= 3; ++slot) {
        QVERIFY(pedalHolds(slot, QStringLiteral("kept%1").arg(slot).toUtf8(), kept[size_t(slot - 1)]));
        QCOMPARE(field(slot)->text(), QString("kept%1").arg(slot));
    }
    // In slot order: the record's newest entries are slot 3's, 2's, 1's restore.
    QList<int> order;
    for (const SlotRecordEntry& e : record().entries())
        if (e.action == "restore")
            order << e.slot;
    QCOMPARE(order, (QList<int> { 3, 2, 1 }));
    dialog->findChild<QPushButton*>("closeButton")->click();
    QTRY_VERIFY(!m_window->windowActions()->restore());

    // A backup whose slot 2 no longer holds the words it kept: nothing is sent.
    for (int slot = 1; slot <= 3; ++slot)
        load(slot, QStringLiteral("later%1").arg(slot), 120 + slot);
    const QStringList wavs = QDir(folder).entryList({ "slot2-*.wav" });
    QCOMPARE(wavs.size(), 1);
    QFile wav(folder + "/" + wavs.first());
    QVERIFY(wav.open(QIODevice::ReadWrite));
    QVERIFY(wav.seek(wav.size() - 3));
    wav.write("\x01\x02\x03", 3);
    wav.close();
    BoxSeen refused;
    ModalAnswerer::acceptBox(&refused);
    m_window->windowActions()->restoreFromBackup(folder);
    QTRY_VERIFY(refused.shown);
    QVERIFY2(refused.text.startsWith(
                 "The backup in " + QDir::toNativeSeparators(folder) + " cannot be restored: "),
        qPrintable(refused.text));
    QVERIFY2(refused.text.contains(wavs.first()), qPrintable(refused.text));
    QVERIFY(!m_window->windowActions()->restore());
    QTest::qWait(200);
    QVERIFY(pedalHolds(1, "later1", irfixtures::expectedSamples(path("later1"))));
}

QTEST_MAIN(TestWholePedal)
#include "tst_wholepedal.moc"
