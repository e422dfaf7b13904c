#include "common/qzkbasereceivethread.h"

#include "common/framecodec.h"
#include "common/qzkbaselibusb.h"

#include <algorithm>
#include <chrono>
#include <thread>

QZKBaseReceiveThread::QZKBaseReceiveThread(QObject* parent)
    : QObject(parent)
{
}

QZKBaseReceiveThread::~QZKBaseReceiveThread()
{
    m_stop = true;
    m_readCanceller.cancel();
    QUtilThread::stop();
}

void QZKBaseReceiveThread::setLibusb(QZKBaseLibusb* usb)
{
    m_libusb = usb;
}

void QZKBaseReceiveThread::startThread()
{
    m_stop = false;
    m_running = true;
    m_readCanceller.reset();
    QUtilThread::start();
}

void QZKBaseReceiveThread::stopThread()
{
    m_stop = true;
    // From a frame handler on the loop's own thread: the loop ends after this pass.
    if (isOwnThread())
        return;
    // The closing that usually follows waits for the read to give up the
    // link: end it now rather than at its time-out.
    m_readCanceller.cancel();
    if (!isStoped() && m_running) {
        QUtilThread::stop();
        m_exitEvent.wait();
    }
}

void QZKBaseReceiveThread::endRun()
{
    m_exitEvent.set();
    m_stop = false;
    m_running = false;
}

void QZKBaseReceiveThread::OnExecute()
{
    using namespace std::chrono_literals;

    QZKBaseLibusb* usb = m_libusb;
    if (!usb) {
        endRun();
        return;
    }

    // Give an opening on another thread a moment to finish.
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 10 && !usb->isOpen() && !m_stop; ++i)
        std::this_thread::sleep_for(20ms);

    // HID reads take 64 bytes, bulk reads up to 512.
    unsigned char readBuffer[QZKBaseLibusb::BulkPacketSize] = {};
    while (usb->isOpen()) {
        if (m_stop) {
            endRun();
            return;
        }
        std::this_thread::sleep_for(1us);
        const int n = usb->AutoRead(readBuffer, ReadTimeoutMs, &m_readCanceller);
        if (n < 0)
            break;
        if (n == 0)
            continue;
        DealData(readBuffer, n);
    }

    // A stop request that meets a closing link ends quietly: its owner is tearing down anyway.
    const bool stopRequested = m_stop;
    endRun();
    if (!stopRequested)
        emit emitLostConnection();
}

void QZKBaseReceiveThread::DealData(unsigned char* data, int length)
{
    if (data && length > 1) {
        // Byte 0 of every read is not frame data (the pedal's count byte in HID
        // mode); it is not interpreted, so whatever the pedal puts there is
        // harmless. What trails a frame in a transfer is skipped by the scan
        // below. A bulk read also ends in one byte that is not frame data.
        const int end = length > QZKBaseLibusb::HidPacketSize ? length - 1 : length;
        m_recvBuffer.insert(m_recvBuffer.end(), data + 1, data + end);
    }

    for (;;) {
        std::vector<unsigned char>& buf = m_recvBuffer;
        const int size = static_cast<int>(buf.size());
        if (iIndex < 0 || iIndex > size)
            iIndex = 0;

        const auto found = std::find(buf.begin() + iIndex, buf.end(), FrameCodec::Header0);
        if (found == buf.end()) {
            iIndex = 0;
            buf.clear();
            return;
        }
        const int pos = static_cast<int>(found - buf.begin());
        if (pos == size - 1) {
            buf.erase(buf.begin(), buf.begin() + pos);
            iIndex = 0;
            return;
        }
        const FrameCodec::Frame frame = FrameCodec::read(buf.data() + pos, std::size_t(size - pos));
        switch (frame.status) {
        case FrameCodec::Status::NoHeader:
            iIndex = pos + 1;
            continue;
        case FrameCodec::Status::Incomplete:
            // Length field or body not complete yet: wait for the next read.
            iIndex = 0;
            return;
        case FrameCodec::Status::Ok: {
            // Consumers take the frame from index 0; what trails it in the vector is ignored.
            std::vector<unsigned char> bytes(buf.begin() + pos, buf.end());
            buf.erase(buf.begin(), buf.begin() + pos + frame.size);
            iIndex = 0;
            CMDCallback(std::move(bytes));
            break;
        }
        case FrameCodec::Status::BadChecksum:
            // The 0xAA was not a frame start; a real frame may begin inside its bytes.
            buf.erase(buf.begin(), buf.begin() + pos + 1);
            iIndex = 0;
            break;
        }
    }
}

void QZKBaseReceiveThread::CMDCallback(std::vector<unsigned char> frame)
{
    emit emitCMDCallback(frame);
}
