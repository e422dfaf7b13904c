#pragma once

#include "common/pedalerror.h"
#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "common/versionanswer.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <vector>

class PedalReturnWatch;
class QDataAnalysis;
class QUsbWriteThread;
class QZKBaseWriteThread;
class QZKUpdateWriteThread;

// What a front end does with the pedal, without a widget: find and select it,
// tell its mode, open it in application or update mode, close it, read its IR
// names, clear a slot, and wait for it to come back in application mode
// after a firmware update. The windows and the command line drive the pedal
// through this class (a load is the core's SlotChange, on this session).
//
// One session per mode, made by its factory, owns the link, the worker and
// (application mode) the reply decoder, and releases them in the order their
// threads need: the worker, whose destructor joins the import or update run
// and the receive thread, before the decoder and the link both still use.
//
// All calls belong on the thread that owns the worker (the GUI or main thread):
// they block it for as long as a handshake takes.
class PedalSession : public QObject {
    Q_OBJECT
public:
    // Link result of a probe or an open.
    using LinkResult = ::LinkResult;
    static constexpr LinkResult NoPedal = LinkNoPedal;
    static constexpr LinkResult UpdateMode = LinkUpdateMode;
    static constexpr LinkResult ApplicationMode = LinkApplicationMode;

    enum class Mode {
        Application,
        Update,
        NotAnswering, // found, but not opened or no valid version answer; see Pedal::reason
    };

    struct Pedal {
        UsbLocation location;
        Mode mode = Mode::NotAnswering;
        OpenFailure reason = OpenFailure::None;
        QString product; // product code of the version answer ("LP07")
        QString appVersion; // application firmware version text ("V1.2.0")
    };

    // The IR names of the user slots as the pedal sent them (a factory name
    // keeps its trailing space), or why they did not come.
    struct Names {
        std::array<QString, Lp07.userSlots> names;
        PedalError error;
    };

    // Wait after a firmware update: polls the bus this often.
    static constexpr int WaitPollMs = 250;

    // A link set up as the pedal needs it (PedalLink::create).
    static std::unique_ptr<QZKBaseLibusb> createLink();

    // Application mode: link, QUsbWriteThread and QDataAnalysis, wired.
    static std::unique_ptr<PedalSession> createApplication();
    // Firmware-update mode: link and QZKUpdateWriteThread.
    static std::unique_ptr<PedalSession> createUpdate();

    // A session on a worker the caller owns (with its link), for tests that
    // build the core by hand.
    explicit PedalSession(QZKBaseWriteThread* worker, QObject* parent = nullptr);
    ~PedalSession() override;

    // The parts the core's actions drive (SlotChange's load, the watchers),
    // and the windows' members of the same names, wired as the windows
    // always wired them. A command-line front end asks for actions instead.
    QZKBaseLibusb* link() const;
    // The application worker and decoder; null in an update session.
    QUsbWriteThread* applicationWorker() const;
    QDataAnalysis* decoder() const { return m_decoder.get(); }
    // The update worker; null in an application session.
    QZKUpdateWriteThread* updateWorker() const;

    // Opens the pedal, runs the version handshake and closes it again.
    LinkResult probe();
    // Why the last probe or open gave NoPedal (None after a successful one).
    OpenFailure reason() const { return m_reason; }
    // The last probe's or open's failure as the front ends report it: none
    // after a pedal in the mode asked for, the reason's error after NoPedal,
    // and WrongMode after an open that found the pedal in the other mode.
    PedalError lastError() const { return m_lastError; }
    // What the failure of an open means, as an error that keeps the reason
    // (PedalError::openFailure()); `at`, when given, is the pedal asked for.
    // Both front ends show its text, each with its own advice beside it.
    static PedalError openError(OpenFailure reason, const UsbLocation& at = {});
    // A pedal found in the other mode than the one asked for (found: the
    // mode it is in).
    static PedalError wrongModeError(LinkResult found, const UsbLocation& at = {});

    // Opens the pedal; only in application mode does it start the receive
    // thread and send the device data request and the IR status request (the
    // worker must be a QUsbWriteThread). Returns the link result; the link
    // stays open on 1 or 2.
    LinkResult openApplicationMode();
    // Opens the pedal; only in update mode does it start the receive thread.
    LinkResult openUpdateMode();
    // Stops the receive thread and closes the link; harmless when closed.
    void close();
    bool isOpen() const;

