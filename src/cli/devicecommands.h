#pragma once

#include "cli/commandargs.h"
#include "cli/exitcode.h"
#include "record/slotrecord.h"
#include "usb/pedalsession.h"

#include <QJsonArray>
#include <QStringList>

#include <memory>

class CliOutput;
class QDataAnalysis;
class QUsbWriteThread;
class QZKBaseLibusb;

// The application-mode commands, on the same session the editor's main window
// opens: devices, status, import SLOT FILE..., clear SLOT.
class DeviceCommands {
public:
    // How long the pedal gets to answer a request (names, a delete).
    static constexpr int ReplyTimeoutMs = 3000;

    explicit DeviceCommands(CliOutput& out);
    ~DeviceCommands();

    ExitCode devices(const CommandArgs& args);
    ExitCode status(const CommandArgs& args);
    ExitCode import(const CommandArgs& args);
    ExitCode clear(const CommandArgs& args);

    // "1", "2" or "3"; 0 for anything else.
    static int parseSlot(const QString& text);
    static QString factoryName(int slot);

    // The pieces the record's commands build on. A change of a slot is
    // written to the record around it: kept and pending before the pedal is
    // touched (a record that cannot be written leaves the pedal alone), then
    // confirmed, or withdrawn when the pedal did not take it.
    ExitCode openWithNames(const CommandArgs& args);
    QString slotName(int slot) const;
    // Sends load.words (2048) with load.name into the slot. With
    // `unconfirmed` the record's confirmation is left to the caller, off the
    // way to the pedal: the entry comes back in it, and one given in it is
    // confirmed in the same write that begins this load.
    ExitCode loadSlot(SlotRecord& record, int slot, const SlotRecord::Load& load, bool showProgress,
        std::optional<SlotRecordEntry>* unconfirmed = nullptr);
    // The two halves of loadSlot: the pending entry (a refusal printed), then
    // the upload and its confirmation; requestNamesAfter asks for the IR
    // names once the pedal holds the load, before the record is confirmed.
    std::optional<SlotRecordEntry> beginSlotLoad(SlotRecord& record, int slot, const SlotRecord::Load& load,
        std::optional<SlotRecordEntry>* unconfirmed = nullptr);
    ExitCode sendSlotLoad(SlotRecord& record, int slot, const SlotRecord::Load& load,
        const SlotRecordEntry& entry, bool showProgress, std::optional<SlotRecordEntry>* unconfirmed,
        bool requestNamesAfter);
    ExitCode clearSlot(SlotRecord& record, int slot, const QString& action);
    void close();
    // The IR file's words as an import sends them, with the record's view of
    // where they came from; FileRefused when the file cannot be taken. With
    // `summary` the caller reports a refusal (in the summary) itself.
    ExitCode readIrFile(const QString& path, const QString& action, SlotRecord::Load& load,
        QString* summary = nullptr, const IrPrepOptions& options = IrPrepOptions());

private:
    ExitCode open(const CommandArgs& args, bool changesPedal);
    ExitCode badSlot(const QString& text);
    // Asks for the IR names (0xEC); readNames then waits for them.
    void requestNames();
    // Asks for the IR names (0xEC) unless asked already, and waits for them
    // (0xE7). Quiet: a failure is kept in m_namesError, not printed.
    ExitCode readNames(bool request, bool quiet = false);
    PedalError noAnswer(const QString& what) const;
    ExitCode lostOrSilent(const QString& what);
    QJsonArray slotsJson() const;
    void printSlots();

    CliOutput& m_out;
    std::unique_ptr<PedalSession> m_session;
    QZKBaseLibusb* m_link = nullptr;
    QUsbWriteThread* m_worker = nullptr;
    QDataAnalysis* m_decoder = nullptr;
    PedalSession::Pedal m_pedal;
    bool m_namesPending = false;
    QString m_namesError;
};
