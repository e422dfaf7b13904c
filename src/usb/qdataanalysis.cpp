#include "usb/qdataanalysis.h"

#include "common/pedalprotocol.h"
#include "common/versionanswer.h"
#include "usb/datainfo.h"
#include "usb/productinfo.h"
#include "usb/qusbwritethread.h"

#include <cstring>

namespace {

// Live edits (0x92 to 0x96) carry the cab mode, then a 16-bit value high byte first.
constexpr int CabValuePayload = 3;
// A preset record (0x9A, 0x9C) follows its preset index.
constexpr int PresetPayload = 1 + DataInfo::PresetRecordSize;

} // namespace

QDataAnalysis::QDataAnalysis(QObject* parent)
    : QObject(parent)
    , m_dataInfo(new DataInfo)
    , m_productInfo(new ProductInfo)
{
}

QDataAnalysis::~QDataAnalysis()
{
    // Both models live exactly as long as this object, so pointers got from dataInfo() and
    // productInfo() must not be used after it.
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

namespace P = PedalProtocol;

const QDataAnalysis::Reply QDataAnalysis::s_replies[] = {
    { P::CmdVersionAnswer, P::Version::PayloadSize, &QDataAnalysis::Version_MCU2PC },
    { P::CmdDeleteDone, 1, &QDataAnalysis::DeleteIR_MCU2PC },
    { P::CmdIrFlags, DataInfo::IrCount, &QDataAnalysis::IRFlags_MCU2PC },
    { P::CmdIrNames, DataInfo::IrCount* DataInfo::IrNameSize, &QDataAnalysis::IRNames_MCU2PC },
    { P::CmdStatus, 1, &QDataAnalysis::Status_MCU2PC },
    { P::CmdPresetIndex, 2, &QDataAnalysis::PresetIndex_MCU2PC },
    { P::CmdCabValueFirst, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { P::CmdCabValueFirst + 1, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { P::CmdCabValueFirst + 2, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { P::CmdCabValueFirst + 3, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { P::CmdCabValueLast, CabValuePayload, &QDataAnalysis::CabValue_MCU2PC },
    { P::CmdCabMode, 1, &QDataAnalysis::CabMode_MCU2PC },
    { P::CmdSwitch, 2, &QDataAnalysis::Switch_MCU2PC },
    { P::CmdPreset, PresetPayload, &QDataAnalysis::Preset_MCU2PC },
    { P::CmdCurrentPreset, PresetPayload, &QDataAnalysis::CurrentPreset_MCU2PC },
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
        // A known code ends the search even when its payload was too short; an unknown code runs
        // through the table and changes nothing.
        return;
    }
}

void QDataAnalysis::Version_MCU2PC(const FrameCodec::Frame& frame)
{
    // Read into a local first, so an answer that fails to parse leaves the earlier texts in place.
    VersionAnswer answer;
    if (!VersionAnswer::read(frame, &answer))
        return;
    auto text = [](const char* field, std::size_t width) {
        return QString::fromStdString(VersionAnswer::fieldText(field, width));
    };
    m_productInfo->m_deviceName = text(answer.product, sizeof answer.product);
    m_productInfo->m_version1 = text(answer.version1, sizeof answer.version1);
    m_productInfo->m_appVersion = text(answer.appVersion, sizeof answer.appVersion);
    m_productInfo->m_version3 = text(answer.version3, sizeof answer.version3);
    m_productInfo->m_mode = text(answer.mode, sizeof answer.mode);
}

void QDataAnalysis::DeleteIR_MCU2PC(const FrameCodec::Frame& frame)
{
    // A position past the model's eleven names no slot; taking it would
    // report a delete that changed nothing.
    const unsigned char position = frame.payload[0];
    if (position >= DataInfo::IrCount)
        return;
    // The model is cleared by the pedal's position, while emitDeleteIR carries the window's slot
    // number set earlier through SetIndex().
    m_dataInfo->deleteIR(position);
    emit emitUpdateIR();
    emit emitDeleteIR(m_index);
}

void QDataAnalysis::IRFlags_MCU2PC(const FrameCodec::Frame& frame)
{
    // The size comes from the destination, but the table checked IrCount bytes; the two must stay
    // equal or the copy could read past the payload.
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
    // Only presets 0 and 1 take the cab mode from the second byte. A payload of 5, 1 selects
    // preset 5 and leaves the mode as it was.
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
    unsigned short* fields[]
        = { &cab.m_level, &cab.m_cabType, &cab.m_latency, &cab.m_lowCut, &cab.m_highCut };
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
    // A record for another preset is stored quietly: with preset 0 current, one for preset 3
    // leaves the current preset alone and emits nothing.
    if (frame.payload[0] == info.m_currentPresetIndex) {
        info.setCurrentPreset(frame.payload[0]);
        emit emitUpdateCAB();
    }
}

void QDataAnalysis::CurrentPreset_MCU2PC(const FrameCodec::Frame& frame)
{
    // The payload is passed whole, with the preset index still in front of the record. Both
    // signals follow, since this reply can change the index as well as the cab values.
    m_dataInfo->reloadCurrentPreset(frame.payload);
    emit emitUpdateCAB();
    emit emitUpdatePresetIndex();
}
