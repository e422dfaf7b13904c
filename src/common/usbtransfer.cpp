#include "common/usbtransfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The completion flag is the int that libusb_handle_events_timeout_completed
// watches; the callback and the owner reach it through atomic_ref.
int isDone(int& completed)
{
    return std::atomic_ref<int>(completed).load(std::memory_order_acquire);
}

// Runs inside the event handling of whichever thread holds libusb's events
// lock. The owner frees the transfer as soon as it sees the flag, so raising
// the flag is the last touch of the transfer here.
void LIBUSB_CALL onTransferDone(libusb_transfer* transfer)
{
    int* completed = static_cast<int*>(transfer->user_data);
    std::atomic_ref<int>(*completed).store(1, std::memory_order_release);
}

int resultOf(libusb_transfer_status status, bool cancelledHere, bool cancelledByOwner)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
        // Here once the time-out has passed, else by the owner's canceller.
        if (cancelledByOwner)
            return LIBUSB_ERROR_INTERRUPTED;
        return cancelledHere ? LIBUSB_ERROR_TIMEOUT : LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_ERROR:
        return LIBUSB_ERROR_IO;
    }
    return LIBUSB_ERROR_OTHER;
}

} // namespace

int UsbTransfer::interrupt(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
    int length, int* transferred, unsigned int timeout, UsbTransferCanceller* canceller)
{
    return run(
        handle, endpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, data, length, transferred, timeout, canceller);
}

int UsbTransfer::bulk(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
    int* transferred, unsigned int timeout, UsbTransferCanceller* canceller)
{
    return run(handle, endpoint, LIBUSB_TRANSFER_TYPE_BULK, data, length, transferred, timeout, canceller);
}

int UsbTransfer::run(libusb_device_handle* handle, unsigned char endpoint, unsigned char type,
    unsigned char* data, int length, int* transferred, unsigned int timeout, UsbTransferCanceller* canceller)
{
    if (transferred)
        *transferred = 0;
    if (!handle || length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return LIBUSB_ERROR_NO_MEM;

    int completed = 0;
    transfer->dev_handle = handle;
    transfer->endpoint = endpoint;
    transfer->type = type;
    transfer->timeout = timeout;
    transfer->buffer = data;
    transfer->length = length;
    transfer->callback = onTransferDone;
    transfer->user_data = &completed;

    // A stop that came before the transfer ends it before it starts.
    if (canceller && canceller->pending()) {
        libusb_free_transfer(transfer);
        return LIBUSB_ERROR_INTERRUPTED;
    }
    int rc = libusb_submit_transfer(transfer);
    if (rc != 0) {
        libusb_free_transfer(transfer);
        return rc;
    }
    // Registered once it is in flight (a cancel before that would be lost);
    // a cancel that came in between is carried out here.
    if (canceller)
        canceller->attach(transfer);

    // timeout 0 waits for ever, as in libusb; the wait then wakes once a second.
    const bool bounded = timeout != 0;
    const Clock::time_point cancelAt
        = Clock::now() + std::chrono::milliseconds(timeout) + std::chrono::milliseconds(CancelGraceMs);
    bool cancelRequested = false;
    while (!isDone(completed)) {
        auto wait = std::chrono::microseconds(std::chrono::seconds(1));
        if (bounded && !cancelRequested) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(cancelAt - Clock::now());
            wait = std::max(std::chrono::microseconds(0), std::min(wait, left));
        }
        timeval tv {};
        tv.tv_sec = static_cast<decltype(tv.tv_sec)>(wait.count() / 1000000);
        tv.tv_usec = static_cast<decltype(tv.tv_usec)>(wait.count() % 1000000);
        rc = libusb_handle_events_timeout_completed(nullptr, &tv, &completed);
        if (cancelRequested || isDone(completed))
            continue;
        // An event loop that fails, or a time-out that never came: cancel, and
        // wait for the cancellation to come back before the transfer is freed.
        // The buffer belongs to the caller, so the transfer is never abandoned.
        // (A cancel that finds the transfer already done is harmless: its
        // completion comes with the next round.)
        const bool failed = rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED;
        if (failed || (bounded && Clock::now() >= cancelAt)) {
            libusb_cancel_transfer(transfer);
            cancelRequested = true;
        }
    }

    if (canceller)
        canceller->detach();
    if (transferred)
        *transferred = transfer->actual_length;
    rc = resultOf(transfer->status, cancelRequested, canceller && !cancelRequested);
    libusb_free_transfer(transfer);
    return rc;
}
