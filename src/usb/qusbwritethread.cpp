#include "usb/qusbwritethread.h"

#include "common/framecodec.h"
#include "common/logcategories.h"
#include "common/pedalprotocol.h"
#include "irfile/irfileloader.h"
#include "usb/irname.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

using namespace PedalProtocol::Import;
using PedalProtocol::CmdImportAck;
using PedalProtocol::CmdImportIr;

// The conversion (which knows no pedal) and the packets fill the IR the model says the pedal keeps.
static_assert(IrFileLoader::SentWords == Lp07.irWords && BlockCount * BlockSamples == Lp07.irWords);

constexpr int WriteTimeoutMs = 500;
constexpr int GroupCount = BlockCount + 1; // four sample blocks and the name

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
    sendShortCommand(PedalProtocol::CmdVersionRequest, 0, 0);
}

void QUsbWriteThread::SendRequestIRStatus()
{
    sendShortCommand(PedalProtocol::CmdIrStatusRequest, 1, 0x01);
}

void QUsbWriteThread::SendDeleteIr(unsigned char slot)
{
    sendShortCommand(PedalProtocol::CmdDeleteIr, 1, slot);
}

void QUsbWriteThread::startImportIrData(unsigned char slot, QList<QString>& paths)
{
    // A previous run's thread may still be tidying up after its last report;
    // it writes slot and pathList, so it has to be gone before they are set.
    QUtilThread::stop();
    this->slot = slot;
    pathList = paths;
    m_words.clear();
    m_names.clear();
    startThread();
}

void QUsbWriteThread::startImportIrData(unsigned char slot, std::vector<ImportFile> files)
{
    QUtilThread::stop();
    this->slot = slot;
    pathList.clear();
    m_words.clear();
    m_names.clear();
    for (ImportFile& file : files) {
        pathList.append(file.path);
        // Only the words a run sends; the rest of its buffer stays zero.
        file.words.resize(std::min<std::size_t>(file.words.size(), IrFileLoader::SentWords));
        file.words.resize(IrFileLoader::BufferWords, 0u);
        m_words.push_back(std::move(file.words));
        m_names.push_back(file.name);
    }
    startThread();
}

void QUsbWriteThread::startImportWords(unsigned char slot, const std::vector<unsigned int>& words,
    const QString& name, const QString& reportPath)
{
    std::vector<ImportFile> files;
    files.push_back({ reportPath.isEmpty() ? name : reportPath, words, name });
    startImportIrData(slot, std::move(files));
}

PedalError QUsbWriteThread::lastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

void QUsbWriteThread::setLastError(const PedalError& error)
{
    if (error)
        qCWarning(lcImport, "%s", qPrintable(error.logLine()));
    std::lock_guard lock(m_errorMutex);
    m_lastError = error;
}

void QUsbWriteThread::DealData(std::vector<unsigned char> Data)
{
    // Slot, then the sequence number: the body must reach it.
    const FrameCodec::Frame frame = FrameCodec::readReceived(Data);
    if (frame.command != CmdImportAck || !frame.holds(AckSequenceOffset + 1))
        return;
    ackIndex.store(frame.payload[AckSequenceOffset]);
    m_wakeEvent.set();
}

void QUsbWriteThread::endRunEarly()
{
    m_wakeEvent.set();
    m_stop = false;
    m_running = false;
}

// A stop the caller asked for is no failure, wherever the run meets it.
void QUsbWriteThread::endRunStopped(int progress, const QString& path)
{
    setLastError(PedalError(PedalError::Kind::Stopped, QStringLiteral("the run was stopped")));
    endRunEarly();
    emit emitImportIrProgress(progress, path, MSG_IMPORT_STOPPED);
}

void QUsbWriteThread::endRunFailed(int progress, const PedalError& error)
{
    setLastError(error);
    endRunEarly();
    emit emitImportIrProgress(progress, QString(), MSG_IMPORT_FAILED);
}

// No error when the acknowledgement came; otherwise why it did not.
PedalError QUsbWriteThread::waitForAck(int sequence)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // An acknowledgement that is already here counts, even on a closed link.
        if (ackIndex.load() == sequence)
            return {};
        if (m_stop)
            return PedalError(PedalError::Kind::Stopped, QStringLiteral("the run was stopped"));
        if (!usbIsOpen())
            return PedalError(PedalError::Kind::PedalLost, QStringLiteral("The device is disconnected!"));
        if (timer.elapsed() > AckTimeoutMs)
            return PedalError(
                PedalError::Kind::NoAcknowledge, QStringLiteral("pedal silent for %1 ms").arg(AckTimeoutMs));
        // DealData raises the event right after storing ackIndex; lowering it
        // before the next look cannot lose a wake-up, since ackIndex is read
        // after the lowering.
        m_wakeEvent.waitFor(AckPollMs);
        m_wakeEvent.reset();
    }
}

