#include "usb/qusbwritethread.h"

#include "common/framecodec.h"
#include "common/logcategories.h"
#include "irfile/irfileloader.h"
#include "usb/irname.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char CmdImportIr = 0xE2;
constexpr unsigned char CmdImportAck = 0xE3;
constexpr int WriteTimeoutMs = 500;
constexpr int BlockCount = 4;
constexpr int BlockSamples = 512;
constexpr int PlaneCount = 3;
constexpr int GroupCount = BlockCount + 1; // four sample blocks and the name
constexpr int NameSize = 50;
// Slot and sequence number, then the data. The data packet carries one byte
// past its 512 data bytes, which stays zero.
constexpr int DataPayloadLength = 2 + BlockSamples + 1;
constexpr int NamePayloadLength = 2 + NameSize;
constexpr int LastSlot = 11;

} // namespace

QUsbWriteThread::QUsbWriteThread(QObject* parent)
    : QZKBaseWriteThread(parent)
{
}

QUsbWriteThread::~QUsbWriteThread()
{
    // The run reads pathList, and the receive thread calls our DealData: both
    // must be over before this object's members and vtable go.
    shutdownThreads();
}

void QUsbWriteThread::sendShortCommand(unsigned char code, int payloadLength, unsigned char payload)
{
    unsigned char frame[FrameCodec::frameSize(1)] = {};
    FrameCodec::write(frame, sizeof frame, code, &payload, payloadLength);
    SendCmdToUart(frame, WriteTimeoutMs);
}

void QUsbWriteThread::RequestDeviceData()
{
    sendShortCommand(0x00, 0, 0);
}

void QUsbWriteThread::SendRequestIRStatus()
{
    sendShortCommand(0xEC, 1, 0x01);
}

void QUsbWriteThread::SendDeleteIr(unsigned char slot)
{
    sendShortCommand(0xE4, 1, slot);
}

void QUsbWriteThread::startImportIrData(unsigned char slot, QList<QString>& paths)
{
    // A previous run's thread may still be tidying up after its last report;
    // it writes slot and pathList, so it has to be gone before they are set.
    QUtilThread::stop();
    this->slot = slot;
    pathList = paths;
    m_sendWords = false;
    startThread();
}

void QUsbWriteThread::startImportWords(
    unsigned char slot, const std::vector<unsigned int>& words, const QString& name, const QString& reportPath)
{
    QUtilThread::stop();
    this->slot = slot;
    pathList = { reportPath.isEmpty() ? name : reportPath };
    m_words.assign(IrFileLoader::BufferWords, 0);
    std::copy_n(words.begin(), std::min<std::size_t>(words.size(), IrFileLoader::SentWords), m_words.begin());
    m_wordsName = name;
    m_sendWords = true;
    startThread();
}

void QUsbWriteThread::DealData(std::vector<unsigned char> Data)
{
    // Slot, then the sequence number: the body must reach it.
    const FrameCodec::Frame frame = FrameCodec::readReceived(Data);
    if (frame.command != CmdImportAck || !frame.holds(2))
        return;
    ackIndex.store(frame.payload[1]);
    m_wakeEvent.set();
}

void QUsbWriteThread::endRunEarly()
{
    m_wakeEvent.set();
    m_stop = false;
    m_running = false;
}

bool QUsbWriteThread::waitForAck(int sequence)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // An acknowledgement that is already here counts, even on a closed link.
        if (ackIndex.load() == sequence)
            return true;
        if (timer.elapsed() > AckTimeoutMs || !usbIsOpen() || m_stop) {
            if (timer.elapsed() > AckTimeoutMs)
                qCWarning(lcImport, "acknowledgement late: packet %d not acknowledged within %d ms", sequence,
                    AckTimeoutMs);
            else if (!m_stop)
                qCWarning(
                    lcImport, "the link closed while packet %d waited for its acknowledgement", sequence);
            return false;
        }
        // DealData raises the event right after storing ackIndex; lowering it
        // before the next look cannot lose a wake-up, since ackIndex is read
        // after the lowering.
        m_wakeEvent.waitFor(AckPollMs);
        m_wakeEvent.reset();
    }
}

