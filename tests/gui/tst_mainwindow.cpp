// The main window's form, pictures, chrome and the reports it shows, without a pedal.
#include "common/qzkbaselibusb.h"
#include "common/qzkbasewritethread.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "mybutton.h"
#include "usb/pedalsession.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QtTest>

#include <fcntl.h>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Compared premultiplied: the icon engine keeps its pixmaps that way.
QImage iconImage(const QAbstractButton* button, int size)
{
    // QImage equality also compares the pixel format, so this helper and picture() convert to the
    // same one before hoverPictures() and deleteConfirmation() compare their results.
    return button->icon().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage picture(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Builds a mouse event from a global position and derives the local one from where the target lies
// now, so it stays right after a drag has moved the window. The event is delivered before the call
// returns, and the caller can check the window's position at once. A move has no button of its
// own, so callers pass Qt::NoButton and name the pressed one in held.
void sendMouse(
    QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(
        type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void windowSizeIsFixed();
    void raiseOrder();
    void pictures_data();
    void pictures();
    void constructorStyles();
    void cropStr_data();
    void cropStr();
    void hoverPictures();
    void unsetPicturesGiveEmptyIcon();
    void backgroundIsDark();
    void dragByPictureLabel();
    void dragByWindowBody();
    void minimize();
    void closeButtonEndsEventLoop();
    void deleteConfirmation_data();
    void deleteConfirmation();
    void importReportsThatShowNothing_data();
    void importReportsThatShowNothing();
    void importFailureIsReported();
    void usbThatCannotStart();
};

// Each row describes one direct child of the central widget, with its geometry in that widget's
// coordinates. The text column has two meanings: a value that starts with ":/" is a picture the
// label must embed, anything else is the literal text. For the button rows it is not used, as
// form() wants buttons to have no text at all.
void TestMainWindow::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("font11");
    QTest::addColumn<QString>("text");

    QTest::newRow("user1Le") << "user1Le"
                             << "QLineEdit" << QRect(100, 210, 271, 26) << true << "";
    QTest::newRow("user1") << "user1"
                           << "QLabel" << QRect(50, 214, 51, 16) << true << "user1";
    QTest::newRow("user2") << "user2"
                           << "QLabel" << QRect(50, 240, 41, 16) << true << "user2";
    QTest::newRow("user2Le") << "user2Le"
                             << "QLineEdit" << QRect(100, 234, 271, 26) << true << "";
    QTest::newRow("user3") << "user3"
                           << "QLabel" << QRect(50, 262, 41, 16) << true << "user3";
    QTest::newRow("user3Le") << "user3Le"
                             << "QLineEdit" << QRect(100, 258, 271, 26) << true << "";
    QTest::newRow("user1Btn1") << "user1Btn1"
                               << "MyButton" << QRect(326, 210, 26, 26) << false << "";
    QTest::newRow("user1Btn2") << "user1Btn2"
                               << "MyButton" << QRect(350, 210, 26, 26) << false << "";
    QTest::newRow("user2Btn1") << "user2Btn1"
                               << "MyButton" << QRect(326, 235, 26, 26) << false << "";
    QTest::newRow("user2Btn2") << "user2Btn2"
                               << "MyButton" << QRect(350, 235, 26, 26) << false << "";
    QTest::newRow("user3Btn1") << "user3Btn1"
                               << "MyButton" << QRect(326, 260, 26, 26) << false << "";
    QTest::newRow("user3Btn2") << "user3Btn2"
                               << "MyButton" << QRect(350, 260, 26, 26) << false << "";
    QTest::newRow("label_5") << "label_5"
                             << "QLabel" << QRect(140, 350, 173, 37) << false << ":/images/version.png";
    QTest::newRow("label_4") << "label_4"
                             << "QLabel" << QRect(110, 30, 211, 151) << false << ":/images/logo.png";
    QTest::newRow("proLab") << "proLab"
                            << "QLabel" << QRect(170, 300, 81, 21) << true << "";
    QTest::newRow("btnMin") << "btnMin"
                            << "MyButton" << QRect(380, 0, 31, 31) << false << "";
    QTest::newRow("btnClose") << "btnClose"
                              << "MyButton" << QRect(410, 0, 31, 31) << false << "";
    QTest::newRow("label_6") << "label_6"
                             << "QLabel" << QRect(350, 430, 61, 33) << false << ":/images/V100.png";
}

// Runs once per row with a new window, so the values checked are those right after construction,
// before any report has changed a field.
void TestMainWindow::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(bool, font11);
    QFETCH(QString, text);

    MainWindow window;
    QWidget* central = window.centralWidget();
    QVERIFY(central);
    QCOMPARE(central->objectName(), QString("centralwidget"));
    // Only direct children are searched, as the geometry column holds positions relative to the
    // central widget; a widget nested deeper would report its position relative to another parent.
    auto* widget = central->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(widget);
    // The class name must match exactly. A plain QPushButton in place of a MyButton would pass a
    // cast but fails here.
    QCOMPARE(widget->metaObject()->className(), className.toLatin1());
    QCOMPARE(widget->geometry(), geometry);
    if (font11)
        QCOMPARE(widget->font().pointSize(), 11);

    // The casts choose what the text column is compared with. The class name has been checked
    // above, so a row cannot slip into the wrong branch unnoticed.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (text.startsWith(":/")) {
            // A rich-text paragraph that holds only the picture.
            QVERIFY(Qt::mightBeRichText(label->text()));
            // The match ends at the closing quote of src, so attributes after it, such as a width,
            // do not matter, while a longer path that merely begins the same way fails.
            QVERIFY(label->text().contains(QString("<img src=\"%1\"").arg(text)));
        } else {
            QCOMPARE(label->text(), text);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(edit->text(), text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QVERIFY(button->text().isEmpty());
        QVERIFY(!button->icon().isNull());
    }
}

void TestMainWindow::windowSizeIsFixed()
{
    MainWindow window;
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.size(), QSize(447, 526));
    QCOMPARE(window.minimumSize(), QSize(447, 526));
    QCOMPARE(window.maximumSize(), QSize(447, 526));
    QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(window.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // Minimum and maximum are equal, so Qt clamps the request for 600 x 700 back to 447 x 526.
    window.resize(600, 700);
    QCOMPARE(window.size(), QSize(447, 526));
    // QMainWindow creates an empty menu bar or status bar when asked for one it does not have, so
    // a non-null result proves little. The object names show that these are the bars set up with
    // the window.
    QVERIFY(window.menuBar());
    QCOMPARE(window.menuBar()->objectName(), QString("menubar"));
    QVERIFY(window.menuBar()->actions().isEmpty());
    QCOMPARE(window.statusBar()->objectName(), QString("statusbar"));
}

// Later widgets lie on top: the slot buttons cover the right ends of the name fields.
void TestMainWindow::raiseOrder()
{
    // Qt keeps child widgets in stacking order, the lowest first, and raise() moves a child to the
    // end. The list of names is therefore the z-order, and a new widget in the form has to be
    // added to it at the right place.
    MainWindow window;
    QStringList order;
    for (QObject* child : window.centralWidget()->children())
        if (child->isWidgetType())
            order << child->objectName();
    const QStringList expected { "label_6", "label_4", "user3Le", "user2Le", "user1Le", "user1", "user2",
        "user3", "user1Btn1", "user1Btn2", "user2Btn1", "user2Btn2", "user3Btn1", "user3Btn2", "label_5",
        "proLab", "btnMin", "btnClose" };
    QCOMPARE(order, expected);

    // childAt() passes over hidden widgets, so the window has to be on screen before the lookups
    // below.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* central = window.centralWidget();
    // The point (340, 220) lies in user1Le, which spans x 100 to 370, and also in user1Btn1, which
    // spans x 326 to 351. The button is returned only because it is stacked higher. The next point
    // makes the same check for user3Le and user3Btn2.
    QCOMPARE(central->childAt(340, 220)->objectName(), QString("user1Btn1"));
    QCOMPARE(central->childAt(365, 270)->objectName(), QString("user3Btn2"));
}

// The sizes 22 and 9 are also the ones hoverPictures() asks the icons for, so there the pictures
// are compared pixel by pixel without scaling. A picture of another size needs both tables
// changed.
void TestMainWindow::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const char* name : { "1", "2", "3", "4" })
        QTest::newRow(name) << QString(":/images/%1.png").arg(name) << QSize(22, 22);
    for (const char* name : { "5", "6", "7", "8" })
        QTest::newRow(name) << QString(":/images/%1.png").arg(name) << QSize(9, 9);
    QTest::newRow("logo") << ":/images/logo.png" << QSize(288, 120);
    QTest::newRow("version") << ":/images/version.png" << QSize(173, 37);
    QTest::newRow("V100") << ":/images/V100.png" << QSize(61, 33);
    QTest::newRow("lp07") << ":/images/lp07.png" << QSize(64, 64);
}

