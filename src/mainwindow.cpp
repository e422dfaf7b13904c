#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "actions/slotchangequeue.h"
#include "common/appfiles.h"
#include "common/logcategories.h"
#include "common/qzkbaselibusb.h"
#include "common/shownname.h"
#include "firewareupdate.h"
#include "noticebox.h"
#include "slotactions.h"
#include "usb/datainfo.h"
#include "usb/irname.h"
#include "usb/pedalsession.h"
#include "usb/pedalwaiter.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"
#include "usb/slot.h"
#include "windowactions.h"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace {
const char* const WaitingStyle = "QLabel { background-color: rgb(255,255,255); color: black; }";
constexpr int NameLimit = 20;
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    // The pictures live in a static library: register them before the form uses them.
    Q_INIT_RESOURCE(Resouese);
    ui->setupUi(this);

    ui->user1->setStyleSheet("color:white");
    ui->label_4->installEventFilter(this);
    ui->label_5->installEventFilter(this);
    ui->label_6->installEventFilter(this);
    m_importSlot = 0;

    QPalette white = ui->user2->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    ui->user2->setPalette(white);
    ui->user3->setPalette(white);

    for (int n = 1; n <= Slot::Count; ++n) {
        QLineEdit* field = nameField(n);
        field->setStyleSheet("QLineEdit { background-color: rgb(35,31,32); color: white; }");
        field->setReadOnly(true);
        field->setEnabled(false);
        field->setFocusPolicy(Qt::NoFocus);
    }
    for (int n = 1; n <= Slot::Count; ++n) {
        for (QPushButton* button : { importButton(n), deleteButton(n) }) {
            button->setAttribute(Qt::WA_TranslucentBackground);
            button->setStyleSheet("border-style: none; color: rgb(255, 255, 255);");
        }
    }
    ui->user1Le->show();
    ui->user2Le->show();
    ui->user3Le->show();
    for (MyButton* button : { ui->btnMin, ui->btnClose }) {
        button->setAttribute(Qt::WA_TranslucentBackground);
        button->setStyleSheet("border-style: none; color: rgb(35,31,32);");
    }
    connect(ui->btnMin, &QPushButton::clicked, this, &MainWindow::onMinimizeClicked);
    connect(ui->btnClose, &QPushButton::clicked, this, &MainWindow::onWindowClose);

    InitUsb();

    for (MyButton* button : { ui->user1Btn1, ui->user2Btn1, ui->user3Btn1 })
        button->SetPic(":/images/6.png", ":/images/5.png");
    for (MyButton* button : { ui->user1Btn2, ui->user2Btn2, ui->user3Btn2 })
        button->SetPic(":/images/8.png", ":/images/7.png");
    ui->btnMin->SetPic(":/images/2.png", ":/images/1.png");
    ui->btnClose->SetPic(":/images/4.png", ":/images/3.png");

    for (int n = 1; n <= Slot::Count; ++n) {
        connect(importButton(n), &QPushButton::clicked, this, &MainWindow::onDownload);
        connect(deleteButton(n), &QPushButton::clicked, this, &MainWindow::onDelete);
    }

    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(open, &QShortcut::activated, this, [this] { importInto(slotInFocus()); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (int n = 1; n <= Slot::Count; ++n) {
            if (now && (now == importButton(n) || now == deleteButton(n)))
                m_focusSlot = n;
        }
    });
    InitSlotActions();
}

// The session releases the worker (joining its threads) before the decoder
// and the link.
MainWindow::~MainWindow()
{
    delete ui;
    ui = nullptr;
    m_writeThread = nullptr;
    m_dataAnalysis = nullptr;
    m_libusb = nullptr;
    delete m_session;
    m_session = nullptr;
}

