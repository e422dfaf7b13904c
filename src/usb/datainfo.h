#pragma once

#include "common/pedalmodel.h"
#include "usb/presetdata.h"

#include <QString>
#include <string>

// The PC-side copy of what the pedal reports in application mode. Filled by
// QDataAnalysis on the GUI thread only; sends nothing and raises no signals.
class DataInfo {
public:
    static constexpr int PresetCount = 14;
    static constexpr int IrCount = Lp07.irCount;
    static constexpr int IrNameSize = Lp07.irNameSize;
    static constexpr int PresetRecordSize = 20;

    // Returns the factory name of an IR position; "EMPTY" outside 0 to 10.
    static QString getDefautIRName(int position);
    // Builds a preset from the pedal's 20-byte record (ten big-endian values),
    // clamping each value to its limit.
    static PresetData AnaylisePresetData(const unsigned char* bytes);

    void setCurrentPreset(int index);
    // record[0] is the preset index, record[1..20] the preset record.
    void insertPresetData(const unsigned char* record);
    void reloadCurrentPreset(const unsigned char* record);
    // Positions outside 0 to 10 name nothing the model keeps; they are ignored.
    void deleteIR(int position);

    // The name bytes of an IR position: up to the first zero byte or the end
    // of the 50-byte field. Empty outside 0 to 10.
    std::string irName(int position) const;

    unsigned int m_statusValue = 3;
    unsigned char m_currentPresetIndex = 0;
    PresetData m_currentPreset;
    PresetData m_presets[PresetCount];
    unsigned char m_irFlags[IrCount] = {};
    unsigned char m_irNames[IrCount][IrNameSize] = {};
    unsigned char m_switch1 = 0;
    unsigned char m_switch2 = 0;
    unsigned char m_cabMode = 0;
};
