#pragma once

#include "common/framecodec.h"
#include "common/pedalerror.h"
#include "common/qzkbasewritethread.h"
#include "common/versionanswer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QZKFileCombine;

// One firmware update of a pedal in its update mode: reads LP07.mr, checks the
// product on both sides, sends the start frame, streams every branch in
// numbered 512-byte packets (each acknowledged before the next) and ends with
// the end frame. Progress and failures go out through emitUpdateMsg.
class QZKUpdateWriteThread : public QZKBaseWriteThread {
    Q_OBJECT
public:
    // Message types of emitUpdateMsg.
    enum UpdateMsgType {
        MsgIdentityFailed = 4,
        MsgStartFailed = 5,
        MsgFileError = 6,
        MsgFinished = 10,
        MsgProgress = 11,
        MsgDataFailed = 12,
    };
    // Detail values of MsgFileError.
    enum FileError {
        FileErrorNoPath = 1,
        FileErrorUnreadable = 2,
        FileErrorProduct = 3,
    };

    static constexpr int PacketSize = 512;
    // Bound on every wait for the pedal: identity, start, each data packet and the end frame.
    static constexpr int ReplyTimeoutMs = 5000;
    // The pedal restarts into its application after the end frame; give it time before reporting.
    static constexpr int FinishPauseMs = 3000;
    static constexpr int SendTimeoutMs = 500;

    explicit QZKUpdateWriteThread(QObject* parent = nullptr);
    ~QZKUpdateWriteThread() override;

    void setFilePath(const QString& path);
    QString filePath() const;

    void OnExecute() override;
    bool UpdataData(char* data, unsigned short first, int size, int reserved, char cmd);
    void clearData();

    // Payload byte 0 of the last reply to the start frame.
    unsigned char startStatus() const { return m_startStatus; }
    // Product name of the last identity reply.
    std::string pedalProduct() const;
    // True while branch tags or branch data are held.
    bool holdsBranchData() const;
    // Why the last run failed (no error after a finished one); set before its
    // last message goes out.
    PedalError lastError() const;

signals:
    void emitUpdateMsg(int type, float progress);

protected slots:
    void DealData(std::vector<unsigned char> cmd) override;

private:
    // The message that ends a run; type 0 when a stop request cut it short.
    struct UpdateMsg {
        int type;
        float value;
        PedalError error;
    };
    // The reply the run waits for; only that one may end the wait.
    enum class Awaited { Nothing, Identity, Start, Data, End };

    UpdateMsg runUpdate();
    void expectReply(Awaited what);
    void acceptReply();
    bool loadContainer(QZKFileCombine& reader, const QByteArray& path);
    bool waitForReply(int timeoutMs);
    bool replyPossible();
    bool sendFrame(unsigned char command, const unsigned char* payload, int payloadSize);
    float dataProgress() const;
    UpdateMsg failure(int type, float value, PedalError::Kind kind, const QString& what);

    std::atomic<unsigned char> m_startStatus { 0 };
    mutable std::mutex m_errorMutex;
    PedalError m_lastError;
    mutable std::mutex m_pathMutex;
    QString m_filePath;
    mutable std::mutex m_dataMutex;
    std::unique_ptr<char[]> m_branchData;
    unsigned char m_sumTag[128] = {};
    std::unique_ptr<unsigned char[]> m_branchTags;
    int m_branchCount = 0;
    int m_currentBranch = 0;
    std::uint32_t m_totalPackets = 0;
    std::uint32_t m_sentPackets = 0;
    char m_fileProduct[32] = {};

    // Written by DealData on the receive thread.
    mutable std::mutex m_identityMutex;
    VersionAnswer m_identity;

    // Reply codes DealData matches against, published by the worker before it
    // sends the frame they answer; -1 matches nothing.
    std::atomic<int> m_startReplyCmd { -1 };
    std::atomic<int> m_dataReplyCmd { -1 };
    std::atomic<Awaited> m_awaited { Awaited::Nothing };

    // Transmit buffer for the largest frame: a data packet (packet number and 512 bytes).
    unsigned char m_cmd[FrameCodec::frameSize(2 + PacketSize)] = {};
};
