#pragma once

#include "actions/slotchange.h"
#include "record/slothistory.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class SlotRecord;
class Ui_HistoryDialog;

// "History…" of a slot: what the slot held, newest first (time, action,
// name, source file, preparation), back to the factory IR it held before the
// record's first entry. "Put back" asks for any entry whose kept words can be
// read (putBackRequested); an entry whose kept copy is missing or damaged is
// listed and cannot be put back.
class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    HistoryDialog(int slot, const QString& pedalName, const QString& factoryName, const SlotRecord& record,
        QWidget* parent = nullptr);
    ~HistoryDialog() override;

    int slot() const { return m_slot; }
    // What the slot shows now; the list is read again.
    void setPedalName(const QString& name);
    // Reads the record again.
    void refresh();

    using Row = SlotHistory::Row;
    const std::vector<Row>& rows() const { return m_rows; }
    // Selects a row (as a click does).
    void select(int row);

signals:
    void putBackRequested(const SlotChange::Request& request);

private slots:
    void onPutBack();
    void onSelection();

private:
    Ui_HistoryDialog* ui;
    int m_slot;
    QString m_pedalName;
    QString m_factoryName;
    const SlotRecord& m_record;
    std::vector<Row> m_rows;
};