void TestMainWindow::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    MainWindow window; // registers the bundle
    QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    // An indexed image with transparent palette entries also reports an alpha channel, so the
    // depth is checked too: such an image has 8 bits per pixel, not 32.
    QCOMPARE(image.depth(), 32);
}

// Checks the look that exists right after construction, with no form data involved. Style sheets
// are compared as whole strings, so even a changed space in one of them fails here.
void TestMainWindow::constructorStyles()
{
    MainWindow window;
    auto* user1 = window.findChild<QLabel*>("user1");
    QCOMPARE(user1->styleSheet(), QString("color:white"));
    for (const char* name : { "user2", "user3" }) {
        auto* label = window.findChild<QLabel*>(name);
        QVERIFY(label->styleSheet().isEmpty());
        // These two labels get their white from the palette, while user1 gets it from a style
        // sheet. Both ways are pinned, as a style sheet would override a palette colour set later.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
    for (const char* name : { "user1Le", "user2Le", "user3Le" }) {
        auto* field = window.findChild<QLineEdit*>(name);
        QCOMPARE(
            field->styleSheet(), QString("QLineEdit { background-color: rgb(35,31,32); color: white; }"));
        // The name fields only display: they refuse typing, are disabled and cannot take the
        // keyboard focus. Names reach them through setText() alone.
        QVERIFY(field->isReadOnly());
        QVERIFY(!field->isEnabled());
        QCOMPARE(field->focusPolicy(), Qt::NoFocus);
    }
    for (const char* name :
        { "user1Btn1", "user1Btn2", "user2Btn1", "user2Btn2", "user3Btn1", "user3Btn2" }) {
        auto* button = window.findChild<MyButton*>(name);
        QVERIFY(button->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(button->styleSheet(), QString("border-style: none; color: rgb(255, 255, 255);"));
    }
    for (const char* name : { "btnMin", "btnClose" }) {
        auto* button = window.findChild<MyButton*>(name);
        QVERIFY(button->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(button->styleSheet(), QString("border-style: none; color: rgb(35,31,32);"));
    }
    QVERIFY(window.findChild<QLabel*>("proLab")->text().isEmpty());
}

// The rule behind the rows: up to 20 characters are shown unchanged, and a longer name keeps its
// first 20 and gets three dots. The result can thus be 23 long, and a name of 21 characters grows
// by two when cropped.
void TestMainWindow::cropStr_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("20 characters") << "abcdefghijklmnopqrst"
                                   << "abcdefghijklmnopqrst";
    QTest::newRow("21 characters") << "abcdefghijklmnopqrstu"
                                   << "abcdefghijklmnopqrst...";
    // The 20th character is the space after "4x12"; it is kept, so the dots follow a blank and
    // nothing is trimmed.
    QTest::newRow("24 characters") << "Plexi Stack 68 4x12 SM57"
                                   << "Plexi Stack 68 4x12 ...";
    // Counted in UTF-16 code units, as the field stores them.
    QTest::newRow("non-latin") << QString::fromUtf8("ÄÖÜäöüßéèêëçñåøæœ€£¥©")
                               << QString::fromUtf8("ÄÖÜäöüßéèêëçñåøæœ€£¥...");
}

// CropStr is static, so no window is needed. The pedal tests check the same rule through the
// fields, where the tooltip still holds the full name.
void TestMainWindow::cropStr()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(MainWindow::CropStr(name), shown);
}

// Checks the full cycle for each button: normal picture, hover picture on enter, normal picture
// again on leave. The first comparison matters, as it shows that the normal picture is there
// before any event has arrived.
void TestMainWindow::hoverPictures()
{
    MainWindow window;
    struct Case {
        const char* button;
        const char* hover;
        const char* normal;
        int size;
    };
    const Case cases[] = {
        { "user2Btn1", ":/images/6.png", ":/images/5.png", 9 },
        { "user3Btn2", ":/images/8.png", ":/images/7.png", 9 },
        { "btnMin", ":/images/2.png", ":/images/1.png", 22 },
        { "btnClose", ":/images/4.png", ":/images/3.png", 22 },
    };
    for (const Case& c : cases) {
        auto* button = window.findChild<MyButton*>(c.button);
        QCOMPARE(iconImage(button, c.size), picture(c.normal));
        // The events are sent directly and not made by moving the pointer, so the result does not
        // depend on where the real cursor is or on whether the window is shown.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(button, &enter);
        QCOMPARE(iconImage(button, c.size), picture(c.hover));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QCOMPARE(iconImage(button, c.size), picture(c.normal));
    }
}

void TestMainWindow::unsetPicturesGiveEmptyIcon()
{
    MyButton button;
    // The button starts with an icon so that the enter event has something to clear; with none,
    // the null checks below would pass even if the event did nothing.
    button.setIcon(QIcon(":/images/5.png"));
    button.SetPic(QString(), QString());
    QVERIFY(!button.icon().isNull()); // SetPic alone changes nothing
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&button, &enter);
    QVERIFY(button.icon().isNull());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    QVERIFY(button.icon().isNull());
}