void QUsbWriteThread::OnExecute()
{
    setLastError({});
    if (pathList.isEmpty()) {
        setLastError(PedalError(PedalError::Kind::FileRefused, QStringLiteral("no file to import")));
        m_running = false;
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

    for (int index = 0; index < pathList.size(); ++index) {
        const QString& path = pathList.at(index);
        if (m_stop) {
            endRunStopped(progress, path);
            return;
        }
        const FileResult result
            = importFile(index, static_cast<unsigned char>(currentSlot), progress, fileShare);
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

    // Nothing reached the pedal: reporting success would show an IR the slot
    // never got. The error says why the last file was refused.
    if (!sentAny) {
        endRunEarly();
        emit emitImportIrProgress(progress, lastSkipped, MSG_IMPORT_FAILED);
        return;
    }

    setLastError({});
    emit emitImportIrProgress(100, QString(), MSG_IMPORT_PROGRESS);
    // Every packet is acknowledged: nothing of this run goes out any more.
    m_running = false;
    emit emitImportIrProgress(100, pathList.first(), MSG_IMPORT_DONE);
    ackIndex.store(-1);
    slot = 0;
    pathList.clear();
    m_words.clear();
    m_names.clear();
    m_wakeEvent.set();
}

QUsbWriteThread::FileResult QUsbWriteThread::importFile(
    int index, unsigned char currentSlot, int& progress, float fileShare)
{
    const QString& path = pathList.at(index);
    if (std::size_t(index) < m_words.size()) {
        emit emitImportFileStarted(index, currentSlot);
        return sendFile(path, m_names[std::size_t(index)], m_words[std::size_t(index)].data(), currentSlot,
            progress, fileShare);
    }
    std::vector<unsigned int> samples(IrFileLoader::BufferWords, 0);
    std::string refusal;
    if (!IrFileLoader::accepted(IrFileLoader::load(path.toStdString(), samples.data(), &refusal))) {
        // Skipped as the run has always done; kept as the reason in case no file goes out.
        setLastError(
            PedalError(PedalError::Kind::FileRefused, QString::fromStdString(refusal)).addContext(path));
        progress = static_cast<int>(progress + fileShare);
        return FileResult::Skipped;
    }
    emit emitImportFileStarted(index, currentSlot);
    return sendFile(path, QString(), samples.data(), currentSlot, progress, fileShare);
}

QUsbWriteThread::FileResult QUsbWriteThread::sendFile(const QString& path, const QString& name,
    const unsigned int* samples, unsigned char currentSlot, int& progress, float fileShare)
{
    const float groupShare = fileShare / GroupCount;
    std::vector<unsigned char> frame(FrameCodec::frameSize(DataPayloadLength));
    int sequence = 0;

    auto sendAndWait = [&](float step) {
        // Lowered before the send so that a fast acknowledgement is not lost.
        m_wakeEvent.reset();
        SendCmdToUart(frame.data(), WriteTimeoutMs);
        progress = static_cast<int>(progress + step);
        emit emitImportIrProgress(progress, path, MSG_IMPORT_PROGRESS);
        PedalError error = waitForAck(sequence);
        if (!error)
            return true;
        // The stop came while this packet's acknowledgement was on its way:
        // the same end as at the next group's start, where it is looked for.
        if (error.kind() == PedalError::Kind::Stopped) {
            endRunStopped(static_cast<int>(progress + fileShare), path);
            return false;
        }
        const QString packet
            = QStringLiteral("packet %1 of %2").arg(sequence).arg(QFileInfo(path).fileName());
        error.addContext(error.kind() == PedalError::Kind::NoAcknowledge
                ? QStringLiteral("no acknowledgement for ") + packet
                : packet);
        endRunFailed(progress, error);
        return false;
    };

    for (int group = 0; group < GroupCount; ++group) {
        if (m_stop) {
            endRunStopped(static_cast<int>(progress + fileShare), path);
            return FileResult::Ended;
        }
        if (group < BlockCount) {
            const unsigned int* block = samples + group * BlockSamples;
            for (int plane = 0; plane < PlaneCount; ++plane) {
                std::fill(frame.begin(), frame.end(), 0);
                FrameCodec::begin(frame.data(), frame.size(), CmdImportIr, DataPayloadLength);
                unsigned char* payload = frame.data() + FrameCodec::PayloadOffset;
                payload[SlotOffset] = currentSlot;
                payload[SequenceOffset] = static_cast<unsigned char>(sequence);
                // Planes go high byte first: bits 16-23, then 8-15, then 0-7.
                const int shift = 16 - 8 * plane;
                for (int m = 0; m < BlockSamples; ++m)
                    payload[DataOffset + m] = static_cast<unsigned char>(block[m] >> shift);
                if (!sendAndWait(groupShare / PlaneCount))
                    return FileResult::Ended;
                ++sequence;
            }
        } else {
            std::fill(frame.begin(), frame.end(), 0);
            FrameCodec::begin(frame.data(), frame.size(), CmdImportIr, NamePayloadLength);
            unsigned char* payload = frame.data() + FrameCodec::PayloadOffset;
            payload[SlotOffset] = currentSlot;
            payload[SequenceOffset] = static_cast<unsigned char>(sequence);
            // A name of 50 bytes or more fills the field with no terminating zero.
            const QByteArray text = irNameBytes(name.isEmpty() ? irNameFromPath(path) : name, NameSize);
            std::memcpy(payload + DataOffset, text.constData(), size_t(text.size()));
            if (!sendAndWait(groupShare))
                return FileResult::Ended;
        }
    }
    return FileResult::Sent;
}
