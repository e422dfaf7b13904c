#pragma once

#include "record/slotrecordentry.h"

#include <QString>

#include <optional>
#include <vector>

class SlotRecord;

// The history of one slot as both front ends show it: the record's entries,
// newest first, then the factory IR the slot held where its history begins,
// which undo and put back reach by a clear (SlotRecord::SlotView::before).
class SlotHistory {
public:
    struct Row {
        SlotRecordEntry entry; // the factory row: a clear with an empty id
        bool factory = false;
        // What the slot shows now, when the pedal's name for it is known.
        bool onPedal = false;
        QString problem; // why its kept words cannot be put back; empty when they can
    };

    // pedalName: what the slot shows now; none when the pedal was not asked,
    // and then no row is on the pedal.
    static std::vector<Row> rows(const SlotRecord& record, int slot, const std::optional<QString>& pedalName,
        const QString& factoryName);
};
