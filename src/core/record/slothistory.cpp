#include "record/slothistory.h"

#include "record/slotrecord.h"

#include <QFile>

std::vector<SlotHistory::Row> SlotHistory::rows(
    const SlotRecord& record, int slot, const std::optional<QString>& pedalName, const QString& factoryName)
{
    std::optional<SlotRecord::SlotView> view;
    if (pedalName)
        view = record.view(slot, *pedalName, factoryName);
    std::vector<Row> rows;
    for (const SlotRecordEntry& entry : record.entries(slot)) {
        Row row;
        row.entry = entry;
        row.onPedal = view && view->held && view->held->id == entry.id;
        if (entry.isLoad()) {
            if (!record.words(entry))
                row.problem = QFile::exists(record.wordsFile(entry.wordsSha256))
                    ? QStringLiteral("kept copy damaged")
                    : QStringLiteral("kept copy missing");
        }
        rows.push_back(row);
    }
    Row factory;
    factory.factory = true;
    factory.entry.slot = slot;
    factory.entry.kind = SlotRecordEntry::Kind::Clear;
    factory.entry.name = factoryName;
    factory.onPedal = view && view->kind == SlotRecord::SlotView::Kind::Factory;
    rows.push_back(factory);
    return rows;
}