void MainWindow::InitUsb()
{
    m_session = PedalSession::createApplication().release();
    m_libusb = m_session->link();
    m_writeThread = m_session->applicationWorker();
    m_dataAnalysis = m_session->decoder();
    connect(m_session, &PedalSession::applicationModeWaitEnded, this, &MainWindow::FinishHandOver);
    // Before any clear's own connection: the change that ends on it finds
    // the slot's name up to date.
    connect(m_session, &PedalSession::slotCleared, this, &MainWindow::SlotCleared);

    connect(m_dataAnalysis, &QDataAnalysis::emitDeleteIR, this, &MainWindow::UpdateIR);
    connect(m_dataAnalysis, &QDataAnalysis::emitShowIRFileName, this, &MainWindow::ShowIRFileName);
    connect(m_writeThread, &QZKBaseWriteThread::emitDeviceLostConnect, this, &MainWindow::DeviceLostConnect);
    connect(m_writeThread, &QUsbWriteThread::emitImportIrProgress, this, &MainWindow::ImportIrProgress);
}

void MainWindow::InitSlotActions()
{
    SlotActions::Window hooks;
    hooks.widget = this;
    hooks.rows = ui->centralwidget;
    hooks.slotAt = [this](QPoint pos) { return slotAt(pos); };
    hooks.slotOfFocus = [this] { return slotInFocus(); };
    hooks.menuPlace = [this](int n) { return nameField(n)->mapToGlobal(QPoint(0, nameField(n)->height())); };
    hooks.slotName = [this](int n) { return n >= 1 && n <= Slot::Count ? m_heldNames[n - 1] : QString(); };
    hooks.importRunning = [this] { return m_importRunning; };
    // The name fields take no drops of their own: a file dropped on them goes to their row.
    for (int n = 1; n <= Slot::Count; ++n)
        nameField(n)->setAcceptDrops(false);
    hooks.extendMenu = [this](QMenu& menu, int n) {
        if (m_windowActions)
            m_windowActions->addTo(menu, n);
    };
    m_actions = new SlotActions(hooks, m_session, this);
    connect(m_actions, &SlotActions::loadStarted, this, &MainWindow::SlotLoadStarted);
    connect(m_actions, &SlotActions::loadEnded, this, &MainWindow::SlotLoadEnded);
    connect(m_actions, &SlotActions::idle, this, [this] { setImportButtonsEnabled(true); });
    connect(m_actions, &SlotActions::dropHover, this, &MainWindow::markDropRow);

    WindowActions::Window window;
    window.widget = this;
    window.versionPicture = ui->label_5;
    window.slotOfFocus = hooks.slotOfFocus;
    window.slotName = hooks.slotName;
    m_windowActions = new WindowActions(window, m_actions, m_session, this);
}

int MainWindow::UsbConnect()
{
    return m_session ? m_session->probe() : 0;
}

void MainWindow::EnterAppMode()
{
    if (m_session)
        m_session->openApplicationMode();
    if (m_windowActions)
        m_windowActions->pedalOpened();
}

