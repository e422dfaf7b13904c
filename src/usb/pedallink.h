#pragma once

#include "common/qzkbaselibusb.h"
#include "common/versionanswer.h"

#include <memory>

// A link set up as the pedal needs it (HID transfers with the count byte),
// opened on the pedal's model. The session and the return watch both make
// their links here, so neither needs the other to talk to the pedal.
class PedalLink {
public:
    static std::unique_ptr<QZKBaseLibusb> create();
    // Opens the pedal by the model's ids and product code: the link result.
    static LinkResult open(QZKBaseLibusb& link);
};