void QUsbWriteThread::OnExecute()
{
    if (pathList.isEmpty()) {
        emit emitImportIrProgress(0, QString(), MSG_IMPORT_FAILED);
        return;
    }

    // A run cut short leaves the last acknowledged number behind; it must not
    // pass for the acknowledgement of this run's packet with the same number.
    ackIndex.store(-1);

    int currentSlot = slot;
    int progress = 0;
    const float fileShare = static_cast<float>(100.0 / pathList.size());
    bool sentAny = false;
    QString lastSkipped;

    for (const QString& path : std::as_const(pathList)) {
        if (m_stop) {
            endRunEarly();
            emit emitImportIrProgress(progress, path, MSG_IMPORT_STOPPED);
            return;
        }
        const FileResult result
            = importFile(path, static_cast<unsigned char>(currentSlot), progress, fileShare);
        if (result == FileResult::Ended)
            return;
        if (result == FileResult::Skipped) {
            lastSkipped = path;
            continue;
        }
        sentAny = true;
        emit emitImportIrProgress(progress, path, MSG_IMPORT_PROGRESS);
        if (++currentSlot > LastSlot)
            break;
    }

    // Nothing reached the pedal: reporting success would show an IR the slot never got.
    if (!sentAny) {
        endRunEarly();
        emit emitImportIrProgress(progress, lastSkipped, MSG_IMPORT_FAILED);
        return;
    }

    emit emitImportIrProgress(100, QString(), MSG_IMPORT_PROGRESS);
    emit emitImportIrProgress(100, pathList.first(), MSG_IMPORT_DONE);
    ackIndex.store(-1);
    slot = 0;
    pathList.clear();
    m_wakeEvent.set();
}

QUsbWriteThread::FileResult QUsbWriteThread::importFile(
    const QString& path, unsigned char currentSlot, int& progress, float fileShare)
{
    std::vector<unsigned int> samples(IrFileLoader::BufferWords, 0);
    if (m_sendWords)
        samples = m_words;
    else if (!IrFileLoader::accepted(IrFileLoader::load(path.toLocal8Bit().toStdString(), samples.data()))) {
        qCWarning(lcImport, "neither the WAV nor the .Gir reader took %s", qPrintable(path));
        progress = static_cast<int>(progress + fileShare);
        return FileResult::Skipped;
    }

    const float groupShare = fileShare / GroupCount;
    std::vector<unsigned char> frame(FrameCodec::frameSize(DataPayloadLength));
    int sequence = 0;

    auto sendAndWait = [&](float step) {
        // Lowered before the send so that a fast acknowledgement is not lost.
        m_wakeEvent.reset();
        SendCmdToUart(frame.data(), WriteTimeoutMs);
        progress = static_cast<int>(progress + step);
        emit emitImportIrProgress(progress, path, MSG_IMPORT_PROGRESS);
        if (waitForAck(sequence))
            return true;
        endRunEarly();
        emit emitImportIrProgress(progress, QString(), MSG_IMPORT_FAILED);
        return false;
    };

    for (int group = 0; group < GroupCount; ++group) {
        if (m_stop) {
            endRunEarly();
            emit emitImportIrProgress(static_cast<int>(progress + fileShare), path, MSG_IMPORT_STOPPED);
            return FileResult::Ended;
        }
        if (group < BlockCount) {
            const unsigned int* block = samples.data() + group * BlockSamples;
            for (int plane = 0; plane < PlaneCount; ++plane) {
                std::fill(frame.begin(), frame.end(), 0);
                FrameCodec::begin(frame.data(), frame.size(), CmdImportIr, DataPayloadLength);
                unsigned char* payload = frame.data() + FrameCodec::PayloadOffset;
                payload[0] = currentSlot;
                payload[1] = static_cast<unsigned char>(sequence);
                // Planes go high byte first: bits 16-23, then 8-15, then 0-7.
                const int shift = 16 - 8 * plane;
                for (int m = 0; m < BlockSamples; ++m)
                    payload[2 + m] = static_cast<unsigned char>(block[m] >> shift);
                if (!sendAndWait(groupShare / PlaneCount))
                    return FileResult::Ended;
                ++sequence;
            }
        } else {
            std::fill(frame.begin(), frame.end(), 0);
            FrameCodec::begin(frame.data(), frame.size(), CmdImportIr, NamePayloadLength);
            unsigned char* payload = frame.data() + FrameCodec::PayloadOffset;
            payload[0] = currentSlot;
            payload[1] = static_cast<unsigned char>(sequence);
            // A name of 50 bytes or more fills the field with no terminating zero.
            const QByteArray name = irNameBytes(m_sendWords ? m_wordsName : irNameFromPath(path), NameSize);
            std::memcpy(payload + 2, name.constData(), size_t(name.size()));
            if (!sendAndWait(groupShare))
                return FileResult::Ended;
        }
    }
    return FileResult::Sent;
}
