#pragma once

#include "actions/restore.h"
#include "actions/slotchange.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Ui_RestoreDialog;

// "Restore from a backup…": the checked plan (which slot gets what, which
// stay as they are) before anything is sent; Restore asks for every load in
// order (loadRequested), the window reports each end (changeEnded), and the
// dialog ends with one summary.
class RestoreDialog : public QDialog {
    Q_OBJECT
public:
    // slotName: what each slot shows now.
    RestoreDialog(const QString& folder, const Restore::Plan& plan, std::function<QString(int)> slotName,
        QWidget* parent = nullptr);
    ~RestoreDialog() override;

    // One of the plan's loads has ended.
    void changeEnded(int slot, SlotChange::Outcome outcome, const QString& reason);
    bool running() const { return m_started && m_ended < int(m_plan.loads.size()); }
    bool finished() const { return m_started && !running(); }
    QString summary() const;

signals:
    void loadRequested(const SlotChange::Request& request);

private slots:
    void onRestore();

private:
    Ui_RestoreDialog* ui;
    QString m_folder;
    Restore::Plan m_plan;
    std::function<QString(int)> m_slotName;
    bool m_started = false;
    int m_ended = 0;
    QStringList m_done;
    QStringList m_failed;
};
