// libusb's asynchronous transfers on the virtual bus. A submitted transfer
// waits here until the pedal takes it (OUT) or has a packet for it (IN), its
// time-out passes, it is cancelled or the pedal is unplugged. Completions are
// found and their callbacks run inside the event handling of whichever thread
// calls it, one thread at a time, as libusb's events lock allows; the others
// wait for that round to end. The synchronous transfers are built on the same
// queue, as libusb builds them.
#pragma once

#include "pedalcore.h"

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <vector>

namespace vpedal {

class VirtualBus;
struct Pedal;

class TransferQueue {
public:
    explicit TransferQueue(VirtualBus& bus);

    static libusb_transfer* allocate(int isoPackets);
    // Frees a transfer; one still in flight is a violation and leaves the queue.
    void release(libusb_transfer* t);
    int submit(libusb_transfer* t);
    int cancel(libusb_transfer* t);
    // tv null: up to 60 s, as libusb_handle_events. completed: as libusb, the
    // call returns at once when *completed is set (read atomically).
    int handleEvents(const timeval* tv, int* completed);
    // The handle goes away: its transfers still in flight are a violation and end with NO_DEVICE.
    void dropHandle(libusb_device_handle* h);

    // libusb_interrupt_transfer and libusb_bulk_transfer.
    int transferSync(libusb_device_handle* h, unsigned char endpoint, unsigned char type, unsigned char* data,
        int length, int* transferred, unsigned int timeout);

private:
    struct InFlight {
        libusb_transfer* transfer = nullptr;
        libusb_device_handle* handle = nullptr; // null once the handle was closed under it
        uint64_t source = 0; // the submitting thread, for the pedal's interleaving check
        bool in = false;
        bool overflow = false; // IN buffer shorter than the pedal's packet
        bool cancelled = false;
        Clock::time_point due {}; // OUT: the end of its bus frame
        Clock::time_point deadline {}; // IN: its time-out
    };
    struct Finished {
        libusb_transfer* transfer;
        libusb_transfer_status status;
        int length;
    };

    int admit(libusb_device_handle* h, const libusb_transfer* t, bool* overflow);
    void collect(Clock::time_point now, std::vector<Finished>* done);
    bool finishIn(InFlight& f, Pedal& p, Clock::time_point now, std::vector<Finished>* done);
    Clock::time_point inDue(Pedal& p, Clock::time_point now, bool countThrottled);
    Clock::time_point nextEvent(Clock::time_point now);
    InFlight* find(const libusb_transfer* t);

    VirtualBus& m_bus;
    // Guarded by the bus's lock.
    std::vector<InFlight> m_inFlight;
    bool m_handlerActive = false;
};

} // namespace vpedal
