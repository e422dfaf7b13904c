#include "firewareupdate.h"
#include "ui_firewareupdate.h"

#include "common/appfiles.h"
#include "common/qzkbaselibusb.h"
#include "common/qzkupdatewritethread.h"
#include "noticebox.h"
#include "usb/pedalsession.h"

#include <QApplication>
#include <QCloseEvent>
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
    QString path = AppFiles::firmwareContainer();
    if (path.isEmpty())
        path = AppFiles::firmwareContainerPlaces().constFirst();
    m_writeThread->setFilePath(path);
    m_writeThread->startThread();
    ui->btnUpdate->setText(tr("Loading..."));
    ui->btnUpdate->setEnabled(false);
}

void FirewareUpdate::updateMsg(int errortype, float progress)
{
    ui->proUpdate->setValue(int(progress));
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
        if (errortype == QZKUpdateWriteThread::MsgFileError && AppFiles::firmwareContainer().isEmpty()) {
            QMessageBox box(QMessageBox::Warning, "Notice",
                "Firmware file not found. Looked in:\n" + AppFiles::firmwareContainerPlaces().join('\n'),
                QMessageBox::Ok, this);
            if (const PedalError error = m_writeThread ? m_writeThread->lastError() : PedalError())
                box.setDetailedText(error.userText());
            box.exec();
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
