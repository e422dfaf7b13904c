/*
 * Connects umockdev's ioctl emulation to whichever device currently sits at a bus address. attach
 * puts one shared handler on the whole address range, and each client is then matched by the node
 * path it opened to the device that route stored there. The table has its own lock, as plugging
 * and umockdev's callbacks can run on different threads.
 */
#include "usbfsbus.h"

#include "usbfsdevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

UsbfsBus::UsbfsBus(UMockdevTestbed* testbed, int busNumber)
    : m_testbed(testbed)
    , m_busNumber(busNumber)
{
}

UsbfsBus::~UsbfsBus()
{
    if (m_handler) {
        // The signals carry this object as their data, so they are cut before the reference is
        // dropped, in case something else keeps the handler alive.
        g_signal_handlers_disconnect_by_data(m_handler, this);
        g_object_unref(m_handler);
    }
}

std::string UsbfsBus::devNode(int busNumber, int address)
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", busNumber, address);
    return node;
}

bool UsbfsBus::attach(std::string* error)
{
    m_handler = umockdev_ioctl_base_new();
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbfsBus::onIoctl), this);
    g_signal_connect(m_handler, "client-connected", G_CALLBACK(&UsbfsBus::onClientConnected), this);
    // Covers the whole range up front, so a replug at a new address needs only route.
    for (int address = FirstAddress; address <= LastAddress; ++address) {
        GError* err = nullptr;
        if (!umockdev_testbed_attach_ioctl(
                m_testbed, devNode(m_busNumber, address).c_str(), m_handler, &err)) {
            *error = "cannot attach an ioctl handler to " + devNode(m_busNumber, address) + ": "
                + (err ? err->message : "?");
            g_clear_error(&err);
            return false;
        }
    }
    return true;
}

void UsbfsBus::route(int address, UsbfsDevice* device)
{
    std::lock_guard lock(m_mutex);
    if (address >= FirstAddress && address <= LastAddress)
        m_devices[size_t(address)] = device;
}

UsbfsDevice* UsbfsBus::deviceFor(UMockdevIoctlClient* client)
{
    const char* node = umockdev_ioctl_client_get_devnode(client);
    int bus = 0;
    int address = 0;
    // "/dev/bus/usb/001/005" gives bus 1 and address 5. The range check also keeps the array index
    // below valid.
    if (!node || std::sscanf(node, "/dev/bus/usb/%d/%d", &bus, &address) != 2 || bus != m_busNumber
        || address < FirstAddress || address > LastAddress)
        return nullptr;
    std::lock_guard lock(m_mutex);
    // The caller uses the pointer after the lock is released, so a device must outlive its route.
    return m_devices[size_t(address)];
}

gboolean UsbfsBus::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    UsbfsDevice* device = static_cast<UsbfsBus*>(self)->deviceFor(client);
    if (device)
        device->handleIoctl(client);
    else
        umockdev_ioctl_client_complete(client, -1, ENODEV);
    // Tells umockdev the ioctl was handled, also when it was answered with ENODEV.
    return TRUE;
}

void UsbfsBus::onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    if (UsbfsDevice* device = static_cast<UsbfsBus*>(self)->deviceFor(client))
        device->clientConnected(client);
}
