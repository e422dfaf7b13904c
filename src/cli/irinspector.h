#pragma once

#include "cli/irinspection.h"

// Reads an IR file the way an import does (IrFileLoader) and measures what
// the pedal will keep of it. Needs no pedal.
class IrInspector {
public:
    // Silence before the impulse ends at the first sample within this many
    // dB of the file's peak.
    static constexpr double OnsetBelowPeakDb = 40.0;

    static IrInspection inspect(const QString& path);

private:
    static void describeWav(IrInspection& result);
    static void describeGir(IrInspection& result);
    static void measure(IrInspection& result);
};
