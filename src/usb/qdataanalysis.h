#pragma once

#include "common/framecodec.h"

#include <QObject>
#include <QString>
#include <vector>

class DataInfo;
class ProductInfo;
class QUsbWriteThread;

// Decodes the pedal's application-mode replies into the device model. Lives
// on the GUI thread; frames arrive queued from the receive thread, so the
// model is only ever touched here and needs no lock.
class QDataAnalysis : public QObject {
    Q_OBJECT

public:
    explicit QDataAnalysis(QObject* parent = nullptr);
    ~QDataAnalysis() override;

    void setWriteThread(QUsbWriteThread* thread);
    QUsbWriteThread* writeThread() const { return m_writeThread; }
    DataInfo* dataInfo() const { return m_dataInfo; }
    ProductInfo* productInfo() const { return m_productInfo; }

    // The window's slot number (1 to 3) of the delete request in progress.
    void SetIndex(int index) { m_index = index; }
    int GetIndex() const { return m_index; }

signals:
    void emitUpdateIR();
    void emitDeleteIR(int index);
    void emitShowIRFileName();
    void emitUpdateCAB();
    void emitUpdateBypass();
    void emitUpdatePresetIndex();
    void emitPowerOnIR(QString name);

public slots:
    void dataAnalysis(std::vector<unsigned char> Data);

private:
    // One row per reply code: the shortest payload the handler reads, and the
    // handler. A frame with a shorter payload is dropped whole.
    struct Reply {
        unsigned char code;
        int payloadLength;
        void (QDataAnalysis::*decode)(const FrameCodec::Frame& frame);
    };
    static const Reply s_replies[];

    void Version_MCU2PC(const FrameCodec::Frame& frame);
    void DeleteIR_MCU2PC(const FrameCodec::Frame& frame);
    void IRFlags_MCU2PC(const FrameCodec::Frame& frame);
    void IRNames_MCU2PC(const FrameCodec::Frame& frame);
    void Status_MCU2PC(const FrameCodec::Frame& frame);
    void PresetIndex_MCU2PC(const FrameCodec::Frame& frame);
    void CabValue_MCU2PC(const FrameCodec::Frame& frame);
    void CabMode_MCU2PC(const FrameCodec::Frame& frame);
    void Switch_MCU2PC(const FrameCodec::Frame& frame);
    void Preset_MCU2PC(const FrameCodec::Frame& frame);
    void CurrentPreset_MCU2PC(const FrameCodec::Frame& frame);

    QUsbWriteThread* m_writeThread = nullptr;
    DataInfo* m_dataInfo = nullptr;
    ProductInfo* m_productInfo = nullptr;
    int m_index = 0;
};
