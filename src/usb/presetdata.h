#pragma once

#include "usb/cabmoduledata.h"

// One preset of the pedal: its two cab modules.
class PresetData {
public:
    CABModuleData m_firstModule;
    CABModuleData m_secondModule;

    // A cab mode byte of 0 means the first module, any other value the second.
    CABModuleData& cabModule(int cabMode)
    {
        return cabMode == CAB_MODE_FIRST ? m_firstModule : m_secondModule;
    }
    const CABModuleData& cabModule(int cabMode) const
    {
        return cabMode == CAB_MODE_FIRST ? m_firstModule : m_secondModule;
    }

    bool operator==(const PresetData& other) const = default;
};