void TestMainWindow::backgroundIsDark()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.grab().toImage();
    // Three points that none of the widgets in form_data() covers: two lie left of x = 50, where
    // the first label begins, and the third is right of the slot buttons and far below the title
    // buttons.
    for (QPoint p : { QPoint(5, 100), QPoint(20, 500), QPoint(420, 300) })
        QCOMPARE(QColor(image.pixel(p)), QColor(35, 31, 32));
}

void TestMainWindow::dragByPictureLabel()
{
    MainWindow window;
    window.move(100, 100);
    auto* logo = window.findChild<QLabel*>("label_4");
    auto* corner = window.findChild<QLabel*>("label_6");
    // The position is read back and not taken to be (100, 100), so the later checks hold even if
    // the platform places the window elsewhere.
    const QPoint start = window.pos();

    // Another button than the left one does not start a drag.
    sendMouse(logo, QEvent::MouseButtonPress, QPoint(300, 200), Qt::RightButton, Qt::RightButton);
    sendMouse(logo, QEvent::MouseMove, QPoint(340, 230), Qt::NoButton, Qt::RightButton);
    QCOMPARE(window.pos(), start);
    sendMouse(logo, QEvent::MouseButtonRelease, QPoint(340, 230), Qt::RightButton, Qt::NoButton);

    sendMouse(logo, QEvent::MouseButtonPress, QPoint(300, 200), Qt::LeftButton, Qt::LeftButton);
    // From the press at (300, 200) to (330, 250) is 30 right and 50 down, and the window must move
    // by just that much.
    sendMouse(logo, QEvent::MouseMove, QPoint(330, 250), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(30, 50));
    // The three labels share one drag.
    sendMouse(corner, QEvent::MouseMove, QPoint(310, 210), Qt::NoButton, Qt::LeftButton);
    // The distance is still taken from the press on the other label: (310, 210) minus (300, 200)
    // gives (10, 10). Were it added to the position after the last move, the window would stand at
    // start + (40, 60).
    QCOMPARE(window.pos(), start + QPoint(10, 10));
    // Releasing any button ends it.
    sendMouse(corner, QEvent::MouseButtonRelease, QPoint(310, 210), Qt::MiddleButton, Qt::LeftButton);
    // If the drag were still on, this move would put the window at start + (100, 200). The left
    // button is reported as held all along, so it is the release event that ends the drag, not the
    // button state.
    sendMouse(logo, QEvent::MouseMove, QPoint(400, 400), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(10, 10));
}

