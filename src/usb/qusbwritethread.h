#pragma once

#include "common/pedalerror.h"
#include "common/qzkbasewritethread.h"

#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

// The application-mode worker: sends the window's short requests on the
// caller's thread, runs an IR import on a thread of its own, and takes the
// pedal's upload acknowledgements (0xE3) on the receive thread.
class QUsbWriteThread : public QZKBaseWriteThread {
    Q_OBJECT
public:
    using enum ZKBaseWriteThread::MSGType;

    static constexpr int AckTimeoutMs = 5000;
    static constexpr int AckPollMs = 5;

    // One IR file of a run, read before the run starts: its path (for the
    // name packet and the reports) and the words the run sends.
    struct ImportFile {
        QString path;
        std::vector<unsigned int> words; // at least the 2048 words an import sends
        QString name; // the name packet's text; empty: the name from path
    };

    explicit QUsbWriteThread(QObject* parent = nullptr);
    ~QUsbWriteThread() override;

    void RequestDeviceData();
    void SendRequestIRStatus();
    void SendDeleteIr(unsigned char slot);
    // Writes the files into consecutive slots from `slot` on; returns at once
    // and reports through emitImportIrProgress.
    void startImportIrData(unsigned char slot, QList<QString>& paths);
    // The same with files read already (lp07ctl's check read them): the run
    // reads nothing, so every file lands in the slot it was meant for.
    void startImportIrData(unsigned char slot, std::vector<ImportFile> files);
    // Sends the given words (the first IrFileLoader::SentWords) with the given
    // name into one slot: an import run whose file is already read. Reports
    // carry reportPath where a file's run carries its path.
    void startImportWords(unsigned char slot, const std::vector<unsigned int>& words, const QString& name,
        const QString& reportPath);

    int lastAckIndex() const { return ackIndex.load(); }
    // A run was started and has not sent its last report yet: its packets
    // may still be going out.
    bool importRunning() const { return m_running.load(); }
    // Why the last run ended without MSG_IMPORT_DONE (no error after a
    // finished one). Set before the run's last report goes out.
    PedalError lastError() const;

signals:
    void emitImportIrProgress(int progress, QString currPath, int MSGType);
    // Before the first packet of each file that goes out: its place in the
    // run's list (from 0) and the slot byte it is written to.
    void emitImportFileStarted(int index, int wireSlot);

public slots:
    void DealData(std::vector<unsigned char> Data) override;

protected:
    void OnExecute() override;

private:
    enum class FileResult { Sent, Skipped, Ended };

    FileResult importFile(int index, unsigned char currentSlot, int& progress, float fileShare);
    FileResult sendFile(const QString& path, const QString& name, const unsigned int* samples,
        unsigned char currentSlot, int& progress, float fileShare);
    PedalError waitForAck(int sequence);
    void endRunEarly();
    void endRunStopped(int progress, const QString& path);
    void endRunFailed(int progress, const PedalError& error);
    void setLastError(const PedalError& error);
    void sendShortCommand(unsigned char code, int payloadLength, unsigned char payload);

    // Written by the receive thread, read by the worker thread.
    std::atomic<int> ackIndex { -1 };
    unsigned char slot = 0;
    QList<QString> pathList;
    // Words of each file of pathList, when the run was given them read.
    std::vector<std::vector<unsigned int>> m_words;
    // The name packet's text of each of those files (empty: from the path).
    std::vector<QString> m_names;
    mutable std::mutex m_errorMutex;
    PedalError m_lastError;
};
