// A device of the (virtual) bus opened straight through libusb, for the tests
// of the pedal itself. The handle holds its own reference on the default
// context; at the end of its scope, an early return of a failed check
// included, it releases the interface, closes the device and drops the
// context.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstddef>

namespace vpedal {

class UsbHandle {
public:
    UsbHandle()
        : m_init(libusb_init(nullptr))
    {
    }
    ~UsbHandle()
    {
        if (m_handle) {
            release();
            close();
        }
        if (m_init == 0)
            libusb_exit(nullptr);
    }
    UsbHandle(const UsbHandle&) = delete;
    UsbHandle& operator=(const UsbHandle&) = delete;

    operator libusb_device_handle*() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Opens `device`, closing first what the handle held; libusb's result.
    int open(libusb_device* device)
    {
        close();
        return m_init != 0 ? m_init : libusb_open(device, &m_handle);
    }

    // Opens the device at `index` of the bus, in enumeration order.
    int openAt(std::size_t index)
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        const int rc = n > 0 && index < std::size_t(n) ? open(list[index]) : int(LIBUSB_ERROR_NOT_FOUND);
        libusb_free_device_list(list, 1);
        return rc;
    }

    // Opens the device at `index` and claims its interface the way the
    // kernel allows (the HID driver detached first); false leaves it closed.
    bool openClaimed(std::size_t index = 0)
    {
        if (openAt(index) != 0)
            return false;
        if (libusb_kernel_driver_active(m_handle, 0) == 1)
            libusb_detach_kernel_driver(m_handle, 0);
        if (libusb_claim_interface(m_handle, 0) != 0)
            close();
        return m_handle != nullptr;
    }

    void release()
    {
        if (m_handle)
            libusb_release_interface(m_handle, 0);
    }

    // Closes without releasing the interface first, as a program may.
    void close()
    {
        if (m_handle)
            libusb_close(m_handle);
        m_handle = nullptr;
    }

private:
    const int m_init;
    libusb_device_handle* m_handle = nullptr;
};

} // namespace vpedal