// The window's own area accepts the right button, unlike the picture labels in
// dragByPictureLabel().
void TestMainWindow::dragByWindowBody()
{
    MainWindow window;
    window.move(50, 60);
    const QPoint start = window.pos();
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(200, 200), Qt::RightButton, Qt::RightButton);
    sendMouse(&window, QEvent::MouseMove, QPoint(205, 190), Qt::NoButton, Qt::RightButton);
    sendMouse(&window, QEvent::MouseMove, QPoint(215, 195), Qt::NoButton, Qt::RightButton);
    // The last move counts from the press: 215 - 200 = 15 and 195 - 200 = -5. Adding the first
    // move's (5, -10) to that would give (20, -15), so two moves are needed to tell the two ways
    // apart.
    QCOMPARE(window.pos(), start + QPoint(15, -5));
}

void TestMainWindow::minimize()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<MyButton*>("btnMin")->click();
    // The state is compared as a whole, so an extra flag such as maximized would fail too.
    QCOMPARE(window.windowState(), Qt::WindowMinimized);
}

void TestMainWindow::closeButtonEndsEventLoop()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A zero timer fires only once the event loop runs, so the click happens inside exec(). A
    // click made before it would have no loop to end.
    QTimer::singleShot(0, &window, [&window] { window.findChild<MyButton*>("btnClose")->click(); });
    // A way out if the button fails to end the loop: exec() then returns 99 after ten seconds and
    // the comparison fails, where the test would otherwise hang.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    // Nothing is asked.
    QVERIFY(!QApplication::activeModalWidget());
}

