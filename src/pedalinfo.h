#pragma once

#include "usb/pedalsession.h"

#include <QString>

// What the window says about the pedal it has open: the product, the
// firmware version the pedal reports and where it is attached.
class PedalInfo {
public:
    // "bus 1, port 2.4" (the port path as the system numbers it), or the
    // address where the port is not known.
    static QString placeText(const UsbLocation& where);
    // Short lines for a tooltip and the "About this pedal" notice.
    static QString describe(const PedalSession::Pedal& pedal);
};
