#pragma once

#include "common/pedalerror.h"
#include "record/slotrecord.h"

#include <QString>
#include <QStringList>

#include <vector>

// A backup of the user slots into a folder: for each slot whose IR the slot
// record knows, its kept words as "slotN-NAME.wav" (mono 44100 Hz 24-bit),
// and "manifest.json" listing every slot: kept (with the words' hash and
// where they came from), factory, or unknown (loaded elsewhere, or a pending
// change the record cannot tell from what the slot held before).
class Backup {
public:
    static constexpr const char* ManifestName = "manifest.json";
    static constexpr int ManifestVersion = 1;

    struct Slot {
        enum class State { Kept, Factory, Unknown };
        int slot = 0;
        QString name; // as the pedal shows it
        State state = State::Unknown;
        QString file; // Kept: the WAV's name in the folder
    };
    struct Result {
        PedalError error; // nothing more was written after it
        std::vector<Slot> done; // the slots done, in order
        QStringList skipped; // the record's unreadable lines
    };

    // pedalNames: what each user slot shows now (index 0 is slot 1).
    static Result write(const QString& folder, const SlotRecord& record, const QStringList& pedalNames);

    // NAME as part of a file name: no folders, no control characters, never empty.
    static QString safeFileName(const QString& name);
};