// The second row shows that a number without a slot still brings the notice and hides the progress
// label, but changes no field.
void TestMainWindow::deleteConfirmation_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("slot 2") << 2;
    QTest::newRow("no such slot") << 7;
}

void TestMainWindow::deleteConfirmation()
{
    QFETCH(int, index);
    MainWindow window;
    window.move(40, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The pattern takes user1Le to user3Le and leaves out the labels, whose names lack the "Le".
    // The common text "before" makes an unwanted change to another field visible.
    const auto fields = window.findChildren<QLineEdit*>(QRegularExpression("^user\\dLe$"));
    for (QLineEdit* field : fields)
        field->setText("before");
    auto* progress = window.findChild<QLabel*>("proLab");
    progress->setText("Waiting...");
    progress->show();
    auto* button = window.findChild<MyButton*>("user2Btn2");
    // Starts with the hover picture, as if the pointer were on the button, so that a return to the
    // normal picture can be seen.
    button->setIcon(QIcon(":/images/8.png"));

    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    // The answerer is armed first because the box is modal: the slot does not return until the box
    // is closed. Sender and window share a thread, so the call is direct, and box is filled in
    // when it comes back. The slot is looked up by name and argument types, and a mismatch makes
    // invokeMethod() return false.
    QVERIFY(QMetaObject::invokeMethod(&window, "UpdateIR", Q_ARG(int, index)));
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, QString("reset ir success!"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, 1);
    // With the window at (40, 30) and 447 x 526 in size, x is 40 + 223 = 263 and y is 30 + 368.2,
    // cut to 398. Both divisions round down, so the test has to compute them in the same way.
    QCOMPARE(box.pos, QPoint(window.x() + window.width() / 2, int(window.y() + 0.7 * window.height())));
    QVERIFY(progress->isHidden());

    auto* second = window.findChild<QLineEdit*>("user2Le");
    // A cleared slot shows its label's text, "user2", in place of a name, and the tooltip follows.
    if (index == 2) {
        QCOMPARE(second->text(), QString("user2"));
        QCOMPARE(second->toolTip(), QString("user2"));
        QCOMPARE(iconImage(button, 9), picture(":/images/7.png"));
    } else {
        QCOMPARE(second->text(), QString("before"));
        QCOMPARE(iconImage(button, 9), picture(":/images/8.png"));
    }
    QCOMPARE(window.findChild<QLineEdit*>("user1Le")->text(), QString("before"));
}

// Kinds are passed as int because the slot takes an int, which also allows a value that matches no
// known message.
void TestMainWindow::importReportsThatShowNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("progress") << int(ZKBaseWriteThread::MSG_IMPORT_PROGRESS);
    QTest::newRow("stopped") << int(ZKBaseWriteThread::MSG_IMPORT_STOPPED);
    QTest::newRow("unknown kind") << 42;
}

