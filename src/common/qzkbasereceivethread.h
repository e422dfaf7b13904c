#pragma once

#include "common/manualresetevent.h"
#include "common/qutilthread.h"
#include "common/usbtransfercanceller.h"

#include <QObject>

#include <atomic>
#include <vector>

class QZKBaseLibusb;

// The one reader of an open link: reads transfers, reassembles frames from the
// byte stream and hands each valid frame on through emitCMDCallback.
class QZKBaseReceiveThread : public QObject, public QUtilThread {
    Q_OBJECT
public:
    explicit QZKBaseReceiveThread(QObject* parent = nullptr);
    ~QZKBaseReceiveThread() override;

    void setLibusb(QZKBaseLibusb* usb);
    void startThread();
    void stopThread();

    void OnExecute() override;
    // One read's bytes: byte 0 (the pedal's count byte) is never part of a frame.
    virtual void DealData(unsigned char* data, int length);
    virtual void CMDCallback(std::vector<unsigned char> frame);

    bool isRunning() const { return m_running; }
    const std::vector<unsigned char>& recvBuffer() const { return m_recvBuffer; }
    int scanIndex() const { return iIndex; }

    static constexpr int ReadTimeoutMs = 100;

signals:
    void emitCMDCallback(std::vector<unsigned char> frame);
    void emitLostConnection();

protected:
    std::vector<unsigned char> m_recvBuffer;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_running { false };
    std::atomic<QZKBaseLibusb*> m_libusb { nullptr };
    ManualResetEvent m_exitEvent;
    int iIndex = 0;
    // Ends the loop's waiting read when it is asked to stop.
    UsbTransferCanceller m_readCanceller;

private:
    void endRun();
};
