#include "common/logcategories.h"

// QtFatalMsg as the default level enables none of debug, info, warning and
// critical: a user who does not ask sees nothing, not even warnings.
Q_LOGGING_CATEGORY(lcUsb, "lp07.usb", QtFatalMsg)
Q_LOGGING_CATEGORY(lcImport, "lp07.import", QtFatalMsg)
Q_LOGGING_CATEGORY(lcUpdate, "lp07.update", QtFatalMsg)
Q_LOGGING_CATEGORY(lcRecord, "lp07.record", QtFatalMsg)
Q_LOGGING_CATEGORY(lcInspect, "lp07.inspect", QtFatalMsg)
