#pragma once

// Why an Open() opened nothing, for the user's message and the log. When
// several matching devices failed, the one the user can act on is kept: a
// refused permission before a busy interface before a silent pedal.
enum class OpenFailure {
    None, // a pedal was opened
    NoDevice, // no device with the vendor and product ids (or none at the selected place)
    OtherProduct, // it answered, but as another product or in no known mode
    Silent, // it took the version request but never answered
    OpenError, // a libusb call failed otherwise
    InterfaceBusy, // another program holds the interface
    NoPermission, // libusb_open refused: this user may not open the device
    NoUsbAccess, // libusb itself could not start, so no device can even be listed
};
