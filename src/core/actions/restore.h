#pragma once

#include "actions/slotchange.h"
#include "common/pedalerror.h"

#include <QString>
#include <QStringList>

#include <vector>

// A restore from a backup's folder: the whole folder is checked before the
// pedal is touched (the manifest, every WAV against its hash, every name
// through the pedal's cut, no slot twice), then the plan's loads run in order
// (SlotChangeQueue, InOrder). Half a restore from a damaged backup would
// leave the pedal as no backup describes it.
class Restore {
public:
    struct Plan {
        PedalError error; // FileRefused: nothing may be restored
        std::vector<SlotChange::Request> loads; // in slot order of the manifest
        // Slots the backup holds no IR for; they stay as they are.
        QStringList notes;
    };

    static Plan check(const QString& folder);
};
