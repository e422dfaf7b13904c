// libusb's hot-plug callbacks on the virtual bus. A plug or an unplug queues
// one event per matching callback; the events wait until event handling on
// the callback's own context takes them, as libusb delivers them, and the
// callbacks run there without the bus lock. Guarded by the bus's lock, except
// where a function says otherwise.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <vector>

namespace vpedal {

class HotplugRegistry {
public:
    struct Registration {
        libusb_context* context = nullptr;
        int events = 0;
        int vendorId = LIBUSB_HOTPLUG_MATCH_ANY;
        int productId = LIBUSB_HOTPLUG_MATCH_ANY;
        int deviceClass = LIBUSB_HOTPLUG_MATCH_ANY;
        libusb_hotplug_callback_fn callback = nullptr;
        void* userData = nullptr;
    };
    // One callback to run: the device holds a reference for it.
    struct Delivery {
        int handle = 0;
        libusb_device* device = nullptr;
        libusb_hotplug_event event = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    };

    int add(const Registration& registration);
    void remove(libusb_context* context, int handle);
    bool userData(libusb_context* context, int handle, void** out) const;

    // Queues the event for every matching callback (a device reference each).
    void announce(libusb_device* device, libusb_hotplug_event event, uint16_t vendorId, uint16_t productId,
        uint8_t deviceClass);
    // Deliveries for one context (arrivals for ENUMERATE when handle is given).
    bool pending(libusb_context* context) const;
    std::vector<Delivery> take(libusb_context* context);
    // The callback of a delivery, if it is still registered.
    bool callbackFor(
        int handle, libusb_hotplug_callback_fn* callback, void** userData, libusb_context** context) const;
    bool matches(int handle, uint16_t vendorId, uint16_t productId, uint8_t deviceClass) const;

    // libusb_interrupt_event_handler: the context's handler returns at once, once.
    void interrupt(libusb_context* context);
    bool takeInterrupt(libusb_context* context);

private:
    struct Entry {
        int handle = 0;
        Registration registration;
    };
    struct Queued {
        libusb_context* context = nullptr;
        Delivery delivery;
    };
    const Entry* find(int handle) const;

    std::vector<Entry> m_entries;
    std::vector<Queued> m_queue;
    std::vector<libusb_context*> m_interrupted;
    int m_nextHandle = 1;
};

} // namespace vpedal
