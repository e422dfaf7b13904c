#pragma once

#include "common/manualresetevent.h"
#include "common/qutilthread.h"

#include <QObject>

#include <atomic>
#include <string>
#include <vector>

class QZKBaseLibusb;
class QZKBaseReceiveThread;

namespace ZKBaseWriteThread {
// Message kinds of the workers' progress reports.
enum MSGType {
    MSG_IMPORT_PROGRESS = 0,
    MSG_IMPORT_STOPPED = 1,
    MSG_IMPORT_DONE = 2,
    MSG_IMPORT_FAILED = 3,
};
}

// Base of the worker threads: holds the link, creates and wires the receive
// thread, routes every received frame to emitAnalysis and to DealData, turns a
// lost link into one emitDeviceLostConnect, and runs OnExecute on a thread.
class QZKBaseWriteThread : public QObject, public QUtilThread {
    Q_OBJECT
public:
    using MSGType = ZKBaseWriteThread::MSGType;
    using enum ZKBaseWriteThread::MSGType;

    explicit QZKBaseWriteThread(QObject* parent = nullptr);
    ~QZKBaseWriteThread() override;

    void setLibusb(QZKBaseLibusb* usb);
    virtual QZKBaseReceiveThread* InitReceiveThread();
    QZKBaseLibusb* libusb() const { return m_libusb; }
    QZKBaseReceiveThread* receiveThread() const { return m_receiveThread; }
    const char* productCode() const { return m_productCode; }

    void startReceiveThread();
    void startThread();
    // Asks the running body to end at its next look at the stop flag: a
    // frame being written goes out whole first.
    void requestStop() { m_stop = true; }

    void OnExecute() override;

public slots:
    int AutoRead(uchar* Data, int TomeOut = 100);
    uchar openUsbConnect(ushort Vid, ushort Pid, ushort ReleaseNum, std::string deviceType);
    bool closeUsbConnect();
    virtual void LostConnection();
    bool usbIsOpen();

signals:
    void emitDeviceLostConnect();
    void emitAnalysis(std::vector<unsigned char> cmd);

protected slots:
    void CMDCallback(std::vector<unsigned char> cmd);
    virtual void DealData(std::vector<unsigned char> cmd);

protected:
    // Frames from several threads never interleave: the link serialises whole
    // writes. False when the frame did not go out (no link, device gone).
    bool SendCmdToUart(unsigned char* buf, int timeout);
    // Ends the worker body and the receive loop and waits for both. A derived
    // worker calls it first in its destructor, before its own members go.
    void shutdownThreads();

    QZKBaseLibusb* m_libusb = nullptr;
    QZKBaseReceiveThread* m_receiveThread = nullptr;
    bool m_ownsReceiveThread = true;
    char* m_productCode = nullptr;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_replyReceived { false };
    ManualResetEvent m_wakeEvent;
};

Q_DECLARE_METATYPE(ZKBaseWriteThread::MSGType)
