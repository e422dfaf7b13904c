#pragma once

#include <libusb.h>

#include <mutex>

// Lets another thread end a transfer that is waiting: the receive thread's
// read would otherwise hold up whoever stops it for the rest of its time-out.
// A cancel that comes between two transfers ends the next one at once, until
// reset(): the stop request is not lost in the gap.
class UsbTransferCanceller {
public:
    void cancel();
    void reset();

private:
    friend class UsbTransfer;
    bool pending();
    // Registers t, in flight, as the waiting transfer; cancels it at once
    // when a cancel is pending.
    void attach(libusb_transfer* t);
    void detach();

    std::mutex m_mutex;
    libusb_transfer* m_transfer = nullptr;
    bool m_cancelled = false;
};
