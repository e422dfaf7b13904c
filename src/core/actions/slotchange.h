#pragma once

#include "common/pedalerror.h"
#include "record/slotrecord.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class PedalSession;

// One change of a user slot (a load of given words with a name, or a clear),
// written to the slot record around the pedal's change:
//   keep the words and write the entry as pending (a record that cannot be
//   written leaves the pedal alone) -> change the pedal (a load through the
//   session's worker, a clear by the session's clear action) -> confirm when the pedal took it, withdraw when
//   it surely did not, and leave the entry pending when the outcome is unknown: the last packet (or the clear
//   request) went out and its answer was lost to a pulled cable, a silent pedal or a stop. A pending entry
//   counts for the IR the pedal shows when it is next seen (SlotRecord::view, resolve).
// Ends in one result: finished(), then outcome() and error().
// Lives on the thread that owns the session's worker; asynchronous, so that
// the window's event loop runs on and lp07ctl waits with its event wait.
class SlotChange : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Running,
        Done, // the pedal confirmed the change
        NotStarted, // the record could not be written: the pedal was left alone
        Failed, // the pedal did not take it (refused, or gone before the last packet)
        Unknown, // the last packet or the request went out; its answer never came
    };

    struct Request {
        int slot = 0; // 1 to 3
        bool clear = false; // give the slot back its factory IR
        // What a load sends and keeps (name as the pedal stores it, 2048
        // words); a clear takes only load.action.
        SlotRecord::Load load;
        // What the slot shows now, when the caller knows it: the slot's
        // pending entries are first settled against it.
        std::optional<QString> heldName;
        // An earlier entry of the caller's, confirmed in the same write that
        // begins this change (browse: one write on the way from a key to the pedal).
        std::optional<SlotRecordEntry> confirming;
        // Done leaves the entry pending for the caller to confirm later
        // (as the next change's `confirming`, or confirmLeft()).
        bool leaveConfirm = false;
    };

    static Request loadRequest(int slot, const SlotRecord::Load& load);
    static Request clearRequest(int slot, const QString& action);
    // Puts back a record entry: its kept words bit-exact with its name, or a
    // clear for a clear entry (the factory IR, SlotRecord::SlotView::before
    // included). A load whose kept words cannot be read gives the record's
    // error instead.
    // Confirms an entry that a change with leaveConfirm left pending, once
    // the caller's moment for the write has come; a failure is worded as a
    // change's own ("slot N holds NAME now, but the slot record could not be
    // written (...); it lists the load as pending").
    static PedalResult<> confirmLeft(SlotRecord& record, const SlotRecordEntry& entry);
    static PedalResult<Request> putBackRequest(
        const SlotRecord& record, const SlotRecordEntry& entry, const QString& action);

    SlotChange(PedalSession* session, SlotRecord* record, const Request& request, QObject* parent = nullptr);
    ~SlotChange() override;

    // How long a clear's answer is waited for; 0: until it comes or the pedal goes.
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    // Starts the change; finished() comes later, from the event loop.
    void start();
    // Stops the change (Ctrl-C, the window closing): a load after the frame
    // in flight; a clear whose request went out ends as Unknown.
    void stop();

    // A report the window has in hand before this object's own connection
    // gets it (its message boxes run an event loop); a second one is ignored.
    void takeImportReport(int msgType);

    const Request& request() const { return m_request; }
    int slot() const { return m_request.slot; }
    bool isRunning() const { return m_outcome == Outcome::Running && m_started; }
    Outcome outcome() const { return m_outcome; }
    // Why the change is not a clean Done: made where it happened, with the
    // change as context. Also set for Done when the confirmation could not
    // be written (the entry stays pending), and for Done after a stop.
    PedalError error() const { return m_error; }
    // Stopped by stop().
    bool interrupted() const { return m_interrupted; }
    // The record's entry of this change (none for NotStarted).
    std::optional<SlotRecordEntry> entry() const { return m_entry; }
    // For Unknown: the sentence that says the pedal may hold the change.
    QString unknownNote() const;
    // What the change is, for messages: "load of NAME into slot N", "clear of slot N".
    QString what() const;

signals:
    void progress(int percent);
    void finished();

private:
    static PedalError notRecorded(PedalError error, const SlotRecordEntry& entry);
    void begin();
    void sendLoad();
    void sendClear();
    void end(Outcome outcome, const PedalError& error);
    void checkClearGone();
    void takeClearAnswer(int slot);
    PedalError noClearAnswer() const;
    bool pedalGone() const;

    QPointer<PedalSession> m_session;
    SlotRecord* m_record;
    Request m_request;
    int m_answerTimeoutMs = 3000;
    std::optional<SlotRecordEntry> m_entry;
    Outcome m_outcome = Outcome::Running;
    PedalError m_error;
    bool m_started = false;
    bool m_sent = false;
    bool m_interrupted = false;
    QTimer m_guard;
    QTimer m_limit;
    QList<QMetaObject::Connection> m_connections;
};
