#pragma once

#include <QDateTime>
#include <QString>

// One line of the slot record: a load of an IR's words into a user slot, or a
// clear that gave the slot back its factory IR.
struct SlotRecordEntry {
    enum class Kind { Load, Clear };

    QString id; // unique; how a pending entry is found again
    QDateTime time; // UTC
    // The product code of the pedal the slot belongs to ("LP07"); a line
    // written before the record named it is of this program's pedal.
    QString product;
    int slot = 0; // 1 to the product's user slots
    Kind kind = Kind::Load;
    QString action; // who made it: "import", "undo", "restore", "browse", "window", ...
    QString source; // the file the words came from (empty for a clear)
    QString sourceSha256; // of that file's bytes, as read
    QString options; // the preparation options, as the user gave them
    QString name; // the name sent; for a clear, the factory name the slot shows
    QString wordsSha256; // of the kept words' 24-bit little-endian bytes (empty for a clear)
    // Written before the pedal was touched and not yet confirmed: the process
    // ended while the pedal was being changed. Counts only when the pedal
    // shows its name (the name is the upload's last packet).
    bool pending = false;

    bool isLoad() const { return kind == Kind::Load; }
};
