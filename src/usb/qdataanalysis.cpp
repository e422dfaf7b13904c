#include "usb/qdataanalysis.h"

#include "usb/datainfo.h"
#include "usb/productinfo.h"
#include "usb/qusbwritethread.h"

#include <cstring>

namespace {

// Smallest body length (command byte plus payload) each decoded code needs;
// 0 for codes the decoder does not act on. A shorter frame is dropped whole
// rather than read past its end.
int requiredBodyLength(unsigned char code)
{
    switch (code) {
    case 0x01:
        return 1 + 32 + 7 + 7 + 7 + 2;
    case 0xE5:
    case 0xED:
    case 0x97:
        return 2;
    case 0xE6:
        return 1 + DataInfo::IrCount;
    case 0xE7:
        return 1 + DataInfo::IrCount * DataInfo::IrNameSize;
    case 0x91:
    case 0x98:
        return 3;
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x96:
        return 4;
    case 0x9A:
    case 0x9C:
        return 2 + DataInfo::PresetRecordSize;
    default:
        return 0;
    }
}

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

void QDataAnalysis::dataAnalysis(std::vector<unsigned char> Data)
{
    if (Data.size() < 5)
        return;
    const unsigned char code = Data[4];
    const int needed = requiredBodyLength(code);
    if (needed == 0)
        return;
    const int length = Data[2] | Data[3] << 8;
    if (length < needed || Data.size() < size_t(4 + length))
        return;

    const unsigned char* payload = Data.data() + 5;
    DataInfo& info = *m_dataInfo;
    switch (code) {
    case 0x01:
        m_productInfo->m_deviceName = fieldText(payload, 32);
        m_productInfo->m_version1 = fieldText(payload + 32, 7);
        m_productInfo->m_appVersion = fieldText(payload + 39, 7);
        m_productInfo->m_version3 = fieldText(payload + 46, 7);
        m_productInfo->m_mode = fieldText(payload + 53, 2);
        break;
    case 0xE5:
        // A position past the model's eleven names no slot; taking it would
        // report a delete that changed nothing.
        if (payload[0] >= DataInfo::IrCount)
            return;
        info.deleteIR(payload[0]);
        emit emitUpdateIR();
        emit emitDeleteIR(m_index);
        break;
    case 0xE6:
        std::memcpy(info.m_irFlags, payload, sizeof info.m_irFlags);
        emit emitUpdateIR();
        break;
    case 0xE7:
        std::memcpy(info.m_irNames, payload, sizeof info.m_irNames);
        emit emitUpdateIR();
        emit emitShowIRFileName();
        break;
    case 0xED:
        info.m_statusValue = payload[0];
        break;
    case 0x91:
        info.m_currentPresetIndex = payload[0];
        if (payload[0] == 0 || payload[0] == 1)
            info.m_cabMode = payload[1];
        info.setCurrentPreset(payload[0]);
        emit emitUpdatePresetIndex();
        emit emitUpdateCAB();
        break;
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x96: {
        info.m_cabMode = payload[0];
        const unsigned short value = static_cast<unsigned short>(payload[1] << 8 | payload[2]);
        CABModuleData& cab = info.m_currentPreset.cabModule(payload[0]);
        unsigned short* fields[]
            = { &cab.m_level, &cab.m_cabType, &cab.m_latency, &cab.m_lowCut, &cab.m_highCut };
        // Live edits are stored as reported; only preset records are clamped.
        *fields[code - 0x92] = value;
        emit emitUpdateCAB();
        break;
    }
    case 0x97:
        info.m_cabMode = payload[0];
        break;
    case 0x98:
        info.m_switch1 = payload[0];
        info.m_switch2 = payload[1];
        emit emitUpdateBypass();
        break;
    case 0x9A:
        info.insertPresetData(payload);
        if (payload[0] == info.m_currentPresetIndex) {
            info.setCurrentPreset(payload[0]);
            emit emitUpdateCAB();
        }
        break;
    case 0x9C:
        info.reloadCurrentPreset(payload);
        emit emitUpdateCAB();
        emit emitUpdatePresetIndex();
        break;
    }
}
