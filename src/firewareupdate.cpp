#include "firewareupdate.h"
#include "ui_firewareupdate.h"

#include "common/appfiles.h"
#include "common/qzkbaselibusb.h"
#include "common/qzkupdatewritethread.h"
#include "noticebox.h"
#include "usb/pedalsession.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

namespace {
// The pedal restarts into its application after the end frame.
constexpr int HandOverDelayMs = 4000;
} // namespace

FirewareUpdate::FirewareUpdate(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_FirewareUpdate)
{
    ui->setupUi(this);
    m_linkStatus = -1;
    ui->btnUpdate->setText(tr("Start Update"));
    ui->proUpdate->setStyleSheet("QProgressBar { background-color: rgb(255,255,255); color: white;}");
    connect(ui->btnUpdate, &QPushButton::clicked, this, &FirewareUpdate::onUpdate);
    // Beside the button: the container chosen by hand, from the window's own
    // context menu, whenever no run is going.
    auto* choose = new QAction(QStringLiteral("Choose firmware file…"), this);
    connect(choose, &QAction::triggered, this, &FirewareUpdate::chooseContainer);
    addAction(choose);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// The session ends and joins a running update before the link it writes to goes.
FirewareUpdate::~FirewareUpdate()
{
    delete ui;
    ui = nullptr;
    m_writeThread = nullptr;
    m_libusb = nullptr;
    delete m_session;
    m_session = nullptr;
}

int FirewareUpdate::usbInit()
{
    if (m_writeThread)
        return m_linkStatus;
    m_session = PedalSession::createUpdate().release();
    m_libusb = m_session->link();
    m_writeThread = m_session->updateWorker();
    // Connected whatever the link gave, so that a run that cannot succeed
    // still ends on "Error" rather than "Loading..." for ever.
    connect(m_writeThread, &QZKUpdateWriteThread::emitUpdateMsg, this, &FirewareUpdate::updateMsg);

    // In update mode this starts the receive thread; in application mode the
    // link stays open unused, as the run's identity step then fails.
    m_linkStatus = m_session->openUpdateMode();
    if (m_linkStatus == 0) {
        // Called before the window is shown: the box centres itself on the screen.
        NoticeBox::critical(this, "Device disconnected",
            QString::fromUtf8("Device disconnected！Please check the device connection status！"));
        return 0;
    }
    return m_linkStatus;
}

void FirewareUpdate::UpdateFirewareFile()
{
    if (!m_writeThread)
        return;
    // Next to the program first, then the user's data folder; with neither the
    // worker reports the file error and updateMsg names the places.
    QString path = m_chosenContainer.isEmpty() ? AppFiles::firmwareContainer() : m_chosenContainer;
    if (path.isEmpty())
        path = AppFiles::firmwareContainerPlaces().constFirst();
    m_writeThread->setFilePath(path);
    m_running = true;
    m_writeThread->startThread();
    ui->btnUpdate->setText(tr("Loading..."));
    ui->btnUpdate->setEnabled(false);
}

// A container the user picked: a run that failed for want of a file (the
// pedal was never written to) starts again with it.
void FirewareUpdate::chooseContainer()
{
    if (m_running || !m_writeThread)
        return;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Choose the firmware file"),
        QDir::homePath(), QStringLiteral("Firmware (*.mr)"));
    if (path.isEmpty())
        return;
    m_chosenContainer = path;
    ui->proUpdate->setValue(0);
    ui->btnUpdate->setToolTip(QString());
    UpdateFirewareFile();
}

void FirewareUpdate::updateMsg(int errortype, float progress)
{
    ui->proUpdate->setValue(int(progress));
    if (errortype != QZKUpdateWriteThread::MsgProgress)
        m_running = false;
    switch (errortype) {
    case QZKUpdateWriteThread::MsgFinished:
        if (!m_handOverPending) {
            m_handOverPending = true;
            QTimer::singleShot(HandOverDelayMs, this, &FirewareUpdate::handOver);
        }
        break;
    case QZKUpdateWriteThread::MsgIdentityFailed:
    case QZKUpdateWriteThread::MsgStartFailed:
    case QZKUpdateWriteThread::MsgFileError:
    case QZKUpdateWriteThread::MsgDataFailed:
        ui->btnUpdate->setText(tr("Error"));
        // The run's reason, for a look under the pointer; the button keeps its fixed text.
        if (const PedalError error = m_writeThread ? m_writeThread->lastError() : PedalError())
            ui->btnUpdate->setToolTip(error.userText());
        if (errortype == QZKUpdateWriteThread::MsgFileError && m_chosenContainer.isEmpty()
            && AppFiles::firmwareContainer().isEmpty()) {
            QMessageBox box(QMessageBox::Warning, "Notice",
                "Firmware file not found. Looked in:\n" + AppFiles::firmwareContainerPlaces().join('\n'),
                QMessageBox::Ok, this);
            if (const PedalError error = m_writeThread ? m_writeThread->lastError() : PedalError())
                box.setDetailedText(error.userText());
            // Not a dead end: the user may know where the file is.
            QAbstractButton* choose = box.addButton(QStringLiteral("Choose file…"), QMessageBox::ActionRole);
            box.exec();
            if (box.clickedButton() == choose)
                chooseContainer();
        }
        break;
    default:
        break;
    }
}

void FirewareUpdate::onUpdate()
{
    UpdateFirewareFile();
}

void FirewareUpdate::PromptDisConnect()
{
    NoticeBox::warning(this, "Notice", "No device detected!");
}

void FirewareUpdate::DeviceLostConnect()
{
    PromptDisConnect();
    if (m_writeThread)
        m_writeThread->closeUsbConnect();
    QWidget* owner = parentWidget();
    if (owner)
        owner->close();
    deleteLater();
}

// The owner's link claims the same interface, which the kernel refuses while
// this window's handle still holds it: release ours first.
void FirewareUpdate::handOver()
{
    if (m_session)
        m_session->close();
    emit emitUpdateFinished();
}

void FirewareUpdate::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(35, 31, 32, 255));
}

void FirewareUpdate::closeEvent(QCloseEvent* event)
{
    QCoreApplication::quit();
    QMainWindow::closeEvent(event);
}
