/*
 * Ties a worker thread to one USB link and to the receive thread that reads it. setLibusb() has to
 * come first: before it, opening returns 0 and startReceiveThread() does nothing. Incoming frames
 * then reach CMDCallback() on the receive thread, while a lost link is handled on the thread this
 * object lives in.
 */
#include "common/qzkbasewritethread.h"

#include "common/qzkbaselibusb.h"
#include "common/qzkbasereceivethread.h"

#include <QMetaType>

#include <cstdlib>
#include <cstring>

QZKBaseWriteThread::QZKBaseWriteThread(QObject* parent)
    : QObject(parent)
{
    // Both travel through queued signals from the native threads to the GUI thread.
    qRegisterMetaType<std::vector<unsigned char>>("std::vector<unsigned char>");
    qRegisterMetaType<ZKBaseWriteThread::MSGType>("ZKBaseWriteThread::MSGType");
    m_wakeEvent.reset();
}

QZKBaseWriteThread::~QZKBaseWriteThread()
{
    // Both threads must end before the members go, since the receive thread calls straight into
    // this object.
    shutdownThreads();
    if (m_ownsReceiveThread)
        delete m_receiveThread;
    m_receiveThread = nullptr;
    std::free(m_productCode);
    m_productCode = nullptr;
}

void QZKBaseWriteThread::shutdownThreads()
{
    m_stop = true;
    QUtilThread::stop();
    if (m_receiveThread)
        m_receiveThread->stopThread();
}

void QZKBaseWriteThread::setLibusb(QZKBaseLibusb* usb)
{
    // Deleting the old receive thread also ends its loop, so it cannot read through the replaced
    // link.
    if (m_receiveThread && m_ownsReceiveThread)
        delete m_receiveThread;
    m_receiveThread = nullptr;

    m_libusb = usb;
    m_ownsReceiveThread = true;
    m_receiveThread = InitReceiveThread();
    if (!m_receiveThread)
        return;
    m_receiveThread->setLibusb(m_libusb);
    // Frames are handled on the receive thread itself, so a waiting worker wakes without the event loop.
    connect(m_receiveThread, &QZKBaseReceiveThread::emitCMDCallback, this, &QZKBaseWriteThread::CMDCallback,
        Qt::DirectConnection);
    // Emitted from the receive thread, so it is queued and needs an event loop on this object's
    // thread.
    connect(m_receiveThread, &QZKBaseReceiveThread::emitLostConnection, this,
        &QZKBaseWriteThread::LostConnection, Qt::AutoConnection);
}

QZKBaseReceiveThread* QZKBaseWriteThread::InitReceiveThread()
{
    return new QZKBaseReceiveThread(nullptr);
}

void QZKBaseWriteThread::startReceiveThread()
{
    if (m_receiveThread)
        m_receiveThread->startThread();
}

void QZKBaseWriteThread::startThread()
{
    // Cleared before the start, or an earlier stop request would still stand for the new run.
    m_stop = false;
    m_running = true;
    QUtilThread::start();
}

void QZKBaseWriteThread::OnExecute() { }

int QZKBaseWriteThread::AutoRead(uchar* Data, int TomeOut)
{
    return m_libusb ? m_libusb->AutoRead(Data, TomeOut) : 0;
}

uchar QZKBaseWriteThread::openUsbConnect(ushort Vid, ushort Pid, ushort ReleaseNum, std::string deviceType)
{
    std::free(m_productCode);
    // One byte more for the terminator: a code of 4 characters takes 5.
    m_productCode = static_cast<char*>(std::malloc(deviceType.size() + 1));
    if (m_productCode)
        std::memcpy(m_productCode, deviceType.c_str(), deviceType.size() + 1);
    if (!m_libusb)
        return 0;
    return static_cast<uchar>(m_libusb->Open(Vid, Pid, ReleaseNum, m_productCode, true));
}

bool QZKBaseWriteThread::closeUsbConnect()
{
    // Stopping first cancels the pending read, whose shared hold on the link would keep Close()
    // waiting.
    if (m_receiveThread)
        m_receiveThread->stopThread();
    if (m_libusb)
        m_libusb->Close();
    return true;
}

void QZKBaseWriteThread::LostConnection()
{
    // Cleared before the event is set, so a woken waiter cannot take an old reply for success.
    m_replyReceived = false;
    m_wakeEvent.set();
    if (m_libusb)
        m_libusb->Close();
    emit emitDeviceLostConnect();
}

bool QZKBaseWriteThread::usbIsOpen()
{
    return m_libusb && m_libusb->isOpen();
}

void QZKBaseWriteThread::CMDCallback(std::vector<unsigned char> cmd)
{
    // Runs on the receive thread: a slow DealData() delays the next read.
    emit emitAnalysis(cmd);
    DealData(cmd);
}

void QZKBaseWriteThread::DealData(std::vector<unsigned char> cmd)
{
    (void)cmd;
}

bool QZKBaseWriteThread::SendCmdToUart(unsigned char* buf, int timeout)
{
    return m_libusb && m_libusb->SendCmdToUart(buf, timeout);
}
