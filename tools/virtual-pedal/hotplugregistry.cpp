#include "hotplugregistry.h"

#include "virtualbus.h"

#include <algorithm>

namespace vpedal {

namespace {

    bool idMatches(int wanted, int value)
    {
        return wanted == LIBUSB_HOTPLUG_MATCH_ANY || wanted == value;
    }

} // namespace

int HotplugRegistry::add(const Registration& registration)
{
    // Handles count up from 1 and are not reused, so a delivery left over from a removed callback
    // cannot reach a newer one.
    const int handle = m_nextHandle++;
    m_entries.push_back({ handle, registration });
    return handle;
}

void HotplugRegistry::remove(libusb_context* context, int handle)
{
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(),
            [&](const Entry& e) { return e.handle == handle && e.registration.context == context; }),
        m_entries.end());
    // Events still queued for it are dropped when they are taken.
}

const HotplugRegistry::Entry* HotplugRegistry::find(int handle) const
{
    for (const Entry& e : m_entries)
        if (e.handle == handle)
            return &e;
    return nullptr;
}

bool HotplugRegistry::userData(libusb_context* context, int handle, void** out) const
{
    const Entry* e = find(handle);
    if (!e || e->registration.context != context)
        return false;
    *out = e->registration.userData;
    return true;
}

bool HotplugRegistry::matches(int handle, uint16_t vendorId, uint16_t productId, uint8_t deviceClass) const
{
    const Entry* e = find(handle);
    return e && idMatches(e->registration.vendorId, vendorId)
        && idMatches(e->registration.productId, productId)
        && idMatches(e->registration.deviceClass, deviceClass);
}

void HotplugRegistry::announce(libusb_device* device, libusb_hotplug_event event, uint16_t vendorId,
    uint16_t productId, uint8_t deviceClass)
{
    for (const Entry& e : m_entries) {
        // events is a bit mask, so one entry can ask for arrivals and departures together.
        if (!(e.registration.events & event) || !matches(e.handle, vendorId, productId, deviceClass))
            continue;
        // Each queued delivery owns one reference, which keeps the device alive while it waits;
        // take() passes it on without releasing it.
        VirtualBus::ref(device);
        m_queue.push_back({ e.registration.context, { e.handle, device, event } });
    }
}

bool HotplugRegistry::pending(libusb_context* context) const
{
    return std::any_of(m_queue.begin(), m_queue.end(), [&](const Queued& q) { return q.context == context; });
}

std::vector<HotplugRegistry::Delivery> HotplugRegistry::take(libusb_context* context)
{
    std::vector<Delivery> out;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->context != context) {
            ++it;
            continue;
        }
        // Erasing in place keeps this context's events in order and leaves those of other contexts
        // queued.
        out.push_back(it->delivery);
        it = m_queue.erase(it);
    }
    return out;
}

bool HotplugRegistry::callbackFor(
    int handle, libusb_hotplug_callback_fn* callback, void** userData, libusb_context** context) const
{
    const Entry* e = find(handle);
    if (!e)
        return false;
    *callback = e->registration.callback;
    *userData = e->registration.userData;
    *context = e->registration.context;
    return true;
}

void HotplugRegistry::interrupt(libusb_context* context)
{
    // A context is listed at most once, so two interrupts before a takeInterrupt() count as one.
    if (std::find(m_interrupted.begin(), m_interrupted.end(), context) == m_interrupted.end())
        m_interrupted.push_back(context);
}

bool HotplugRegistry::takeInterrupt(libusb_context* context)
{
    auto it = std::find(m_interrupted.begin(), m_interrupted.end(), context);
    if (it == m_interrupted.end())
        return false;
    m_interrupted.erase(it);
    return true;
}

} // namespace vpedal
