#include "usb/datainfo.h"

#include "common/pedalmodel.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

namespace {

unsigned short readBigEndian(const unsigned char* bytes)
{
    // The first byte is the high one: 0x01 0x2C gives 1 * 256 + 44 = 300.
    return static_cast<unsigned short>(bytes[0] << 8 | bytes[1]);
}

unsigned short clampTo(unsigned short value, unsigned short limit)
{
    return std::min(value, limit);
}

CABModuleData parseModule(const unsigned char* bytes)
{
    CABModuleData cab;
    cab.m_level = clampTo(readBigEndian(bytes), 100);
    // Cab types end at 10, so a reported 12 becomes 10; the other four values end at 100.
    cab.m_cabType = clampTo(readBigEndian(bytes + 2), 10);
    cab.m_latency = clampTo(readBigEndian(bytes + 4), 100);
    cab.m_lowCut = clampTo(readBigEndian(bytes + 6), 100);
    cab.m_highCut = clampTo(readBigEndian(bytes + 8), 100);
    return cab;
}

} // namespace

QString DataInfo::getDefautIRName(int position)
{
    if (position < 0 || position >= IrCount)
        return QStringLiteral("EMPTY");
    const std::string_view name = Lp07.factoryNames[std::size_t(position)];
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

PresetData DataInfo::AnaylisePresetData(const unsigned char* bytes)
{
    PresetData preset;
    preset.m_firstModule = parseModule(bytes);
    // Each module takes five 2-byte values, so the second starts at byte 10.
    preset.m_secondModule = parseModule(bytes + 10);
    return preset;
}

void DataInfo::setCurrentPreset(int index)
{
    if (index < 0 || index >= PresetCount)
        return;
    m_currentPresetIndex = static_cast<unsigned char>(index);
    m_currentPreset = m_presets[index];
}

void DataInfo::insertPresetData(const unsigned char* record)
{
    if (record[0] >= PresetCount)
        return;
    m_presets[record[0]] = AnaylisePresetData(record + 1);
}

void DataInfo::reloadCurrentPreset(const unsigned char* record)
{
    if (record[0] >= PresetCount) {
        m_currentPresetIndex = 0;
        return;
    }
    // The table entry keeps its old values, so a later setCurrentPreset() of this index brings
    // those back.
    m_currentPresetIndex = record[0];
    m_currentPreset = AnaylisePresetData(record + 1);
}

void DataInfo::deleteIR(int position)
{
    if (position < 0 || position >= IrCount)
        return;
    m_irFlags[position] = 0;
    const QByteArray name = getDefautIRName(position).toUtf8();
    std::memset(m_irNames[position], 0, IrNameSize);
    std::memcpy(m_irNames[position], name.constData(), std::min<size_t>(name.size(), IrNameSize));
}

std::string DataInfo::irName(int position) const
{
    if (position < 0 || position >= IrCount)
        return {};
    const char* field = reinterpret_cast<const char*>(m_irNames[position]);
    return std::string(field, strnlen(field, IrNameSize));
}
