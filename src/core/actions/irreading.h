#pragma once

#include "common/pedalerror.h"
#include "inspect/irinspection.h"
#include "irprep/irprepoptions.h"
#include "record/slotrecord.h"

#include <QString>

// One reading of an IR file into what a load needs, done once per load: the
// words it sends (2048), the name exactly as the pedal will store it, where
// they came from (the file, the SHA-256 of the bytes they were made of, the
// preparation's options) and the measures of what the pedal keeps. What is
// read here is what is sent and what is kept: nothing reads the file again.
struct IrReading {
    PedalError error; // FileRefused: the file cannot be loaded (as it is, or with these options)
    SlotRecord::Load load; // action, source (absolute), sourceSha256, options, name, words
    IrInspection inspection;

    bool ok() const { return !error; }

    static IrReading read(
        const QString& path, const QString& action, const IrPrepOptions& options = IrPrepOptions());

    // A name as the pedal stores it, through the one cut the worker sends:
    // up to the first NUL, at most the name field's bytes, never half a
    // character.
    static QString pedalName(const QString& name);
    // The name of the file at `path` as the pedal stores it.
    static QString pedalNameOfFile(const QString& path);
};
