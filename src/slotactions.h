#pragma once

#include "common/pedalerror.h"
#include "common/pedalmodel.h"
#include "irprep/irprepoptions.h"
#include "record/slotrecord.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class PedalSession;
class PreviewDialog;
class QMenu;
class QWidget;
class SlotChange;
class SlotChangeQueue;
class SlotRowInput;

// The window's ways of changing a slot besides its two buttons: a file
// dropped onto a row, and the row's context menu ("Load with preview…",
// undo, clear), and the record's side of the import and delete buttons. Every
// change is a core SlotChange: through the session's worker, one at a time
// (SlotChangeQueue), and into the slot record.
class SlotActions : public QObject {
    Q_OBJECT
public:
    // What the actions need of the window.
    struct Window {
        QWidget* widget = nullptr; // parent of the menu and dialogs
        QWidget* rows = nullptr; // the widget that holds the three rows
        std::function<int(QPoint)> slotAt; // in `rows`' coordinates; 0 outside the rows
        std::function<int()> slotOfFocus;
        std::function<QPoint(int)> menuPlace; // global point under a row
        std::function<QString(int)> slotName; // the slot's full name as the pedal reported it
        std::function<bool()> importRunning; // the import button's run
        std::function<void(QMenu&, int)> extendMenu; // the window's own entries below the slot's
    };

    SlotActions(const Window& window, PedalSession* session, QObject* parent = nullptr);

    SlotChangeQueue* queue() const { return m_queue; }
    SlotRecord& record() const;
    // The worker's reports belong to the queue while its run is going.
    bool ownsRun() const;
    void takeReport(int msgType);
    // The import button's run holds the queue.
    void setImportRunning(bool running);

    // The import and delete buttons' own changes are slot changes as well.
    // The import button's file is read once here and its words sent (the
    // worker's reports keep the button's flow); false when the record cannot
    // be written: the notice is shown and the pedal left alone. A file the
    // reading refuses is left to the worker, which fails it as it always has
    // (buttonImportStarted() is then false).
    bool beginButtonImport(int slot, const QString& path);
    bool buttonImportStarted() const;
    // Why the reading refused the button's file (none when it did not).
    PedalError buttonImportRefusal() const { return m_buttonRefusal; }
    // The worker's end report of the button's run.
    void endButtonImport(int msgType);
    // The delete button: the session's clear, unless the record cannot be
    // written or the session refuses (the notice is shown); true when the
    // delete request went out.
    bool buttonClear(int slot);

    // The slot's tooltip: its full name and, when the record knows the IR
    // the slot holds, where it came from and when it was loaded.
    QString tooltip(int slot, const QString& name) const;

    // Drops take the conversion as specified, as the import button does; the
    // preview takes its preparation choices.
    void loadFile(int slot, const QString& path, const QString& action, const IrPrepOptions& options);
    void showMenu(int slot, const QPoint& globalPos);
    void undo(int slot);
    void clear(int slot);
    void openPreview(int slot);
    // Opens the dialog over the window and returns at once.
    void openPreview(int slot, const QString& path);

    // The dialog open now, if any.
    PreviewDialog* preview() const;

signals:
    void loadStarted(int slot);
    void loadEnded(int slot, const QString& name, bool loaded);
    void idle();
    // The row a drag over the window would drop its file on, 0 for none.
    void dropHover(int slot);

private:
    bool canDrop() const;
    // What the record says the slot holds now: none when it does not know.
    std::optional<SlotRecordEntry> held(int slot) const;
    std::optional<SlotRecordEntry> undoable(int slot) const;
    void putBack(int slot, const std::optional<SlotRecordEntry>& entry, const QString& action);
    // A warning box; the error, when there is one, under its details.
    void notice(const QString& text, const PedalError& error = {}) const;

    Window m_window;
    void changeEnded(SlotChange* change);
    SlotChange* startButtonChange(SlotChange* change);

    PedalSession* m_session;
    SlotRowInput* m_input;
    SlotChangeQueue* m_queue;
    QPointer<PreviewDialog> m_preview;
    QPointer<SlotChange> m_buttonImport;
    PedalError m_buttonRefusal;
};
