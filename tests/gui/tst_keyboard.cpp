// The windows as a screen reader and a keyboard user meet them: accessible
// names, the tab chain with its focus frame, keys that press, and Ctrl+O.
#include "common/appfiles.h"
#include "firewareupdate.h"
#include "irfixtures.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "mybutton.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QImage iconImage(const QAbstractButton* button)
{
    return button->icon().pixmap(9, 9).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage picture(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString focusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QString();
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void accessibleNames_data();
    void accessibleNames();
    void updateButton();
    void tabChain();
    void focusFrameIsVisible();
    void keysPress_data();
    void keysPress();
    void ctrlOLoadsIntoSlotInFocus_data();
    void ctrlOLoadsIntoSlotInFocus();
};

void TestKeyboard::cleanup()
{
    QFile::remove(AppFiles::settingsFile());
}

void TestKeyboard::accessibleNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    for (int n = 1; n <= Lp07.userSlots; ++n) {
        QTest::addRow("import %d", n)
            << QString("user%1Btn1").arg(n) << int(QAccessible::Button)
            << QString("Load an IR into slot %1").arg(n)
            << QString("Choose a WAV or .Gir file and load it into user slot %1 of the pedal").arg(n);
        QTest::addRow("delete %d", n)
            << QString("user%1Btn2").arg(n) << int(QAccessible::Button) << QString("Clear slot %1").arg(n)
            << QString("Clear the IR stored in user slot %1 of the pedal").arg(n);
        // Before the pedal has reported, a field is named by its row's label.
        QTest::addRow("name field %d", n)
            << QString("user%1Le").arg(n) << int(QAccessible::EditableText) << QString("user%1").arg(n)
            << QString("Name of the IR in slot %1").arg(n);
    }
    QTest::newRow("minimize") << "btnMin" << int(QAccessible::Button) << "Minimize"
                              << "Minimize the editor window";
    QTest::newRow("close") << "btnClose" << int(QAccessible::Button) << "Close"
                           << "Close the editor";
    QTest::newRow("logo") << "label_4" << int(QAccessible::StaticText) << "LP07"
                          << "LP07 logo";
}

void TestKeyboard::accessibleNames()
{
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    MainWindow window;
    auto* widget = window.findChild<QWidget*>(object);
    QVERIFY(widget);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(face);
    QCOMPARE(int(face->role()), role);
    QCOMPARE(face->text(QAccessible::Name), name);
    QCOMPARE(face->text(QAccessible::Description), description);
}

// The firmware window's button: its text changes to "Loading..." and "Error",
// and its name follows it rather than announcing a start no longer on offer.
void TestKeyboard::updateButton()
{
    FirewareUpdate window;
    auto* button = window.findChild<QPushButton*>("btnUpdate");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(face->text(QAccessible::Name), QString("Start Update"));
    QCOMPARE(face->text(QAccessible::Description),
        QString("Send the firmware file LP07.mr from the Fireware folder to the pedal"));
    button->setText("Error");
    QCOMPARE(face->text(QAccessible::Name), QString("Error"));
    QAccessibleInterface* bar
        = QAccessible::queryAccessibleInterface(window.findChild<QWidget*>("proUpdate"));
    QCOMPARE(bar->text(QAccessible::Name), QString("Update progress"));

    // Return presses it, as Space does (no pedal here: only the click is counted).
    QObject::disconnect(button, nullptr, &window, nullptr);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_COMPARE(clicked.count(), 2);
}

void TestKeyboard::tabChain()
{
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The window opens with the focus on the first button but without a frame:
    // it looks as drawn until the keyboard is used.
    QCOMPARE(focusName(), QString("user1Btn1"));
    QVERIFY(!window.findChild<MyButton*>("user1Btn1")->focusFrameShown());

    const QStringList chain { "user1Btn2", "user2Btn1", "user2Btn2", "user3Btn1", "user3Btn2", "btnMin",
        "btnClose", "user1Btn1" };
    for (const QString& next : chain) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), next);
        QVERIFY(window.findChild<MyButton*>(next)->focusFrameShown());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QString("btnClose"));
    // The disabled name fields are skipped; a click does not take the focus.
    window.findChild<MyButton*>("user3Btn2")->click();
    QCOMPARE(focusName(), QString("btnClose"));
}

void TestKeyboard::focusFrameIsVisible()
{
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* button = window.findChild<MyButton*>("user2Btn1");
    const QImage plain = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    const QImage framed = button->grab().toImage();
    // A light frame around the picture, on the dark background.
    int light = 0;
    for (int x = 0; x < framed.width(); ++x) {
        if (qGray(framed.pixel(x, 2)) > 150 && qGray(plain.pixel(x, 2)) < 80)
            ++light;
    }
    QVERIFY2(light >= 5, qPrintable(QString("%1 light pixels on the frame's top edge").arg(light)));
    button->clearFocus();
    QCOMPARE(button->grab().toImage(), plain);
}

void TestKeyboard::keysPress_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
}

void TestKeyboard::keysPress()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, clicks);
    QWidget window;
    auto* button = new MyButton(&window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::qWait(300); // Return presses visibly, as a click of 100 ms
    QCOMPARE(clicked.count(), clicks);
}

void TestKeyboard::ctrlOLoadsIntoSlotInFocus_data()
{
    QTest::addColumn<QStringList>("focused");
    QTest::addColumn<int>("slot");
    QTest::newRow("import button of slot 2") << QStringList { "user2Btn1" } << 2;
    QTest::newRow("delete button of slot 3") << QStringList { "user3Btn2" } << 3;
    QTest::newRow("window button after slot 3") << QStringList { "user3Btn2", "btnMin" } << 3;
    QTest::newRow("no row yet") << QStringList { "btnClose" } << 1;
}

void TestKeyboard::ctrlOLoadsIntoSlotInFocus()
{
    QFETCH(QStringList, focused);
    QFETCH(int, slot);
    QTemporaryDir dir;
    const QString path = dir.path() + "/cab.wav";
    QVERIFY(irfixtures::writeWav(path, 1));

    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    for (const QString& name : focused)
        window.findChild<QWidget*>(name)->setFocus(Qt::TabFocusReason);

    ModalAnswerer::DialogSeen dialog;
    ModalAnswerer::answerFileDialog(&dialog, path);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(dialog.shown);
    QCOMPARE(dialog.title, QString("Select one or more files to open"));
    // The import has started for that slot: its button shows the busy picture
    // and no second run can be started.
    for (int n = 1; n <= Lp07.userSlots; ++n) {
        auto* button = window.findChild<MyButton*>(QString("user%1Btn1").arg(n));
        QCOMPARE(iconImage(button), picture(n == slot ? ":/images/6.png" : ":/images/5.png"));
        QVERIFY(!button->isEnabled());
    }
    QCOMPARE(window.findChild<QLabel*>("proLab")->text(), QString("Waiting..."));

    // Without a pedal the run ends as a lost pedal does, normally without a
    // box; should one come, it is answered so the window can go.
    static BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<MyButton*>("user1Btn1")->isEnabled(), 15000);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