    // Every attached pedal with the ids, in enumeration order, each opened,
    // asked once and closed again. Leaves the link closed and the selection as it was.
    std::vector<Pedal> listPedals();
    // Following operations use only the pedal at bus:address; -1, -1 (the
    // default) takes the first that answers, as the editor does.
    void selectPedal(int bus, int address);
    UsbLocation selectedPedal() const;
    // The attached devices with the pedal's ids, in enumeration order, none opened.
    std::vector<UsbLocation> attachedPedals();
    // The pedal the link has open (after openApplicationMode/openUpdateMode).
    Pedal currentPedal() const;
    // Where the pedal opened last was, kept once it is closed again (after a probe).
    UsbLocation openedPedal() const;

    // The names action: the pedal's answer to the IR status request, waited
    // for up to timeoutMs while this thread's event loop runs (the decoder's
    // replies come queued to it). The open's own request is waited for while
    // it is unanswered; after its answer, each call asks again. A pedal that
    // is not open, goes away or stays silent ends it with the error.
    Names readNames(int timeoutMs);

    // The clear action: gives a user slot (1 to 3) back its factory IR, as the
    // window's delete button always has: the slot is stored in the decoder
    // (SetIndex), the delete request goes out, and the decoder raises
    // emitUpdateIR. The pedal's confirmation comes as slotCleared (the
    // decoder's emitDeleteIR), a lost pedal as pedalLost. Refused with nothing
    // sent when the pedal is not open, or while an import run is going: its
    // packets and the delete would meet at the pedal, and which change came
    // last would be known to neither the pedal's answers nor the slot record.
    PedalError clearSlot(int slot);

    // The update action: one firmware-update run of the container at `path`
    // on the pedal opened in update mode. Its progress and its one end
    // message come as updateMessage (the update worker's emitUpdateMsg,
    // delivered on this object's thread); why a run did not finish is
    // updateError(). Refused with nothing sent when this is no update
    // session or the pedal is not open.
    PedalError startUpdate(const QString& path);
    // The running update stops after the frame in flight, leaving the pedal
    // in its update mode with part of an image.
    void stopUpdate();
    PedalError updateError() const;

    // Waits up to timeoutMs for the pedal last opened to answer in
    // application mode, probing every WaitPollMs on a thread of its own (the
    // caller's event loop runs on); ends with applicationModeWaitEnded. The
    // pedal restarts at a new address, so it is followed by its port; once it
    // answers, the session selects it at its new address.
    void startWaitForApplicationMode(int timeoutMs);
    bool isWaiting() const;
    // The same, blocking the caller (a local event loop runs meanwhile).
    bool waitForApplicationMode(int timeoutMs);

signals:
    void applicationModeWaitEnded(bool found);
    // The pedal confirmed a clear; `slot` is the decoder's stored index
    // (SetIndex), as emitDeleteIR gives it.
    void slotCleared(int slot);
    // The worker found the pedal gone (emitDeviceLostConnect).
    void pedalLost();
    // type: QZKUpdateWriteThread's message types; value: the progress in percent.
    void updateMessage(int type, float value);

private:
    PedalSession(std::unique_ptr<QZKBaseLibusb> link, std::unique_ptr<QDataAnalysis> decoder,
        std::unique_ptr<QZKBaseWriteThread> worker);
    LinkResult open();
    void wire();
    PedalError noAnswer(const QString& what) const;
    void endWait(bool found, const UsbLocation& at);

    // Declared so that they go in reverse: the worker first, the link last.
    std::unique_ptr<QZKBaseLibusb> m_ownedLink;
    std::unique_ptr<QDataAnalysis> m_decoder;
    std::unique_ptr<QZKBaseWriteThread> m_ownedWorker;
    QZKBaseWriteThread* m_worker = nullptr;
    OpenFailure m_reason = OpenFailure::None;
    PedalError m_lastError;
    PedalReturnWatch* m_watch = nullptr;
    UsbLocation m_selectionBeforeWait;
    // An IR status request went out and its names have not come yet.
    bool m_namesAsked = false;
};
