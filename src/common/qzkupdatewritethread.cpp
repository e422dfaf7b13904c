#include "common/qzkupdatewritethread.h"

#include "common/framecodec.h"
#include "common/logcategories.h"
#include "common/pedalprotocol.h"
#include "common/qzkbaselibusb.h"
#include "common/qzkbasereceivethread.h"
#include "common/qzkfilecombine.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr unsigned char IdentityRequestCmd = PedalProtocol::CmdVersionRequest;
constexpr unsigned char IdentityReplyCmd = PedalProtocol::CmdVersionAnswer;
constexpr unsigned char EndCmd = PedalProtocol::CmdUpdateEnd;
// Between looks at the stop flag and the link while a wait has not been woken.
constexpr int WaitSliceMs = 5;

std::uint32_t u32At(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

} // namespace

QZKUpdateWriteThread::QZKUpdateWriteThread(QObject* parent)
    : QZKBaseWriteThread(parent)
    , m_filePath(QStringLiteral(".\\Firmware\\"))
{
}

QZKUpdateWriteThread::~QZKUpdateWriteThread()
{
    // The run and DealData use members of this class, which die before the
    // base's destructor would stop them: end both here first.
    shutdownThreads();
    clearData();
}

void QZKUpdateWriteThread::setFilePath(const QString& path)
{
    std::lock_guard lock(m_pathMutex);
    m_filePath = path;
}

QString QZKUpdateWriteThread::filePath() const
{
    std::lock_guard lock(m_pathMutex);
    return m_filePath;
}

std::string QZKUpdateWriteThread::pedalProduct() const
{
    std::lock_guard lock(m_identityMutex);
    return m_identity.productText();
}

bool QZKUpdateWriteThread::holdsBranchData() const
{
    std::lock_guard lock(m_dataMutex);
    return m_branchTags || m_branchData;
}

void QZKUpdateWriteThread::clearData()
{
    std::lock_guard lock(m_dataMutex);
    m_branchTags.reset();
    m_branchData.reset();
}

PedalError QZKUpdateWriteThread::lastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

// A failed run's message, with the error that says what went wrong. A link
// that was lost meanwhile is the reason, whatever step noticed it.
QZKUpdateWriteThread::UpdateMsg QZKUpdateWriteThread::failure(
    int type, float value, PedalError::Kind kind, const QString& what)
{
    if (kind == PedalError::Kind::NoAcknowledge && m_libusb && m_libusb->linkLost())
        return { type, value,
            PedalError(PedalError::Kind::PedalLost,
                QStringLiteral("the pedal was lost during the update (at %1 %)").arg(int(value))) };
    return { type, value, PedalError(kind, what) };
}

void QZKUpdateWriteThread::OnExecute()
{
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError = PedalError();
    }
    const UpdateMsg last = runUpdate();
    if (last.error)
        qCWarning(lcUpdate, "%s", qPrintable(last.error.logLine()));
    {
        std::lock_guard lock(m_errorMutex);
        m_lastError = last.error;
    }
    // Released after every run, failed or not: a container can be large. The
    // last message goes out after that, so that it marks the end of the run.
    clearData();
    m_awaited = Awaited::Nothing;
    m_dataReplyCmd = -1;
    m_startReplyCmd = -1;
    m_running = false;
    if (last.type != 0)
        emit emitUpdateMsg(last.type, last.value);
}

