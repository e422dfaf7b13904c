#include "restoredialog.h"
#include "ui_restoredialog.h"

#include <QDir>
#include <QHeaderView>

namespace {
enum Column { SlotColumn, NowColumn, GetsColumn, StateColumn };

QString getsText(const SlotChange::Request& request)
{
    return request.clear ? QStringLiteral("its factory IR") : request.load.name;
}
} // namespace

RestoreDialog::RestoreDialog(
    const QString& folder, const Restore::Plan& plan, std::function<QString(int)> slotName, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_RestoreDialog)
    , m_folder(folder)
    , m_plan(plan)
    , m_slotName(std::move(slotName))
{
    ui->setupUi(this);
    ui->planList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->planList->header()->setStretchLastSection(true);
    ui->planList->setAccessibleName(QStringLiteral("What each slot gets"));
    ui->folderLabel->setText(
        QStringLiteral("Every file of %1 has been checked. Restore loads these slots, one after the other:")
            .arg(QDir::toNativeSeparators(folder)));
    for (const SlotChange::Request& request : m_plan.loads) {
        auto* item = new QTreeWidgetItem(ui->planList);
        item->setText(SlotColumn, QString::number(request.slot));
        item->setText(NowColumn, m_slotName(request.slot));
        item->setText(GetsColumn, getsText(request));
        item->setText(StateColumn, QStringLiteral("waiting"));
    }
    ui->summaryLabel->setText(m_plan.notes.isEmpty()
            ? QString()
            : QStringLiteral("Left as they are: %1").arg(m_plan.notes.join("; ")));
    ui->restoreButton->setEnabled(!m_plan.loads.empty());
    connect(ui->restoreButton, &QPushButton::clicked, this, &RestoreDialog::onRestore);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

RestoreDialog::~RestoreDialog()
{
    delete ui;
}

void RestoreDialog::onRestore()
{
    if (m_started)
        return;
    m_started = true;
    ui->restoreButton->setEnabled(false);
    // The loads already asked for run to their end; Close no longer stops them.
    ui->closeButton->setEnabled(false);
    ui->summaryLabel->setText(QStringLiteral("Restoring %1 slots…").arg(m_plan.loads.size()));
    for (const SlotChange::Request& request : m_plan.loads) {
        SlotChange::Request load = request;
        load.heldName = m_slotName(request.slot);
        emit loadRequested(load);
    }
}

void RestoreDialog::changeEnded(int slot, SlotChange::Outcome outcome, const QString& reason)
{
    if (!running())
        return;
    QTreeWidgetItem* item = ui->planList->topLevelItem(m_ended);
    const SlotChange::Request& request = m_plan.loads[size_t(m_ended)];
    ++m_ended;
    QString state;
    switch (outcome) {
    case SlotChange::Outcome::Done:
        state = QStringLiteral("restored");
        m_done << QStringLiteral("slot %1: %2").arg(slot).arg(getsText(request));
        break;
    case SlotChange::Outcome::Unknown:
        state = QStringLiteral("may be restored: the pedal did not confirm it");
        m_failed << QStringLiteral("slot %1 (%2): %3").arg(slot).arg(getsText(request), state);
        break;
    default:
        state = reason.isEmpty() ? QStringLiteral("not restored")
                                 : QStringLiteral("not restored: %1").arg(reason);
        m_failed << QStringLiteral("slot %1 (%2): %3").arg(slot).arg(getsText(request), state);
        break;
    }
    if (item)
        item->setText(StateColumn, state);
    if (!running()) {
        ui->summaryLabel->setText(summary());
        ui->closeButton->setText(QStringLiteral("Close"));
        ui->closeButton->setEnabled(true);
    } else {
        ui->summaryLabel->setText(
            QStringLiteral("Restoring… %1 of %2 done.").arg(m_ended).arg(m_plan.loads.size()));
    }
}

QString RestoreDialog::summary() const
{
    if (!finished())
        return {};
    QString text = m_failed.isEmpty() ? QStringLiteral("Restored all %1 slots from %2.")
                                            .arg(m_done.size())
                                            .arg(QDir::toNativeSeparators(m_folder))
                                      : QStringLiteral("Restored %1 of %2 slots from %3.")
                                            .arg(m_done.size())
                                            .arg(m_plan.loads.size())
                                            .arg(QDir::toNativeSeparators(m_folder));
    if (!m_done.isEmpty())
        text += QStringLiteral("\nRestored: %1.").arg(m_done.join(QStringLiteral("; ")));
    if (!m_failed.isEmpty())
        text += QStringLiteral("\nNot restored: %1.").arg(m_failed.join(QStringLiteral("; ")));
    if (!m_plan.notes.isEmpty())
        text += QStringLiteral("\nLeft as they are: %1.").arg(m_plan.notes.join(QStringLiteral("; ")));
    return text;
}
