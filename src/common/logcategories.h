#pragma once

#include <QLoggingCategory>

// Diagnostics for a user whose pedal is not found or misbehaves. All of them
// are off unless asked for, e.g. QT_LOGGING_RULES="lp07.*=true"; no frame's
// bytes are ever written to them.
Q_DECLARE_LOGGING_CATEGORY(lcUsb) // "lp07.usb": discovery, opening, the handshake, transfers
Q_DECLARE_LOGGING_CATEGORY(lcImport) // "lp07.import": IR uploads
Q_DECLARE_LOGGING_CATEGORY(lcUpdate) // "lp07.update": firmware updates and the hand-over after one
Q_DECLARE_LOGGING_CATEGORY(lcRecord) // "lp07.record": the slot record (lines skipped, writes refused)
Q_DECLARE_LOGGING_CATEGORY(lcInspect) // "lp07.inspect": where an inspection and its plot spend their time