QZKUpdateWriteThread::UpdateMsg QZKUpdateWriteThread::runUpdate()
{
    emit emitUpdateMsg(MsgProgress, 0);
    QZKFileCombine reader;

    const QString name = filePath();
    const QByteArray path = name.toUtf8();
    if (path.isEmpty())
        return failure(MsgFileError, float(FileErrorNoPath), PedalError::Kind::FileRefused,
            QStringLiteral("no firmware container given"));
    if (!loadContainer(reader, path)) {
        if (!QFileInfo(name).isFile())
            return failure(MsgFileError, float(FileErrorUnreadable), PedalError::Kind::FileRefused,
                QStringLiteral("no firmware container at %1").arg(name));
        QString why = QString::fromStdString(reader.problemText());
        return failure(MsgFileError, float(FileErrorUnreadable), PedalError::Kind::FileRefused,
            QStringLiteral("%1 is not a firmware container the pedal can take%2")
                .arg(name, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    }

    emit emitUpdateMsg(MsgProgress, 2);
    std::memcpy(m_fileProduct, m_sumTag + QZKFileCombine::SumProductOffset, sizeof m_fileProduct);
    if (!m_productCode || VersionAnswer::fieldText(m_fileProduct, sizeof m_fileProduct) != m_productCode)
        return failure(MsgFileError, float(FileErrorProduct), PedalError::Kind::FileRefused,
            QStringLiteral("%1 is firmware for another product").arg(name));

    // Identity.
    const unsigned char zero = 0x00;
    expectReply(Awaited::Identity);
    sendFrame(IdentityRequestCmd, &zero, 1);
    if (!waitForReply(ReplyTimeoutMs))
        return failure(MsgIdentityFailed, 4, PedalError::Kind::NoAcknowledge,
            QStringLiteral("the pedal did not confirm its identity"));

    // Start.
    emit emitUpdateMsg(MsgProgress, 5);
    m_startReplyCmd = m_sumTag[QZKFileCombine::SumStartReplyOffset];
    expectReply(Awaited::Start);
    sendFrame(m_sumTag[QZKFileCombine::SumStartCmdOffset], m_sumTag + QZKFileCombine::SumStartParamOffset, 4);
    if (!waitForReply(ReplyTimeoutMs))
        return failure(MsgStartFailed, 9, PedalError::Kind::NoAcknowledge,
            QStringLiteral("the pedal did not accept the start of the update"));
    emit emitUpdateMsg(MsgProgress, 9);

    // Branches.
    for (int k = 1; k <= m_branchCount; ++k) {
        m_currentBranch = k;
        const unsigned char* tag = m_branchTags.get() + (k - 1) * QZKFileCombine::BraTagSize;
        const std::uint32_t size = u32At(tag + QZKFileCombine::BraDataSizeOffset);
        const unsigned short first = static_cast<unsigned short>(
            tag[QZKFileCombine::BraFirstPacketOffset] | tag[QZKFileCombine::BraFirstPacketOffset + 1] << 8);
        {
            std::lock_guard lock(m_dataMutex);
            m_branchData = std::make_unique<char[]>(std::max<std::uint32_t>(size, 1));
        }
        // The reader checked every branch against the file, so the size fits an int.
        if (reader.GetBraTagData(k, m_branchData.get()) != int(size))
            return failure(MsgDataFailed, dataProgress(), PedalError::Kind::NoAcknowledge,
                QStringLiteral("the pedal did not acknowledge a firmware packet (at %1 %)")
                    .arg(int(dataProgress())));
        m_dataReplyCmd = tag[QZKFileCombine::BraReplyCmdOffset];
        if (!UpdataData(m_branchData.get(), first, int(size), k,
                static_cast<char>(tag[QZKFileCombine::BraDataCmdOffset])))
            return failure(MsgDataFailed, dataProgress(), PedalError::Kind::NoAcknowledge,
                QStringLiteral("the pedal did not acknowledge a firmware packet (at %1 %)")
                    .arg(int(dataProgress())));
    }
    m_dataReplyCmd = -1;

    // End: the pedal answers with the start-reply code, or restarts without a word.
    emit emitUpdateMsg(MsgProgress, 99);
    expectReply(Awaited::End);
    // An end frame that never reached the pedal (the plug pulled after the
    // last data reply) leaves it in its update mode: that is no finished update.
    if (!sendFrame(EndCmd, &zero, 1))
        return failure(MsgDataFailed, dataProgress(), PedalError::Kind::NoAcknowledge,
            QStringLiteral("the end of the update did not reach the pedal"));
    waitForReply(ReplyTimeoutMs);

    // Timed against a deadline: 600 sleeps of 5 ms each overshoot on a busy machine.
    const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(FinishPauseMs);
    while (std::chrono::steady_clock::now() < pauseEnd) {
        if (m_stop)
            return { 0, 0, PedalError(PedalError::Kind::Stopped, QStringLiteral("the update was stopped")) };
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(WaitSliceMs), pauseEnd - std::chrono::steady_clock::now()));
    }
    emit emitUpdateMsg(MsgProgress, 100);
    return { MsgFinished, 100, PedalError() };
}