namespace {

// The session's error as a sentence of the box: "The pedal is in use by another program."
QString sentence(const PedalError& error)
{
    QString text = error.userText();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

// The box for a pedal that could not be opened. "No device detected!" is the
// box start-up shows; a pedal this user may not open, or one another program
// holds, gets the session's words and what to do about it.
QString noDeviceText(const PedalError& error)
{
    if (error.openFailure() == OpenFailure::NoPermission)
        return sentence(error) + QLatin1Char('\n') + AppFiles::accessAdvice(AppFiles::AdviceForm::Sentences);
    if (error.openFailure() == OpenFailure::InterfaceBusy)
        return sentence(error)
            + QStringLiteral("\nClose that program: the editor goes on as soon as the pedal is free.");
    return "No device detected!";
}

} // namespace

int MainWindow::PromptNoDevice()
{
    const PedalError error
        = m_session ? m_session->lastError() : PedalSession::openError(OpenFailure::NoDevice);
    NoticeBox box(QMessageBox::Warning, "Notice", noDeviceText(error), QMessageBox::Ok, this);
    // "No device detected!" also stands for a pedal that was there but did
    // not answer as one: the session's error says which, under the details.
    if (m_session && box.text() == "No device detected!" && error.openFailure() != OpenFailure::NoDevice)
        box.setDetailedText(error.userText());
    if (!m_session) {
        box.exec();
        return PedalSession::NoPedal;
    }
    // A pedal plugged in while the box is open closes it, and start-up goes on
    // as if the pedal had been there from the start.
    PedalWaiter waiter(m_session);
    int found = PedalSession::NoPedal;
    connect(&waiter, &PedalWaiter::pedalFound, &box, [&](int linkResult) {
        found = linkResult;
        box.done(QMessageBox::Ok);
    });
    connect(&waiter, &PedalWaiter::probeFailed, &box, [&](const PedalError& failed) {
        if (failed.openFailure() == OpenFailure::NoPermission
            || failed.openFailure() == OpenFailure::InterfaceBusy)
            box.setText(noDeviceText(failed));
    });
    waiter.start();
    box.exec();
    waiter.stop();
    return found;
}

void MainWindow::EnterFirewareUpdateMode()
{
    auto* fireware = new FirewareUpdate(this);
    m_fireware = fireware;
    connect(fireware, &FirewareUpdate::emitUpdateFinished, this, &MainWindow::TakeOverFromUpdate);
    fireware->usbInit();
    fireware->setWindowTitle("LP07 Fireware Mode");
    fireware->setWindowFlags(
        fireware->windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    fireware->setFixedSize(fireware->size());
    fireware->setWindowIcon(QIcon(":/images/lp07.png"));
    fireware->show();
    hide();
}

QString MainWindow::CropStr(QString text)
{
    if (text.size() > NameLimit)
        return text.left(NameLimit) + "...";
    return text;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        if (startSystemMove())
            return true;
        m_labelDrag = true;
        m_dragOffset = mouse->globalPosition().toPoint() - pos();
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_labelDrag = false;
        return true;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_labelDrag || mouse->buttons() == Qt::NoButton)
            break;
        move(mouse->globalPosition().toPoint() - m_dragOffset);
        return true;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    m_lastPos = event->globalPosition().toPoint();
    m_systemMove = event->button() == Qt::LeftButton && startSystemMove();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_systemMove)
        return;
    const QPoint now = event->globalPosition().toPoint();
    move(x() + (now.x() - m_lastPos.x()), y() + (now.y() - m_lastPos.y()));
    m_lastPos = now;
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(35, 31, 32));
}

void MainWindow::onDownload()
{
    importInto(slotOfSender());
}

void MainWindow::importInto(int number)
{
    const std::optional<Slot> slot = Slot::fromNumber(number);
    if (!slot || m_importRunning || (m_actions && !m_actions->queue()->idle()))
        return;
    const int n = slot->number();

    QSettings settings(AppFiles::settingsFile(), QSettings::IniFormat);
    const QString last = settings.value(AppFiles::LastFilePathKey).toString();
    const QString path
        = QFileDialog::getOpenFileName(this, "Select one or more files to open", last, "Files (*.Wav *.Gir)");
    if (path.isEmpty())
        return;

    settings.setValue(AppFiles::LastFilePathKey, path);
    if (m_actions && !m_actions->beginButtonImport(n, path))
        return;
    // A file the reading refused: nothing was sent. The box comes from the
    // event loop, as the worker's failure report always brought it.
    if (m_actions && !m_actions->buttonImportStarted()) {
        QTimer::singleShot(
            0, this, [this, error = m_actions->buttonImportRefusal()] { showImportFailed(error); });
        return;
    }
    showWaiting();
    QPushButton* button = importButton(n);
    button->setIcon(QIcon(":/images/6.png"));
    button->show();
    m_importSlot = n;

    // The worker reads its slot and path list for the whole run: no second run
    // may start before this one has reported its end.
    m_importRunning = true;
    setImportButtonsEnabled(false);
    // The words read once for the record and the pedal are on their way
    // already: the slot change gave them to the worker's run.
    if (m_actions)
        m_actions->setImportRunning(true);
}

void MainWindow::onDelete()
{
    const std::optional<Slot> slot = Slot::fromNumber(slotOfSender());
    if (!slot)
        return;
    const int n = slot->number();
    // The record's clear around the pedal's: the session's clear action stores
    // the slot in the decoder (SetIndex), sends the delete request and raises
    // emitUpdateIR. A clear the record or the session refuses sends nothing
    // (its notice is shown) and leaves the row as it is.
    if (m_actions ? !m_actions->buttonClear(n) : bool(m_session->clearSlot(n)))
        return;
    showDeleteWaiting(n);
}

