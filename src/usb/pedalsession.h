#pragma once

#include "common/qzkbaselibusb.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTimer;
class QZKBaseWriteThread;

// What a front end does with the pedal, without a widget: find it, tell its
// mode, open it in application or update mode, close it, and wait for it to
// come back in application mode after a firmware update. The windows and the
// command line drive the pedal through this class; it owns neither the link
// nor the worker it is given.
//
// All calls belong on the thread that owns the worker (the GUI or main thread):
// they block it for as long as a handshake takes.
class PedalSession : public QObject {
    Q_OBJECT
public:
    // The pedal's identity: USB ids, the device release the search requires
    // (any but 0 is accepted) and the product code its version answer carries.
    static constexpr unsigned short VendorId = 0x0483;
    static constexpr unsigned short ProductId = 0x5703;
    static constexpr unsigned short ReleaseNumber = 200;
    static constexpr const char* ProductCode = "LP07";

    // Link result of a probe or an open.
    enum LinkResult {
        NoPedal = 0,
        UpdateMode = 1, // mode letter "B"
        ApplicationMode = 2, // mode letter "A"
    };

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

    // Wait after a firmware update: polls the bus this often.
    static constexpr int WaitPollMs = 250;

    // A link set up as the pedal needs it: HID transfers with the count byte.
    static std::unique_ptr<QZKBaseLibusb> createLink();

    explicit PedalSession(QZKBaseWriteThread* worker, QObject* parent = nullptr);
    ~PedalSession() override;

    // Opens the pedal, runs the version handshake and closes it again.
    int probe();
    // Why the last probe or open gave NoPedal (None after a successful one).
    OpenFailure reason() const { return m_reason; }

    // Opens the pedal; only in application mode does it start the receive
    // thread and send the device data request and the IR status request (the
    // worker must be a QUsbWriteThread). Returns the link result; the link
    // stays open on 1 or 2.
    int openApplicationMode();
    // Opens the pedal; only in update mode does it start the receive thread.
    int openUpdateMode();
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
    // The pedal the link has open (after openApplicationMode/openUpdateMode).
    Pedal currentPedal() const;

    // Waits up to timeoutMs for the pedal to answer in application mode,
    // probing every WaitPollMs, without blocking the event loop; ends with
    // applicationModeWaitEnded. A pedal that restarts gets a new address, so a
    // selected pedal is looked for on its bus only.
    void startWaitForApplicationMode(int timeoutMs);
    bool isWaiting() const;
    // The same, blocking the caller (a local event loop runs meanwhile).
    bool waitForApplicationMode(int timeoutMs);

signals:
    void applicationModeWaitEnded(bool found);

private:
    int open();
    void pollApplicationMode();
    void endWait(bool found);

    QZKBaseWriteThread* m_worker = nullptr;
    OpenFailure m_reason = OpenFailure::None;
    QTimer* m_waitTimer = nullptr;
    QDeadlineTimer m_waitDeadline;
    UsbLocation m_selectionBeforeWait;
};
