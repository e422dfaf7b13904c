#include "common/usbtransfercanceller.h"

void UsbTransferCanceller::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // The owner detaches under this lock before it frees the transfer, so it
    // is alive here; a cancel that finds it already done is harmless.
    if (m_transfer)
        libusb_cancel_transfer(m_transfer);
}

void UsbTransferCanceller::reset()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
}

bool UsbTransferCanceller::pending()
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void UsbTransferCanceller::attach(libusb_transfer* t)
{
    std::lock_guard lock(m_mutex);
    m_transfer = t;
    if (m_cancelled)
        libusb_cancel_transfer(t);
}

void UsbTransferCanceller::detach()
{
    std::lock_guard lock(m_mutex);
    m_transfer = nullptr;
}