// Loads the container and takes what the run needs from it. Refused before any
// frame goes out: an unreadable or oversized file, or one whose structure does
// not add up (the reader checks those: tags or data past its end, no branches,
// a looping chain of tags, tags and data that do not fill the file, wrapping
// packet numbers), or branch data too short to make one whole packet of the
// count while a branch holds one, which would leave no progress base.
bool QZKUpdateWriteThread::loadContainer(QZKFileCombine& reader, const QByteArray& path)
{
    const int size = reader.Read(path.constData());
    if (size <= 0 || reader.GetSumTag(reinterpret_cast<char*>(m_sumTag)) != QZKFileCombine::SumTagSize)
        return false;

    m_branchCount = static_cast<signed char>(m_sumTag[QZKFileCombine::SumBranchCountOffset]);
    if (m_branchCount <= 0)
        return false;
    const long long payload = (long long)size - QZKFileCombine::SumTagSize
        - (long long)m_branchCount * QZKFileCombine::BraTagSize;
    m_totalPackets = payload > 0 ? std::uint32_t(payload / PacketSize) : 0;
    m_sentPackets = 0;

    auto tags = std::make_unique<unsigned char[]>(std::size_t(m_branchCount) * QZKFileCombine::BraTagSize);
    bool anyPacket = false;
    for (int k = 1; k <= m_branchCount; ++k) {
        unsigned char* tag = tags.get() + (k - 1) * QZKFileCombine::BraTagSize;
        if (reader.GetBraTag(k, reinterpret_cast<char*>(tag)) != QZKFileCombine::BraTagSize)
            return false;
        anyPacket = anyPacket || u32At(tag + QZKFileCombine::BraDataSizeOffset) >= PacketSize;
    }
    if (m_totalPackets == 0 && anyPacket)
        return false;

    std::lock_guard lock(m_dataMutex);
    m_branchTags = std::move(tags);
    return true;
}

bool QZKUpdateWriteThread::UpdataData(char* data, unsigned short first, int size, int /*reserved*/, char cmd)
{
    // Packet number, then 512 data bytes.
    FrameCodec::begin(m_cmd, sizeof m_cmd, static_cast<unsigned char>(cmd), 2 + PacketSize);
    unsigned char* payload = m_cmd + FrameCodec::PayloadOffset;
    const int packets = size > 0 ? size / PacketSize : 0; // a tail under 512 bytes is not sent

    for (int i = 0; i < packets; ++i) {
        // A stop asked for is taken between packets: a reply that is always
        // in before the wait looks would otherwise carry the run to its end.
        if (m_stop)
            return false;
        const unsigned short number = static_cast<unsigned short>(first + i);
        payload[0] = number >> 8; // the packet number goes high byte first
        payload[1] = number & 0xFF;
        std::memcpy(payload + 2, data + std::size_t(i) * PacketSize, PacketSize);

        ++m_sentPackets;
        std::uint32_t p = m_totalPackets ? m_sentPackets * 90 / m_totalPackets : 0;
        p = std::clamp<std::uint32_t>(p, 2, 90);
        emit emitUpdateMsg(MsgProgress, float(9 + p));

        expectReply(Awaited::Data);
        SendCmdToUart(m_cmd, SendTimeoutMs);
        if (!waitForReply(ReplyTimeoutMs))
            return false;
    }
    return true;
}

