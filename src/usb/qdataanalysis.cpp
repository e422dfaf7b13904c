#include "usb/qdataanalysis.h"

#include "usb/datainfo.h"
#include "usb/productinfo.h"
#include "usb/qusbwritethread.h"

#include <cstring>

namespace {

// Live edits (0x92 to 0x96) carry the cab mode, then a 16-bit value high byte first.
constexpr int CabValuePayload = 3;
// A preset record (0x9A, 0x9C) follows its preset index.
constexpr int PresetPayload = 1 + DataInfo::PresetRecordSize;

QString fieldText(const unsigned char* field, size_t width)
{
    const char* text = reinterpret_cast<const char*>(field);
    return QString::fromUtf8(text, qsizetype(strnlen(text, width)));
}

} // namespace

QDataAnalysis::QDataAnalysis(QObject* parent)
    : QObject(parent)
    , m_dataInfo(new DataInfo)
    , m_productInfo(new ProductInfo)
{
}

QDataAnalysis::~QDataAnalysis()
{
    delete m_dataInfo;
    delete m_productInfo;
}

void QDataAnalysis::setWriteThread(QUsbWriteThread* thread)
{
    m_writeThread = thread;
    // Automatic connection: the frames are emitted on the receive thread and
    // reach this object queued, one copy of the vector each.
    connect(thread, SIGNAL(emitAnalysis(std::vector<unsigned char>)), this,
        SLOT(dataAnalysis(std::vector<unsigned char>)));
}

const QDataAnalysis::Reply QDataAnalysis::s_replies[] = {
    { 0x01, 32 + 7 + 7 + 7 + 2, &QDataAnalysis::Version_MCU2PC },
    { 0xE5, 1, &QDataAnalysis::DeleteIR_MCU2PC },
    { 0xE6, DataInfo::IrCount, &QDataAnalysis::IRFlags_MCU2PC },
    { 0xE7, DataInfo::IrCount * DataInfo::IrNameSize, &QDataAnalysis::IRNames_MCU2PC },
    { 0xED, 1, &QDataAnalysis::Status_MCU2PC },
    { 0x91, 2, &QDataAnalysis::PresetIndex_MCU2PC },
    { 0x92, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { 0x93, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { 0x94, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { 0x95, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { 0x96, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { 0x97, 1, &QDataAnalysis::CabMode_MCU2PC },
    { 0x98, 2, &QDataAnalysis::Switch_MCU2PC },
    { 0x9A, PresetPayload, &QDataAnalysis::Preset_MCU2PC },
    { 0x9C, PresetPayload, &QDataAnalysis::CurrentPreset_MCU2PC },
};

void QDataAnalysis::dataAnalysis(std::vector<unsigned char> Data)
{
    const FrameCodec::Frame frame = FrameCodec::readReceived(Data);
    if (!frame.hasCommand())
        return;
    for (const Reply& reply : s_replies) {
        if (reply.code != frame.command)
            continue;
        if (frame.holds(reply.payloadLength))
            (this->*reply.decode)(frame);
        return;
    }
}

void QDataAnalysis::Version_MCU2PC(const FrameCodec::Frame& frame)
{
    const unsigned char* p = frame.payload;
    m_productInfo->m_deviceName = fieldText(p, 32);
    m_productInfo->m_version1 = fieldText(p + 32, 7);
    m_productInfo->m_appVersion = fieldText(p + 39, 7);
    m_productInfo->m_version3 = fieldText(p + 46, 7);
    m_productInfo->m_mode = fieldText(p + 53, 2);
}

void QDataAnalysis::DeleteIR_MCU2PC(const FrameCodec::Frame& frame)
{
    // A position past the model's eleven names no slot; taking it would
    // report a delete that changed nothing.
    const unsigned char position = frame.payload[0];
    if (position >= DataInfo::IrCount)
        return;
    m_dataInfo->deleteIR(position);
    emit emitUpdateIR();
    emit emitDeleteIR(m_index);
}

void QDataAnalysis::IRFlags_MCU2PC(const FrameCodec::Frame& frame)
{
    std::memcpy(m_dataInfo->m_irFlags, frame.payload, sizeof m_dataInfo->m_irFlags);
    emit emitUpdateIR();
}

void QDataAnalysis::IRNames_MCU2PC(const FrameCodec::Frame& frame)
{
    std::memcpy(m_dataInfo->m_irNames, frame.payload, sizeof m_dataInfo->m_irNames);
    emit emitUpdateIR();
    emit emitShowIRFileName();
}

void QDataAnalysis::Status_MCU2PC(const FrameCodec::Frame& frame)
{
    m_dataInfo->m_statusValue = frame.payload[0];
}

void QDataAnalysis::PresetIndex_MCU2PC(const FrameCodec::Frame& frame)
{
    DataInfo& info = *m_dataInfo;
    const unsigned char index = frame.payload[0];
    info.m_currentPresetIndex = index;
    if (index == 0 || index == 1)
        info.m_cabMode = frame.payload[1];
    info.setCurrentPreset(index);
    emit emitUpdatePresetIndex();
    emit emitUpdateCAB();
}

void QDataAnalysis::CabValue_MCU2PC(const FrameCodec::Frame& frame)
{
    DataInfo& info = *m_dataInfo;
    const unsigned char* p = frame.payload;
    info.m_cabMode = p[0];
    const unsigned short value = static_cast<unsigned short>(p[1] << 8 | p[2]);
    CABModuleData& cab = info.m_currentPreset.cabModule(p[0]);
    unsigned short* fields[] = { &cab.m_level, &cab.m_cabType, &cab.m_latency, &cab.m_lowCut, &cab.m_highCut };
    // Live edits are stored as reported; only preset records are clamped.
    *fields[frame.command - 0x92] = value;
    emit emitUpdateCAB();
}

void QDataAnalysis::CabMode_MCU2PC(const FrameCodec::Frame& frame)
{
    m_dataInfo->m_cabMode = frame.payload[0];
}

void QDataAnalysis::Switch_MCU2PC(const FrameCodec::Frame& frame)
{
    m_dataInfo->m_switch1 = frame.payload[0];
    m_dataInfo->m_switch2 = frame.payload[1];
    emit emitUpdateBypass();
}

void QDataAnalysis::Preset_MCU2PC(const FrameCodec::Frame& frame)
{
    DataInfo& info = *m_dataInfo;
    info.insertPresetData(frame.payload);
    if (frame.payload[0] == info.m_currentPresetIndex) {
        info.setCurrentPreset(frame.payload[0]);
        emit emitUpdateCAB();
    }
}

void QDataAnalysis::CurrentPreset_MCU2PC(const FrameCodec::Frame& frame)
{
    m_dataInfo->reloadCurrentPreset(frame.payload);
    emit emitUpdateCAB();
    emit emitUpdatePresetIndex();
}
