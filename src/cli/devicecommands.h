#pragma once

#include "actions/slotchange.h"
#include "cli/commandargs.h"
#include "cli/exitcode.h"
#include "record/slotrecord.h"
#include "usb/pedalsession.h"
#include "usb/slot.h"

#include <QJsonArray>
#include <QStringList>

#include <array>
#include <memory>

class CliOutput;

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

    // The pieces the record's commands build on. Each change of a slot is a
    // SlotChange (the record written around the pedal's change), waited for.
    ExitCode openWithNames(const CommandArgs& args);
    QString slotName(int slot) const;
    // Sends load.words (2048) with load.name into the slot. With
    // `unconfirmed` the record's confirmation is left to the caller, off the
    // way to the pedal: the entry comes back in it, and one given in it is
    // confirmed in the same write that begins this load.
    ExitCode loadSlot(SlotRecord& record, int slot, const SlotRecord::Load& load, bool showProgress,
        std::optional<SlotRecordEntry>* unconfirmed = nullptr);
    ExitCode clearSlot(SlotRecord& record, int slot, const QString& action);
    // A record entry put back: its kept words with its name, or a clear.
    ExitCode putBack(
        SlotRecord& record, const SlotRecordEntry& entry, const QString& action, bool showProgress);
    void close();
    // The IR file's words as an import sends them, with the record's view of
    // where they came from; FileRefused when the file cannot be taken. With
    // `summary` the caller reports a refusal (in the summary) itself.
    ExitCode readIrFile(const QString& path, const QString& action, SlotRecord::Load& load,
        QString* summary = nullptr, const IrPrepOptions& options = IrPrepOptions());

private:
    ExitCode change(SlotRecord& record, SlotChange::Request request, bool showProgress,
        std::optional<SlotRecordEntry>* unconfirmed);
    ExitCode open(const CommandArgs& args, bool changesPedal);
    ExitCode badSlot(const QString& text);
    // The session's names action: the names the open asked for while they
    // are on their way, otherwise asked again. Quiet: a failure is kept in
    // m_namesError, not printed.
    ExitCode readNames(bool quiet = false);
    QJsonArray slotsJson() const;
    void printSlots();

    CliOutput& m_out;
    std::unique_ptr<PedalSession> m_session;
    PedalSession::Pedal m_pedal;
    // The names last read, as the pedal sent them.
    std::array<QString, Slot::Count> m_names;
    // A slot changed since the names were last read: its name is not known.
    std::array<bool, Slot::Count> m_namesStale {};
    QString m_namesError;
};
