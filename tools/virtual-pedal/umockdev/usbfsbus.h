// The usbfs nodes of one emulated bus: one umockdev ioctl handler attached to
// every node the bus may ever give out, routing each client to the device that
// holds that address now. All nodes are attached before the command starts,
// while umockdev's worker thread is still idle; attaching later, from another
// thread, would race with the worker inside umockdev.
#pragma once

#include <umockdev.h>

#include <array>
#include <mutex>
#include <string>

class UsbfsDevice;

class UsbfsBus {
public:
    static constexpr int FirstAddress = 2;
    static constexpr int LastAddress = 31;

    UsbfsBus(UMockdevTestbed* testbed, int busNumber);
    ~UsbfsBus();
    UsbfsBus(const UsbfsBus&) = delete;
    UsbfsBus& operator=(const UsbfsBus&) = delete;

    bool attach(std::string* error);
    int busNumber() const { return m_busNumber; }
    static std::string devNode(int busNumber, int address);

    // Clients opening the node of `address` reach `device` from now on (null: none).
    void route(int address, UsbfsDevice* device);

private:
    static gboolean onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void onClientConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    UsbfsDevice* deviceFor(UMockdevIoctlClient* client);

    UMockdevTestbed* m_testbed;
    int m_busNumber;
    UMockdevIoctlBase* m_handler = nullptr;
    std::mutex m_mutex;
    std::array<UsbfsDevice*, LastAddress + 1> m_devices {};
};
