#pragma once

#include <libusb.h>

#include "common/usbtransfercanceller.h"

// One interrupt or bulk transfer carried to its end over libusb's
// asynchronous API, with the results of libusb's synchronous calls: 0 or a
// LIBUSB_ERROR code, and the bytes moved in *transferred (a time-out may still
// have moved some).
//
// libusb 1.0.26's own synchronous calls are not safe on several threads at
// once: their completion callback reads the transfer after flagging it done,
// while the owner, woken by another thread's event handling, may already have
// freed it. Here the callback's last act is to raise the flag, and the owner
// frees the transfer only after it has seen the flag, so the receive thread
// may read while other threads write on the same link.
class UsbTransfer {
public:
    // A transfer ended through its canceller gives LIBUSB_ERROR_INTERRUPTED.
    static int interrupt(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
        int length, int* transferred, unsigned int timeout, UsbTransferCanceller* canceller = nullptr);
    static int bulk(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
        int* transferred, unsigned int timeout, UsbTransferCanceller* canceller = nullptr);

    // How long past its time-out a transfer may stay out before it is
    // cancelled here: libusb ends a timed-out transfer itself, this only
    // guards against an event loop that never gets to it.
    static constexpr unsigned int CancelGraceMs = 250;

private:
    static int run(libusb_device_handle* handle, unsigned char endpoint, unsigned char type,
        unsigned char* data, int length, int* transferred, unsigned int timeout,
        UsbTransferCanceller* canceller);
};
