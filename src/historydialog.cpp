#include "historydialog.h"
#include "ui_historydialog.h"

#include "record/slotrecord.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>

#include <vector>

namespace {
enum Column { TimeColumn, ActionColumn, NameColumn, SourceColumn, PreparationColumn, StateColumn };
} // namespace

HistoryDialog::HistoryDialog(
    int slot, const QString& pedalName, const QString& factoryName, const SlotRecord& record, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_HistoryDialog)
    , m_slot(slot)
    , m_pedalName(pedalName)
    , m_factoryName(factoryName)
    , m_record(record)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("History of slot %1").arg(slot));
    ui->historyList->setAccessibleName(QStringLiteral("History of slot %1").arg(slot));
    ui->historyList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->historyList->header()->setStretchLastSection(true);
    connect(ui->putBackButton, &QPushButton::clicked, this, &HistoryDialog::onPutBack);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->historyList, &QTreeWidget::itemSelectionChanged, this, &HistoryDialog::onSelection);
    connect(ui->historyList, &QTreeWidget::itemActivated, this, &HistoryDialog::onPutBack);
    refresh();
}

HistoryDialog::~HistoryDialog()
{
    delete ui;
}

void HistoryDialog::setPedalName(const QString& name)
{
    m_pedalName = name;
    refresh();
}

void HistoryDialog::refresh()
{
    // The same line stays selected when the list grows (the factory row has no id).
    const int selected = ui->historyList->currentItem()
        ? ui->historyList->indexOfTopLevelItem(ui->historyList->currentItem())
        : -1;
    const bool hadSelection = selected >= 0 && selected < int(m_rows.size());
    const QString selectedId = hadSelection ? m_rows[size_t(selected)].entry.id : QString();
    const bool selectedFactory = hadSelection && m_rows[size_t(selected)].factory;
    m_rows = SlotHistory::rows(m_record, m_slot, m_pedalName, m_factoryName);

    ui->slotLabel->setText(QStringLiteral("Slot %1 now holds %2. Newest first; a line can be put back.")
                               .arg(m_slot)
                               .arg(m_pedalName));
    ui->historyList->clear();
    const QLocale locale = QLocale::system();
    for (const Row& row : m_rows) {
        auto* item = new QTreeWidgetItem(ui->historyList);
        const SlotRecordEntry& e = row.entry;
        if (row.factory) {
            item->setText(TimeColumn, QStringLiteral("before the first load"));
            item->setText(ActionColumn, QStringLiteral("factory IR"));
        } else {
            item->setText(
                TimeColumn, locale.toString(e.time.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            item->setText(ActionColumn, e.isLoad() ? e.action : QStringLiteral("%1 (cleared)").arg(e.action));
        }
        item->setText(NameColumn, e.name);
        item->setText(SourceColumn, QFileInfo(e.source).fileName());
        item->setToolTip(SourceColumn, QDir::toNativeSeparators(e.source));
        item->setText(PreparationColumn,
            e.isLoad() ? (e.options.isEmpty() ? QStringLiteral("none") : e.options) : QString());
        QStringList state;
        if (row.onPedal)
            state << QStringLiteral("on the pedal now");
        if (e.pending)
            state << QStringLiteral("not confirmed by the pedal");
        if (!row.problem.isEmpty())
            state << row.problem;
        item->setText(StateColumn, state.join(QStringLiteral(", ")));
        if (!row.problem.isEmpty())
            for (int c = 0; c <= StateColumn; ++c)
                item->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
    }
    int again = 0;
    for (int i = 0; hadSelection && i < int(m_rows.size()); ++i)
        if (selectedFactory ? m_rows[size_t(i)].factory : m_rows[size_t(i)].entry.id == selectedId)
            again = i;
    select(again);
}

void HistoryDialog::select(int row)
{
    if (row < 0 || row >= ui->historyList->topLevelItemCount())
        return;
    ui->historyList->setCurrentItem(ui->historyList->topLevelItem(row));
    onSelection();
}

void HistoryDialog::onSelection()
{
    const int row = ui->historyList->currentItem()
        ? ui->historyList->indexOfTopLevelItem(ui->historyList->currentItem())
        : -1;
    const bool can = row >= 0 && row < int(m_rows.size()) && m_rows[size_t(row)].problem.isEmpty()
        && !m_rows[size_t(row)].onPedal;
    ui->putBackButton->setEnabled(can);
    if (row >= 0 && row < int(m_rows.size()) && !m_rows[size_t(row)].problem.isEmpty())
        ui->putBackButton->setToolTip(QStringLiteral("%1 cannot be put back: its %2.")
                                          .arg(m_rows[size_t(row)].entry.name, m_rows[size_t(row)].problem));
    else
        ui->putBackButton->setToolTip(QString());
}

void HistoryDialog::onPutBack()
{
    const int row = ui->historyList->currentItem()
        ? ui->historyList->indexOfTopLevelItem(ui->historyList->currentItem())
        : -1;
    if (row < 0 || row >= int(m_rows.size()) || !ui->putBackButton->isEnabled())
        return;
    const Row& chosen = m_rows[size_t(row)];
    // A clear (the factory row among them) becomes a clear; a load its kept words.
    PedalResult<SlotChange::Request> request
        = SlotChange::putBackRequest(m_record, chosen.entry, QStringLiteral("history"));
    if (!request)
        return;
    request->heldName = m_pedalName;
    emit putBackRequested(*request);
}
