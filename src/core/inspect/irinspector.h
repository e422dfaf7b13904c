#pragma once

#include "inspect/irinspection.h"

struct IrSource;
struct PreparedIr;

// Reads an IR file the way an import does (IrSource, IrPreparer) and
// measures what the pedal will keep of it, with the preparation asked for.
// Needs no pedal.
class IrInspector {
public:
    // Silence before the impulse ends at the first sample within this many
    // dB of the file's peak.
    static constexpr double OnsetBelowPeakDb = 40.0;

    static IrInspection inspect(const QString& path, const IrPrepOptions& options = IrPrepOptions());

private:
    static void describe(IrInspection& result, const IrSource& source);
    static IrInspection::Measures measure(
        const IrInspection& result, const PreparedIr& prepared, const std::vector<float>& channel);
};
