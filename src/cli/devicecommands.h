#pragma once

#include "cli/commandargs.h"
#include "cli/exitcode.h"
#include "usb/pedalsession.h"

#include <QJsonArray>
#include <QStringList>

#include <memory>

class CliOutput;
class QDataAnalysis;
class QUsbWriteThread;
class QZKBaseLibusb;

// The application-mode commands, on the same objects the editor's main window
// builds: the link, the worker QUsbWriteThread, the decoder QDataAnalysis and
// a PedalSession. devices, status, import SLOT FILE..., clear SLOT.
class DeviceCommands {
public:
    // How long the pedal gets to answer a request (names, a delete).
    static constexpr int ReplyTimeoutMs = 3000;
    static constexpr int UserSlots = 3;

    explicit DeviceCommands(CliOutput& out);
    ~DeviceCommands();

    ExitCode devices(const CommandArgs& args);
    ExitCode status(const CommandArgs& args);
    ExitCode import(const CommandArgs& args);
    ExitCode clear(const CommandArgs& args);

    // "1", "2" or "3"; 0 for anything else.
    static int parseSlot(const QString& text);

private:
    ExitCode open(const CommandArgs& args, bool changesPedal);
    // Opens a pedal to change it and waits for the names it reports at start.
    ExitCode openWithNames(const CommandArgs& args);
    ExitCode badSlot(const QString& text);
    // Asks for the IR names (0xEC) unless asked already, and waits for them (0xE7).
    ExitCode readNames(bool request);
    ExitCode lostOrSilent(const QString& what);
    QString slotName(int slot) const;
    QJsonArray slotsJson() const;
    void printSlots();

    CliOutput& m_out;
    // Released in reverse order: the worker (and its threads) before the link.
    std::unique_ptr<QZKBaseLibusb> m_link;
    std::unique_ptr<QUsbWriteThread> m_worker;
    std::unique_ptr<QDataAnalysis> m_decoder;
    std::unique_ptr<PedalSession> m_session;
    PedalSession::Pedal m_pedal;
    bool m_namesPending = false;
};
