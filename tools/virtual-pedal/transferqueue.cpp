#include "transferqueue.h"

#include "virtualbus.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace vpedal {

namespace {

    constexpr uint8_t kOutEndpoint = 0x01;
    constexpr uint8_t kInEndpoint = 0x81;
    constexpr auto kUsbFrame = std::chrono::milliseconds(1);
    // libusb_handle_events and libusb_handle_events_completed wait this long at most.
    constexpr auto kDefaultEventWait = std::chrono::seconds(60);

    uint64_t threadTag()
    {
        return std::hash<std::thread::id>()(std::this_thread::get_id());
    }

    // A null flag counts as not set. The acquire load pairs with the release store in syncDone, so
    // a thread that sees the flag up also sees the status and length written before it.
    bool isSet(int* flag)
    {
        return flag && std::atomic_ref<int>(*flag).load(std::memory_order_acquire);
    }

    // The owner of a synchronous transfer frees it once the flag is up: nothing after it.
    void LIBUSB_CALL syncDone(libusb_transfer* t)
    {
        std::atomic_ref<int>(*static_cast<int*>(t->user_data)).store(1, std::memory_order_release);
    }

    // As libusb's synchronous calls report a transfer's end.
    int syncResult(libusb_transfer_status status)
    {
        switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_ERROR:
        case LIBUSB_TRANSFER_CANCELLED:
            return LIBUSB_ERROR_IO;
        }
        // Reached only by a value outside the enumerators above.
        return LIBUSB_ERROR_OTHER;
    }

} // namespace

TransferQueue::TransferQueue(VirtualBus& bus)
    : m_bus(bus)
{
}