// Waits until DealData accepts the awaited reply (true), or until the time is
// up, the event is raised without it (a refused start, a lost link), the link
// is closed or a stop is requested (false).
//
// Only the event ends a wait with a reply: raising it is DealData's last step,
// so once it is seen the reply has been taken in full. Going on at the flag
// alone would let that late raise land after the next send's lowering and end
// the next wait as if it had been refused.
bool QZKUpdateWriteThread::waitForReply(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_wakeEvent.isSet())
            return m_replyReceived;
        // Rounded up: a wait never gives up before its bound (cut down, the
        // last fraction of a millisecond counted as none).
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0 || m_stop || !replyPossible()) {
            if (left <= 0)
                qCWarning(lcUpdate, "acknowledgement late: no reply from the pedal within %d ms", timeoutMs);
            else if (!m_stop)
                qCWarning(lcUpdate, "the link closed while waiting for the pedal's reply");
            return false;
        }
        m_wakeEvent.waitFor(int(std::min<long long>(left, WaitSliceMs)));
    }
}

// A pulled plug ends the receive loop at once, while the closed link may wait
// for the window's thread; either means that no reply can come any more.
bool QZKUpdateWriteThread::replyPossible()
{
    return usbIsOpen() && m_receiveThread && m_receiveThread->isRunning();
}

// Before the send, so that a fast reply is not lost: the reply of this kind is
// the only one that may end the wait.
void QZKUpdateWriteThread::expectReply(Awaited what)
{
    m_awaited = what;
    m_replyReceived = false;
    m_wakeEvent.reset();
}

bool QZKUpdateWriteThread::sendFrame(unsigned char command, const unsigned char* payload, int payloadSize)
{
    FrameCodec::write(m_cmd, sizeof m_cmd, command, payload, payloadSize);
    return SendCmdToUart(m_cmd, SendTimeoutMs);
}

float QZKUpdateWriteThread::dataProgress() const
{
    const std::uint32_t p = m_totalPackets ? m_sentPackets * 90 / m_totalPackets : 0;
    return float(9 + std::min<std::uint32_t>(p, 90));
}

void QZKUpdateWriteThread::acceptReply()
{
    m_replyReceived = true;
    m_wakeEvent.set();
}

// Each reply is judged by its own length field: one too short for what is read
// from it is ignored, never judged by the checksum or padding behind its body.
// Only the reply that the run waits for ends its wait; any other is noted at
// most (a start reply that refuses in the middle of the data phase must not
// fail the packet in flight, nor may an identity reply pass for its answer).
void QZKUpdateWriteThread::DealData(std::vector<unsigned char> cmd)
{
    const FrameCodec::Frame frame = FrameCodec::readReceived(cmd);
    if (!frame.hasCommand())
        return;
    const Awaited awaited = m_awaited;
    const int command = frame.command;

    if (command == IdentityReplyCmd) {
        VersionAnswer answer;
        if (!VersionAnswer::read(frame, &answer))
            return;
        const bool match = answer.isProduct(m_productCode);
        {
            std::lock_guard lock(m_identityMutex);
            m_identity = answer;
        }
        if (match && awaited == Awaited::Identity)
            acceptReply();
        return;
    }
    if (!frame.holds(1)) // a start or data reply without its status
        return;
    const unsigned char status = frame.payload[0];
    // While a packet is in flight its reply code means its answer, even where
    // a container gives the start reply the same code.
    if (awaited == Awaited::Data && command == m_dataReplyCmd) {
        // Only an acceptance wakes the sender; a refusal leaves the packet to time out.
        if (status == 1)
            acceptReply();
        return;
    }
    if (command == m_startReplyCmd) {
        m_startStatus = status;
        if (awaited == Awaited::Start) {
            if (status == 1)
                m_replyReceived = true;
            m_wakeEvent.set();
        } else if (awaited == Awaited::End) {
            // The end frame's wait ends on this reply, whatever it says.
            m_wakeEvent.set();
        }
    }
}