void TestMainWindow::importReportsThatShowNothing()
{
    QFETCH(int, kind);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* progress = window.findChild<QLabel*>("proLab");
    progress->setText("Waiting...");
    // The percentage and path are filled in on purpose: a handler that used either of them for
    // these kinds would change the label or a name field.
    QVERIFY(QMetaObject::invokeMethod(
        &window, "ImportIrProgress", Q_ARG(int, 50), Q_ARG(QString, "/x/y.wav"), Q_ARG(int, kind)));
    // Gives a box opened through the event loop time to appear; without the wait its absence would
    // prove nothing.
    QTest::qWait(100);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->text(), QString("Waiting..."));
    for (const char* name : { "user1Le", "user2Le", "user3Le" })
        QVERIFY(window.findChild<QLineEdit*>(name)->text().isEmpty());
}

// A failed run must not leave "Waiting..." on screen as if the slot were being written.
void TestMainWindow::importFailureIsReported()
{
    MainWindow window;
    window.move(10, 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* progress = window.findChild<QLabel*>("proLab");
    progress->setText("Waiting...");
    progress->show();

    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    // The path is empty here, so the notice has to do without a file name.
    QVERIFY(QMetaObject::invokeMethod(&window, "ImportIrProgress", Q_ARG(int, 30), Q_ARG(QString, QString()),
        Q_ARG(int, int(ZKBaseWriteThread::MSG_IMPORT_FAILED))));
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, QString("import ir failed!"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.pos, QPoint(window.x() + window.width() / 2, int(window.y() + 0.7 * window.height())));
    QVERIFY(progress->isHidden());
    // The fields were empty before the report, and a failed import must not put a name into any of
    // them.
    for (const char* name : { "user1Le", "user2Le", "user3Le" })
        QVERIFY(window.findChild<QLineEdit*>(name)->text().isEmpty());
}

// libusb cannot start when no file descriptor is left: the window's start-up
// takes the no-device path (its box, then the end) instead of listing devices
// on a context that never started.
void TestMainWindow::usbThatCannotStart()
{
#ifndef Q_OS_UNIX
    QSKIP("the program is kept short of file descriptors with a POSIX limit");
#else
    rlimit saved {};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    // The limit is the lowest free descriptor, so that the next open fails.
    const int lowestFree = fcntl(0, F_DUPFD, 0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
    auto window = std::make_unique<MainWindow>();
    QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
    if (!window->session() || !window->session()->link() || window->session()->link()->usbReady())
        QSKIP("libusb started without a free file descriptor");

    QCOMPARE(window->UsbConnect(), 0);
    BoxSeen box;
    ModalAnswerer::acceptBox(&box);
    QCOMPARE(window->PromptNoDevice(), 0);
    QVERIFY(box.shown);
    QCOMPARE(box.title, QString("Notice"));
    QCOMPARE(box.text, QString("No device detected!"));
    QVERIFY(!window->session()->isOpen());
#endif
}

// Supplies main() with a QApplication and runs the class. The .moc include below is needed because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