libusb_transfer* TransferQueue::allocate(int isoPackets)
{
    if (isoPackets < 0)
        return nullptr;
    // The packet descriptors sit directly behind the struct in the same block, so one free
    // releases both.
    const size_t size = sizeof(libusb_transfer) + size_t(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    auto* t = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (t)
        t->num_iso_packets = isoPackets;
    return t;
}

void TransferQueue::release(libusb_transfer* t)
{
    if (!t)
        return;
    {
        std::lock_guard lock(m_bus.m_mutex);
        // A transfer still queued must leave the queue before its memory goes, or the next collect
        // would follow a dangling pointer. The subtraction turns the pointer from find into an
        // index for erase.
        if (InFlight* f = find(t)) {
            if (f->handle && m_bus.alive(f->handle->device))
                f->handle->device->pedal->core->violation("transfer freed while in flight");
            m_inFlight.erase(m_inFlight.begin() + (f - m_inFlight.data()));
        }
    }
    std::free(t);
}

// The pointer leads into the vector, so it holds only until an entry is added or erased.
TransferQueue::InFlight* TransferQueue::find(const libusb_transfer* t)
{
    for (InFlight& f : m_inFlight)
        if (f.transfer == t)
            return &f;
    return nullptr;
}

// The checks of a transfer handed to the bus, the same for every kind of call.
int TransferQueue::admit(libusb_device_handle* h, const libusb_transfer* t, bool* overflow)
{
    *overflow = false;
    // This comes first because the checks after it reach through the device to its pedal.
    if (!h || !m_bus.alive(h->device))
        return LIBUSB_ERROR_NO_DEVICE;
    PedalCore& core = *h->device->pedal->core;
    if (h->device->pedal->claimedBy != h) {
        core.violation("transfer on an interface the host has not claimed");
        return LIBUSB_ERROR_IO;
    }
    if (t->type == LIBUSB_TRANSFER_TYPE_BULK) {
        core.violation("bulk transfer; the pedal has interrupt endpoints only");
        return LIBUSB_ERROR_IO;
    }
    if (t->type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        core.violation(
            "transfer of type " + std::to_string(t->type) + "; the pedal has interrupt endpoints only");
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    // A transfer of length 0 may have a null buffer; one with bytes to move may not.
    if (t->length < 0 || (t->length > 0 && !t->buffer))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (t->endpoint == kOutEndpoint)
        return 0;
    if (t->endpoint != kInEndpoint) {
        char text[64];
        std::snprintf(text, sizeof text, "transfer on endpoint 0x%02X", t->endpoint);
        core.violation(text);
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // A buffer shorter than the pedal's packet fails only when the packet
    // arrives, and the packet is lost, as with a real URB.
    *overflow = t->length < PedalCore::kPacket;
    if (*overflow)
        core.violation("IN transfer of " + std::to_string(t->length) + " bytes; the pedal sends 64");
    return 0;
}

int TransferQueue::submit(libusb_transfer* t)
{
    if (!t || !t->dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard lock(m_bus.m_mutex);
    const Clock::time_point now = Clock::now();
    // The bus is brought up to now before admit asks whether the device is still alive.
    m_bus.tick(now);
    if (find(t))
        return LIBUSB_ERROR_BUSY;
    InFlight f;
    const int rc = admit(t->dev_handle, t, &f.overflow);
    if (rc != 0)
        return rc;
    f.transfer = t;
    f.handle = t->dev_handle;
    // Taken here because hostOut runs later on whichever thread handles events, which need not be
    // the one that wrote.
    f.source = threadTag();
    f.in = t->endpoint == kInEndpoint;
    Pedal& p = *f.handle->device->pedal;
    if (f.in) {
        // A timeout of 0 means the read waits without limit. Only IN transfers get a deadline.
        f.deadline = t->timeout == 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(t->timeout);
    } else {
        f.due = now;
        if (m_bus.m_fullSpeed) {
            // One interrupt transaction per 1 ms frame: the transfer ends with its frame.
            const Clock::time_point slot = std::max(now, p.outFree);
            if (slot > now)
                ++p.core->stats().outThrottled;
            f.due = slot + kUsbFrame;
            p.outFree = f.due;
        }
    }
    m_inFlight.push_back(f);
    // The event handler may be asleep until a later moment; waking it makes it work out its next
    // wake time with this transfer included.
    m_bus.m_changed.notify_all();
    return 0;
}

// Returning 0 means only that the cancel was noted. The buffer and transfer stay in use until the
// callback reports the cancelled status, and a second cancel before then finds nothing to do.
int TransferQueue::cancel(libusb_transfer* t)
{
    std::lock_guard lock(m_bus.m_mutex);
    InFlight* f = find(t);
    if (!f || f->cancelled)
        return LIBUSB_ERROR_NOT_FOUND;
    f->cancelled = true;
    m_bus.m_changed.notify_all();
    return 0;
}

void TransferQueue::dropHandle(libusb_device_handle* h)
{
    std::lock_guard lock(m_bus.m_mutex);
    for (InFlight& f : m_inFlight) {
        if (f.handle != h)
            continue;
        if (m_bus.alive(h->device))
            h->device->pedal->core->violation("handle closed with a transfer in flight");
        // With the handle cleared, the next collect ends the transfer as having no device and does
        // not touch h again.
        f.handle = nullptr;
    }
    m_bus.m_changed.notify_all();
}

// At full speed a packet waits for both the pedal's answer and a free link: due at 10.2 ms with
// inFree at 10.5 ms gives 10.5 ms. nextEvent passes false for countThrottled because it only plans
// the next wake and must not alter the statistics.
Clock::time_point TransferQueue::inDue(Pedal& p, Clock::time_point now, bool countThrottled)
{
    Clock::time_point due = p.core->nextInDue();
    if (m_bus.m_fullSpeed && due != Clock::time_point::max() && p.inFree > due) {
        if (countThrottled && p.inFree > now && due <= now)
            ++p.core->stats().inThrottled;
        due = p.inFree;
    }
    return due;
}

// Adds to done itself but leaves f in the queue, so on true the caller must erase the entry
// without recording it again. The packet is taken from the core before the overflow test, which is
// why a short buffer loses it.
bool TransferQueue::finishIn(InFlight& f, Pedal& p, Clock::time_point now, std::vector<Finished>* done)
{
    uint8_t packet[PedalCore::kPacket];
    if (inDue(p, now, true) <= now && p.core->takeIn(now, packet)) {
        if (m_bus.m_fullSpeed)
            p.inFree = now + kUsbFrame;
        m_bus.tick(now); // a reboot may wait for this very transfer
        if (f.overflow) {
            done->push_back({ f.transfer, LIBUSB_TRANSFER_OVERFLOW, 0 });
        } else {
            std::memcpy(f.transfer->buffer, packet, sizeof packet);
            done->push_back({ f.transfer, LIBUSB_TRANSFER_COMPLETED, PedalCore::kPacket });
        }
        return true;
    }
    return false;
}

// Ends what is due at now. OUT transfers go first, so that an answer they
// cause is there for the IN transfers of the same round.
void TransferQueue::collect(Clock::time_point now, std::vector<Finished>* done)
{
    m_bus.tick(now);
    auto end = [&](std::vector<InFlight>::iterator it, libusb_transfer_status status, int length) {
        done->push_back({ it->transfer, status, length });
        return m_inFlight.erase(it);
    };
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (it->cancelled) {
            if (it->in && it->handle && m_bus.alive(it->handle->device))
                ++it->handle->device->pedal->readsCancelled;
            it = end(it, LIBUSB_TRANSFER_CANCELLED, 0);
        } else if (!it->handle || !m_bus.alive(it->handle->device))
            it = end(it, LIBUSB_TRANSFER_NO_DEVICE, 0);
        else if (!it->in && it->due <= now) {
            Pedal& p = *it->handle->device->pedal;
            libusb_transfer* t = it->transfer;
            const PedalCore::Event e = p.core->hostOut(t->buffer, t->length, it->source, now);
            it = end(it, LIBUSB_TRANSFER_COMPLETED, t->length);
            m_bus.handle(p, e, now);
            m_bus.m_changed.notify_all();
        } else
            ++it;
    }
    // Each pedal's packets go to its IN transfers in the order they were submitted.
    std::vector<Pedal*> served;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (!it->in) {
            ++it;
            continue;
        }
        if (!it->handle || !m_bus.alive(it->handle->device)) {
            it = end(it, LIBUSB_TRANSFER_NO_DEVICE, 0);
            continue;
        }
        Pedal* p = it->handle->device->pedal;
        const bool first = std::find(served.begin(), served.end(), p) == served.end();
        served.push_back(p);
        if (first && finishIn(*it, *p, now, done)) {
            it = m_inFlight.erase(it);
        } else if (now >= it->deadline) {
            ++p->core->stats().readTimeouts;
            it = end(it, LIBUSB_TRANSFER_TIMED_OUT, 0);
        } else
            ++it;
    }
}

Clock::time_point TransferQueue::nextEvent(Clock::time_point now)
{
    Clock::time_point t = m_bus.nextScheduled();
    // A transfer that is cancelled or has lost its device is ready to end, so the answer is now
    // and the handler does not sleep.
    for (InFlight& f : m_inFlight) {
        if (f.cancelled || !f.handle || !m_bus.alive(f.handle->device))
            return now;
        if (f.in)
            t = std::min({ t, f.deadline, inDue(*f.handle->device->pedal, now, false) });
        else
            t = std::min(t, f.due);
    }
    return t;
}

int TransferQueue::handleEvents(const timeval* tv, int* completed)
{
    Clock::time_point now = Clock::now();
    // A zero tv makes limit equal to now: the loop collects once and returns without sleeping.
    const Clock::time_point limit = tv
        ? now + std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
        : now + kDefaultEventWait;
    std::unique_lock lock(m_bus.m_mutex);
    // Checked under the lock before any waiting, since another thread may already have finished
    // the transfer the caller waits for.
    if (isSet(completed))
        return 0;
    if (m_handlerActive) {
        // Another thread handles events: wait for its round to end, as libusb_wait_for_event.
        m_bus.m_changed.wait_until(lock, limit, [&] { return !m_handlerActive || isSet(completed); });
        return 0;
    }
    m_handlerActive = true;
    std::vector<Finished> done;
    std::vector<HotplugRegistry::Delivery> plugged;
    while (true) {
        now = Clock::now();
        collect(now, &done);
        // Hot-plug callbacks registered on the default context come here too.
        plugged = m_bus.m_hotplug.take(nullptr);
        if (!done.empty() || !plugged.empty() || m_bus.m_hotplug.takeInterrupt(nullptr) || now >= limit
            || isSet(completed))
            break;
        // The sleep lasts at most one second even if nothing is scheduled; then the loop looks at
        // the queue, the hot-plug events and the flag again.
        const Clock::time_point wake = std::min({ limit, nextEvent(now), now + std::chrono::seconds(1) });
        m_bus.m_changed.wait_until(lock, wake);
    }
    // Callbacks run without the bus lock (they may submit again), but still as
    // the one event handler.
    lock.unlock();
    for (const Finished& d : done) {
        d.transfer->status = d.status;
        d.transfer->actual_length = d.length;
        // The callback is the last use of this transfer here, because it may free it or submit it
        // again.
        if (d.transfer->callback)
            d.transfer->callback(d.transfer);
    }
    m_bus.deliver(plugged);
    lock.lock();
    m_handlerActive = false;
    // Threads held back by m_handlerActive wake here. This also reaches a synchronous caller whose
    // flag was raised by a callback in this round, as syncDone itself notifies nobody.
    m_bus.m_changed.notify_all();
    return 0;
}

int TransferQueue::transferSync(libusb_device_handle* h, unsigned char endpoint, unsigned char type,
    unsigned char* data, int length, int* transferred, unsigned int timeout)
{
    if (transferred)
        *transferred = 0;
    libusb_transfer* t = allocate(0);
    if (!t)
        return LIBUSB_ERROR_NO_MEM;
    int completed = 0;
    t->dev_handle = h;
    t->endpoint = endpoint;
    t->type = type;
    t->timeout = timeout;
    t->buffer = data;
    t->length = length;
    t->callback = syncDone;
    t->user_data = &completed;
    int rc = submit(t);
    if (rc == 0) {
        // One call may return before this transfer ends, after its time limit or after a round
        // that finished only others, hence the loop. completed lives on this stack frame, so
        // leaving earlier would let syncDone write to a dead variable.
        while (!isSet(&completed))
            handleEvents(nullptr, &completed);
        if (transferred)
            *transferred = t->actual_length;
        rc = syncResult(t->status);
    }
    // Whether submit refused the transfer or it has ended, it is no longer queued, so release just
    // frees it.
    release(t);
    return rc;
}

} // namespace vpedal
