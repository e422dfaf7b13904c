#pragma once

#include "common/qzkbasewritethread.h"

#include <QList>
#include <QString>

#include <atomic>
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

    explicit QUsbWriteThread(QObject* parent = nullptr);
    ~QUsbWriteThread() override;

    void RequestDeviceData();
    void SendRequestIRStatus();
    void SendDeleteIr(unsigned char slot);
    // Writes the files into consecutive slots from `slot` on; returns at once
    // and reports through emitImportIrProgress.
    void startImportIrData(unsigned char slot, QList<QString>& paths);
    // Sends the given words (the first IrFileLoader::SentWords) with the given
    // name into one slot: an import run whose file is already read. Reports
    // carry reportPath where a file's run carries its path.
    void startImportWords(
        unsigned char slot, const std::vector<unsigned int>& words, const QString& name, const QString& reportPath);

    int lastAckIndex() const { return ackIndex.load(); }

signals:
    void emitImportIrProgress(int progress, QString currPath, int MSGType);

public slots:
    void DealData(std::vector<unsigned char> Data) override;

protected:
    void OnExecute() override;

private:
    enum class FileResult { Sent, Skipped, Ended };

    FileResult importFile(const QString& path, unsigned char currentSlot, int& progress, float fileShare);
    bool waitForAck(int sequence);
    void endRunEarly();
    void sendShortCommand(unsigned char code, int payloadLength, unsigned char payload);

    // Written by the receive thread, read by the worker thread.
    std::atomic<int> ackIndex { -1 };
    unsigned char slot = 0;
    QList<QString> pathList;
    // Set for a run of startImportWords: what it sends instead of reading pathList's file.
    bool m_sendWords = false;
    std::vector<unsigned int> m_words;
    QString m_wordsName;
};
