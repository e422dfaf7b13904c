#pragma once

// Which cab module of a preset is meant. On the wire a cab mode byte of 0
// selects the first module and any other value the second.
enum CabMode {
    CAB_MODE_FIRST = 0,
    CAB_MODE_SECOND = 1,
};

// Which adjustable value of a module is meant. The cab type has no entry: the
// pedal reports it under a code of its own.
enum CabValueType {
    CAB_VALUE_LEVEL = 0,
    CAB_VALUE_LATENCY = 1,
    CAB_VALUE_LOWCUT = 2,
    CAB_VALUE_HIGHCUT = 3,
};

// The five values of one cab module, in the order of the pedal's preset record.
class CABModuleData {
public:
    unsigned short m_level = 0;
    unsigned short m_cabType = 0;
    unsigned short m_latency = 0;
    unsigned short m_lowCut = 0;
    unsigned short m_highCut = 0;

    bool operator==(const CABModuleData& other) const = default;
};