// What the user sees while the pedal clears the slot; nothing in between
// gives the event loop a turn, so it shows as the request goes out.
void MainWindow::showDeleteWaiting(int n)
{
    QPushButton* button = deleteButton(n);
    button->setIcon(QIcon(":/images/8.png"));
    button->show();
    showWaiting();
}

void MainWindow::onMinimizeClicked()
{
    setWindowState(Qt::WindowMinimized);
}

void MainWindow::onWindowClose()
{
    QCoreApplication::quit();
}

void MainWindow::PromptDisConnect()
{
    const auto answer = QMessageBox::warning(
        nullptr, "Notice", "The device is disconnected!", QMessageBox::Ok, QMessageBox::NoButton);
    if (answer == QMessageBox::Ok)
        close();
}

void MainWindow::DeviceLostConnect()
{
    m_linkLost = true;
    PromptDisConnect();
    m_writeThread->closeUsbConnect();
}

void MainWindow::ImportIrProgress(int value, QString currPath, int msgType)
{
    Q_UNUSED(value);
    // A load of a drop, the preview or undo: the window's own flow below is
    // the import button's.
    if (m_actions && m_actions->ownsRun()) {
        m_actions->takeReport(msgType);
        return;
    }
    switch (msgType) {
    case ZKBaseWriteThread::MSG_IMPORT_DONE: {
        if (m_actions)
            m_actions->endButtonImport(msgType);
        finishImport();
        ui->proLab->hide();
        QMessageBox box(QMessageBox::Information, "Notice", "import ir success!", QMessageBox::Ok);
        placeNotice(&box);
        const QString baseName = irNameFromPath(currPath);
        if (m_importSlot >= 1 && m_importSlot <= Slot::Count)
            m_heldNames[m_importSlot - 1] = QString::fromUtf8(irNameBytes(baseName, DataInfo::IrNameSize));
        if (box.exec() == QMessageBox::Ok && m_importSlot >= 1 && m_importSlot <= Slot::Count) {
            showSlotName(m_importSlot, baseName);
            QPushButton* button = importButton(m_importSlot);
            button->setIcon(QIcon(":/images/5.png"));
            button->show();
        }
        m_importSlot = 0;
        break;
    }
    case ZKBaseWriteThread::MSG_IMPORT_FAILED: {
        // The slot was not written; the user must not be left with "Waiting...".
        // A run cut off by a lost pedal is covered by the disconnect notice.
        const int n = m_importSlot;
        if (m_actions)
            m_actions->endButtonImport(msgType);
        finishImport();
        ui->proLab->hide();
        showImportFailed();
        if (n >= 1 && n <= Slot::Count) {
            importButton(n)->setIcon(QIcon(":/images/5.png"));
            importButton(n)->show();
        }
        if (m_importSlot == n)
            m_importSlot = 0;
        break;
    }
    case ZKBaseWriteThread::MSG_IMPORT_STOPPED:
        if (m_actions)
            m_actions->endButtonImport(msgType);
        finishImport();
        break;
    default:
        break;
    }
}

void MainWindow::SlotCleared(int index)
{
    if (index >= 1 && index <= Slot::Count)
        m_heldNames[index - 1] = DataInfo::getDefautIRName(index - 1);
}

// The clear's SlotChange has heard the confirmation already: the session's
// connection to the decoder comes before this one.
void MainWindow::UpdateIR(int index)
{
    ui->proLab->hide();
    if (index >= 1 && index <= Slot::Count)
        showSlotName(index, QString("user%1").arg(index));
    QMessageBox box(QMessageBox::Information, "Notice", "reset ir success!", QMessageBox::Ok);
    placeNotice(&box);
    if (box.exec() == QMessageBox::Ok && index >= 1 && index <= Slot::Count) {
        deleteButton(index)->setIcon(QIcon(":/images/7.png"));
        deleteButton(index)->show();
    }
}

void MainWindow::ShowIRFileName()
{
    if (!m_dataAnalysis || !m_dataAnalysis->dataInfo())
        return;
    const DataInfo* info = m_dataAnalysis->dataInfo();
    for (int n = 1; n <= Slot::Count; ++n) {
        const std::string raw = info->irName(Slot::fromNumber(n)->wire());
        if (raw.empty())
            continue;
        m_heldNames[n - 1] = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        showSlotName(n, m_heldNames[n - 1]);
    }
}

// After a finished update the pedal restarts into its application. The main
// window takes over only once it answers in application mode: a window on a
// pedal still in its update mode would send commands to the bootloader.
void MainWindow::TakeOverFromUpdate()
{
    if (m_session)
        m_session->startWaitForApplicationMode(HandOverWaitMs);
}

void MainWindow::FinishHandOver(bool found)
{
    if (found) {
        EnterAppMode();
        // Only a pedal that answers in application mode gets the main window.
        found = m_session->isOpen() && m_session->currentPedal().mode == PedalSession::Mode::Application;
        if (!found)
            m_session->close();
    }
    if (found) {
        show();
        if (m_fireware) {
            m_fireware->hide();
            m_fireware->deleteLater();
        }
        // What the update gave, told without holding up the window.
        const QString version = m_session->currentPedal().appVersion;
        auto* box = new NoticeBox(QMessageBox::Information, "Notice",
            QStringLiteral("Firmware updated: the pedal now reports version %1.")
                .arg(version.isEmpty() ? QStringLiteral("(none)") : version),
            QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Not modal: the window stays usable, closing it ends the program.
        box->setWindowModality(Qt::NonModal);
        box->show();
        return;
    }
    qCWarning(lcUpdate, "hand-over after the update failed: the pedal is not in application mode");
    NoticeBox::warning(m_fireware, "Notice", "The pedal did not restart. Unplug it and plug it in again.");
    // As after a lost pedal: the program ends once the user has read the box.
    if (m_fireware)
        m_fireware->close();
    close();
}

void MainWindow::SlotLoadStarted(int slot)
{
    Q_UNUSED(slot);
    showWaiting();
    setImportButtonsEnabled(false);
}

// These loads are heard through the pedal and seen in the slot's field; only
// a failure gets a box.
void MainWindow::SlotLoadEnded(int slot, const QString& name, bool loaded)
{
    ui->proLab->hide();
    // A clear (its field is set where the pedal confirms it) and a load the
    // record refused (its notice is shown) come without a name.
    if (loaded) {
        if (slot >= 1 && slot <= Slot::Count && !name.isEmpty()) {
            m_heldNames[slot - 1] = name;
            showSlotName(slot, name);
        }
        return;
    }
    if (!loaded)
        showImportFailed();
}

// The worker's reason goes under "Show Details..."; the box keeps its fixed
// text. A run cut off by a lost pedal is covered by the disconnect notice.
void MainWindow::showImportFailed()
{
    showImportFailed(m_writeThread ? m_writeThread->lastError() : PedalError());
}

void MainWindow::showImportFailed(const PedalError& error)
{
    if (m_linkLost || error.kind() == PedalError::Kind::PedalLost || (m_libusb && m_libusb->linkLost()))
        return;
    QMessageBox box(QMessageBox::Warning, "Notice", "import ir failed!", QMessageBox::Ok);
    if (error)
        box.setDetailedText(error.userText());
    placeNotice(&box);
    box.exec();
}

// The rows overlap by a few pixels: a point there belongs to the nearer row.
int MainWindow::slotAt(QPoint pos) const
{
    int best = 0;
    int bestDistance = 0;
    for (int n = 1; n <= Slot::Count; ++n) {
        const QRect row = rowRect(n);
        if (!row.contains(pos))
            continue;
        const int distance = std::abs(row.center().y() - pos.y());
        if (best == 0 || distance < bestDistance) {
            best = n;
            bestDistance = distance;
        }
    }
    return best;
}

QRect MainWindow::rowRect(int slot) const
{
    const QWidget* label = slot == 1 ? ui->user1 : slot == 2 ? ui->user2 : ui->user3;
    return label->geometry()
        .united(nameField(slot)->geometry())
        .united(importButton(slot)->geometry())
        .united(deleteButton(slot)->geometry());
}

// A light frame over the row, drawn above its widgets and blind to the
// pointer, so that the drag's events still reach the rows below it.
void MainWindow::markDropRow(int slot)
{
    if (slot < 1 || slot > Slot::Count) {
        if (m_dropMarker)
            m_dropMarker->hide();
        return;
    }
    if (!m_dropMarker) {
        m_dropMarker = new QFrame(ui->centralwidget);
        m_dropMarker->setObjectName("dropMarker");
        m_dropMarker->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_dropMarker->setStyleSheet(
            "QFrame#dropMarker { border: 2px solid rgb(255,255,255); background: transparent; }");
    }
    m_dropMarker->setGeometry(rowRect(slot).adjusted(-4, -2, 4, 2));
    m_dropMarker->setAccessibleName(QStringLiteral("drop into slot %1").arg(slot));
    m_dropMarker->raise();
    m_dropMarker->show();
}

// A slot button's number is the fifth character of its name: "user2Btn1" is slot 2.
int MainWindow::slotOfSender() const
{
    const QObject* button = sender();
    if (!button)
        return 0;
    const QString name = button->objectName();
    if (name.size() < 5)
        return 0;
    return name.at(4).digitValue();
}

// The slot in focus is the one whose row holds the keyboard focus; with the
// focus elsewhere (the window buttons, or no focus yet) it is the row that
// held it last, slot 1 before any.
int MainWindow::slotInFocus() const
{
    const QWidget* focus = focusWidget();
    for (int n = 1; n <= Slot::Count; ++n) {
        if (focus && (focus == importButton(n) || focus == deleteButton(n)))
            return n;
    }
    return m_focusSlot;
}

// The field shows the name cropped; the tooltip and a screen reader get it whole.
void MainWindow::showSlotName(int slot, const QString& held)
{
    const QString name = shownIrName(held);
    QLineEdit* field = nameField(slot);
    field->setText(CropStr(name));
    field->setToolTip(m_actions ? m_actions->tooltip(slot, name) : name);
    field->setAccessibleName(name);
}

// A frameless window cannot place itself on a Wayland desktop: the compositor
// moves it. Where the platform cannot (no window manager, offscreen), the
// window moves itself.
bool MainWindow::startSystemMove()
{
    QWindow* handle = windowHandle();
    return handle && handle->startSystemMove();
}

QLineEdit* MainWindow::nameField(int slot) const
{
    switch (slot) {
    case 1:
        return ui->user1Le;
    case 2:
        return ui->user2Le;
    default:
        return ui->user3Le;
    }
}

QPushButton* MainWindow::importButton(int slot) const
{
    switch (slot) {
    case 1:
        return ui->user1Btn1;
    case 2:
        return ui->user2Btn1;
    default:
        return ui->user3Btn1;
    }
}

QPushButton* MainWindow::deleteButton(int slot) const
{
    switch (slot) {
    case 1:
        return ui->user1Btn2;
    case 2:
        return ui->user2Btn2;
    default:
        return ui->user3Btn2;
    }
}

void MainWindow::showWaiting()
{
    ui->proLab->setStyleSheet(WaitingStyle);
    ui->proLab->setText("Waiting...");
    ui->proLab->show();
}

void MainWindow::setImportButtonsEnabled(bool enabled)
{
    for (int n = 1; n <= Slot::Count; ++n)
        importButton(n)->setEnabled(enabled);
}

// Notices open with their top-left corner at the middle of the window's width
// and 70 % of its height.
void MainWindow::placeNotice(QWidget* box) const
{
    box->move(x() + width() / 2, int(y() + 0.7 * height()));
}

void MainWindow::finishImport()
{
    m_importRunning = false;
    setImportButtonsEnabled(true);
    // A load asked for meanwhile (the preview's browsing) starts now.
    if (m_actions)
        m_actions->setImportRunning(false);
}
