#include "common/qzkbaselibusb.h"

#include "common/framecodec.h"
#include "common/logcategories.h"
#include "common/pedalprotocol.h"
#include "common/usbtransfer.h"
#include "common/versionanswer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a device's place without opening it, so a device this user may not open can still be
// listed and named in the log.
UsbLocation locationOf(libusb_device* dev)
{
    UsbLocation where;
    where.bus = libusb_get_bus_number(dev);
    where.address = libusb_get_device_address(dev);
    // A root hub has no port path (0) and a path longer than the array gives a negative error;
    // both end as portCount 0.
    const int count = libusb_get_port_numbers(dev, where.ports.data(), int(where.ports.size()));
    where.portCount = count > 0 ? count : 0;
    return where;
}

// Whether the device at where is one Open() may try under the selection.
bool selects(const UsbLocation& selection, const UsbLocation& where)
{
    // A port path outranks bus and address: it stays the same when the device is plugged into the
    // same port again, while the address usually changes.
    if (selection.portCount > 0)
        return selection.samePort(where);
    // A negative field matches anything: bus 1 with address -1 accepts every device on bus 1.
    return (selection.bus < 0 || where.bus == selection.bus)
        && (selection.address < 0 || where.address == selection.address);
}

// "bus 1 address 7": how a user finds the device in lsusb.
QString describe(UsbLocation where)
{
    return QStringLiteral("bus %1 address %2").arg(where.bus).arg(where.address);
}

const char* errorName(int rc)
{
    return libusb_error_name(rc);
}

// The last failed start of libusb in this process: its result and the system's
// error behind it (libusb reports a refused file descriptor as OTHER alone).
std::atomic<int> g_initError { 0 };
std::atomic<int> g_initErrno { 0 };

} // namespace

QZKBaseLibusb::QZKBaseLibusb()
{
    m_contextReady = startUsb(nullptr) == 0;
    if (!m_contextReady)
        qCWarning(lcUsb, "no pedal can be found: %s", qPrintable(usbStartError().logLine()));
}

int QZKBaseLibusb::startUsb(libusb_context** ctx)
{
    errno = 0;
    const int rc = libusb_init(ctx);
    const int systemError = errno;
    if (rc != 0) {
        g_initErrno = rc == LIBUSB_ERROR_NO_MEM ? ENOMEM : systemError;
        g_initError = rc;
        qCWarning(lcUsb, "libusb_init failed: %s (%s)", errorName(rc),
            systemError ? std::strerror(systemError) : "no system error");
    }
    return rc;
}

PedalError QZKBaseLibusb::usbStartError()
{
    const int rc = g_initError;
    if (rc == 0)
        return PedalError();
    const int systemError = g_initErrno;
    const QString why = systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)).toLower()
                                         : QStringLiteral("libusb could not start");
    return PedalError(PedalError::Kind::Failure,
        QStringLiteral("cannot start USB access: %1 (libusb_init: %2)")
            .arg(why, QLatin1String(errorName(rc))));
}

bool QZKBaseLibusb::refusedWithoutUsb(const char* doing)
{
    if (m_contextReady)
        return false;
    qCWarning(lcUsb, "%s refused: libusb did not start", doing);
    m_openFailure = OpenFailure::NoUsbAccess;
    return true;
}

QZKBaseLibusb::~QZKBaseLibusb()
{
    // The handle has to be closed before libusb_exit tears down the context it belongs to.
    Close();
    std::free(m_productCode);
    m_productCode = nullptr;
    if (m_contextReady)
        libusb_exit(nullptr);
}

int QZKBaseLibusb::Open(
    unsigned short Vid, unsigned short Pid, unsigned short ReleaseNum, const char* productCode, bool check)
{
    // Without the handshake the mode is unknown, so the search always checks.
    (void)check;

    if (refusedWithoutUsb("looking for the pedal"))
        return 0;
    m_openFailure = OpenFailure::NoDevice;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        qCWarning(lcUsb, "libusb_get_device_list failed: %s; looking for the pedal", errorName(int(count)));
        m_openFailure = OpenFailure::OpenError;
        return 0;
    }

    std::free(m_productCode);
    m_productCode = nullptr;
    if (productCode) {
        const std::size_t len = std::strlen(productCode);
        m_productCode = static_cast<char*>(std::malloc(len + 1));
        if (m_productCode)
            std::memcpy(m_productCode, productCode, len + 1);
    }

    int result = 0;
    int candidates = 0;
    const UsbLocation selection = selectedDevice();
    if (m_deviceType != DEVICE_NONE) {
        for (std::size_t i = 0; list[i]; ++i) {
            libusb_device_descriptor desc {};
            const int rc = libusb_get_device_descriptor(list[i], &desc);
            if (rc != 0) {
                qCWarning(lcUsb, "libusb_get_device_descriptor failed: %s; skipping a device (%s)",
                    errorName(rc), qPrintable(describe(locationOf(list[i]))));
                continue;
            }
            // Any device release but 0 is accepted; ReleaseNum only has to be non-zero.
            if (desc.idProduct != Pid || desc.idVendor != Vid || desc.bcdDevice == 0 || ReleaseNum == 0)
                continue;
            const UsbLocation where = locationOf(list[i]);
            if (!selects(selection, where))
                continue;
            ++candidates;
            qCDebug(lcUsb, "pedal %04x:%04x found at %s", Vid, Pid, qPrintable(describe(where)));
            result = CheckDevice(list[i], &desc);
            if (result != 0)
                break;
        }
    }
    libusb_free_device_list(list, 1);
    if (result != 0) {
        m_openFailure = OpenFailure::None;
    } else if (candidates == 0) {
        qCInfo(lcUsb, "no device %04x:%04x%s is attached", Vid, Pid,
            selection.bus < 0 && selection.address < 0 && selection.portCount == 0
                ? ""
                : " at the selected place");
    }
    return result;
}

// Logs a failed libusb call and returns true for it, so callers can use it as a condition. It
// neither closes the link nor sets m_linkLost; closeHandle does that.
bool QZKBaseLibusb::transferFailed(const char* call, int rc, const char* doing)
{
    if (rc == 0)
        return false;
    qCWarning(lcUsb, "%s failed: %s; %s%s", call, errorName(rc), doing,
        rc == LIBUSB_ERROR_NO_DEVICE ? " (the pedal is gone)" : "");
    return true;
}

// With several candidates m_openFailure ends as the highest-ranked reason, whatever order the
// devices came in.
void QZKBaseLibusb::noteFailure(OpenFailure failure)
{
    // The enumeration is ordered by how much the user can do about it.
    if (int(failure) > int(m_openFailure.load()))
        m_openFailure = failure;
}

void QZKBaseLibusb::selectDevice(int bus, int address)
{
    UsbLocation where;
    where.bus = bus;
    where.address = address;
    selectDevice(where);
}

// Takes effect at the next search; a link already open stays as it is.
void QZKBaseLibusb::selectDevice(const UsbLocation& where)
{
    // m_placeMutex guards only the two stored locations. Open takes it while holding m_linkMutex,
    // so code that holds it must not go for the link lock.
    std::lock_guard lock(m_placeMutex);
    m_selected = where;
}

UsbLocation QZKBaseLibusb::selectedDevice() const
{
    std::lock_guard lock(m_placeMutex);
    return m_selected;
}

// Close does not clear this value, so it names the last device whose interface was claimed, even
// after the link has gone.
UsbLocation QZKBaseLibusb::openedDevice() const
{
    std::lock_guard lock(m_placeMutex);
    return m_opened;
}

std::vector<UsbLocation> QZKBaseLibusb::matchingDevices(
    unsigned short Vid, unsigned short Pid, unsigned short ReleaseNum)
{
    std::vector<UsbLocation> found;
    if (refusedWithoutUsb("listing pedals"))
        return found;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        qCWarning(lcUsb, "libusb_get_device_list failed: %s; listing pedals", errorName(int(count)));
        return found;
    }
    for (std::size_t i = 0; list[i]; ++i) {
        libusb_device_descriptor desc {};
        if (libusb_get_device_descriptor(list[i], &desc) != 0)
            continue;
        if (desc.idProduct == Pid && desc.idVendor == Vid && desc.bcdDevice != 0 && ReleaseNum != 0)
            found.push_back(locationOf(list[i]));
    }
    libusb_free_device_list(list, 1);
    return found;
}

bool QZKBaseLibusb::Open(libusb_device* dev, unsigned short vid, unsigned short pid)
{
    (void)vid;
    (void)pid;
    const TalvoDeviceType type = m_deviceType;
    if (!dev || (type != DEVICE_HID && type != DEVICE_BULK) || refusedWithoutUsb("opening the pedal"))
        return false;

    // A second open without Close would leak the first handle and its claim.
    Close();

    const UsbLocation where = locationOf(dev);
    libusb_config_descriptor* config = nullptr;
    int rc = libusb_get_config_descriptor(dev, 0, &config);
    if (rc != 0 || !config) {
        qCWarning(lcUsb, "libusb_get_config_descriptor failed: %s; reading the pedal's configuration (%s)",
            errorName(rc), qPrintable(describe(where)));
        noteFailure(OpenFailure::OpenError);
        return false;
    }

    bool ok = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_linkMutex);
        libusb_device_handle* handle = nullptr;
        rc = libusb_open(dev, &handle);
        if (rc == 0 && handle) {
            m_handle = handle;
            // The kernel's HID driver holds the interface, so the configuration
            // cannot be set again: BUSY means it is already the active one.
            rc = libusb_set_configuration(handle, config->bConfigurationValue);
            if (rc == 0 || rc == LIBUSB_ERROR_BUSY) {
                m_interfaceCount = config->bNumInterfaces;
                if (m_interfaceCount != 0 && find_configuration(config)) {
                    m_device = dev;
                    std::lock_guard placeLock(m_placeMutex);
                    m_opened = where;
                    ok = true;
                }
            } else {
                qCWarning(lcUsb, "libusb_set_configuration failed: %s; configuring the pedal (%s)",
                    errorName(rc), qPrintable(describe(where)));
                noteFailure(rc == LIBUSB_ERROR_ACCESS ? OpenFailure::NoPermission : OpenFailure::OpenError);
            }
            if (!ok)
                closeLocked();
        } else if (rc == LIBUSB_ERROR_ACCESS) {
            qCWarning(lcUsb,
                "libusb_open failed: %s; device found but open refused (%s): this user may not open it, "
                "the udev rule is missing",
                errorName(rc), qPrintable(describe(where)));
            noteFailure(OpenFailure::NoPermission);
        } else {
            qCWarning(lcUsb, "libusb_open failed: %s; opening the pedal (%s)", errorName(rc),
                qPrintable(describe(where)));
            noteFailure(rc == LIBUSB_ERROR_BUSY ? OpenFailure::InterfaceBusy : OpenFailure::OpenError);
        }
    }
    libusb_free_config_descriptor(config);
    return ok;
}

// Opens one candidate and runs the handshake on it. A non-zero result returns with the link open;
// otherwise the state the handshake left behind decides which reason is logged and noted, and the
// link is closed.
int QZKBaseLibusb::CheckDevice(libusb_device* dev, libusb_device_descriptor* desc)
{
    if (m_deviceType == DEVICE_NONE || !desc)
        return 0;
    // Cleared per candidate, so a loss seen below belongs to this device.
    m_linkLost = false;
    if (!Open(dev, desc->idVendor, desc->idProduct))
        return 0;
    // Cleared so that a request that never got an answer is not judged by the last one.
    std::memset(m_deviceName, 0, sizeof m_deviceName);
    std::memset(m_mode, 0, sizeof m_mode);
    TalvoDeviceType type = m_deviceType;
    const int r = RequestVersion_PC2MCU(type);
    if (r != 0)
        return r;

    const QString where = describe(locationOf(dev));
    // Tested before isOpen(), because closeHandle sets the flag and also closes the link; the
    // other way round a lost pedal would be reported as silent.
    if (m_linkLost) {
        qCWarning(lcUsb, "the pedal went away during the version handshake (%s)", qPrintable(where));
        noteFailure(OpenFailure::OpenError);
    } else if (!isOpen()) {
        // The version read closes the link after its last empty attempt.
        qCWarning(lcUsb,
            "handshake silent after 5 reads of 100 ms: the device never answered the version "
            "request (%s)",
            qPrintable(where));
        noteFailure(OpenFailure::Silent);
    } else if (m_deviceName[0] == 0 && m_mode[0] == 0) {
        qCWarning(
            lcUsb, "the version request failed: writing it or reading the answer (%s)", qPrintable(where));
        noteFailure(OpenFailure::OpenError);
    } else {
        // The fields need not end in a zero byte, so strnlen bounds each text by its array.
        qCWarning(lcUsb, "the device answered as \"%s\" in mode \"%s\", not as \"%s\" in mode A or B (%s)",
            qPrintable(
                QString::fromLatin1(m_deviceName, qsizetype(strnlen(m_deviceName, sizeof m_deviceName)))),
            qPrintable(QString::fromLatin1(m_mode, qsizetype(strnlen(m_mode, sizeof m_mode)))),
            m_productCode ? m_productCode : "", qPrintable(where));
        noteFailure(OpenFailure::OtherProduct);
    }
    Close();
    return 0;
}

bool QZKBaseLibusb::find_configuration(const libusb_config_descriptor* config)
{
    libusb_device_handle* handle = m_handle;
    if (!config || !handle || config->bNumInterfaces == 0)
        return false;
    const int index = config->bNumInterfaces < 4 ? 0 : config->bNumInterfaces - 1;
    if (libusb_kernel_driver_active(handle, index) == 1) {
        const int rc = libusb_detach_kernel_driver(handle, index);
        // NOT_FOUND: another program opening the pedal at the same moment
        // detached the driver between the look and the detach. The claim
        // below tells which of the two has the pedal (BUSY: the other one).
        if (rc == LIBUSB_ERROR_NOT_FOUND) {
            qCDebug(lcUsb, "the kernel's driver left interface %d meanwhile: another program is opening it",
                index);
        } else if (rc != 0) {
            qCWarning(lcUsb,
                "libusb_detach_kernel_driver failed: %s; freeing interface %d from the kernel's driver",
                errorName(rc), index);
            noteFailure(rc == LIBUSB_ERROR_ACCESS ? OpenFailure::NoPermission : OpenFailure::OpenError);
            return false;
        }
        // Given back at close, also after a NOT_FOUND: the other program's
        // attempt while this one holds the claim does nothing. (A program
        // that came after the detach saw no driver and gives nothing back.)
        m_detachedInterface = index;
    }
    const int rc = libusb_claim_interface(handle, index);
    if (rc != 0) {
        if (rc == LIBUSB_ERROR_BUSY)
            qCWarning(lcUsb,
                "libusb_claim_interface failed: %s; interface %d busy: another program holds the pedal",
                errorName(rc), index);
        else
            qCWarning(
                lcUsb, "libusb_claim_interface failed: %s; claiming interface %d", errorName(rc), index);
        noteFailure(rc == LIBUSB_ERROR_BUSY ? OpenFailure::InterfaceBusy : OpenFailure::OpenError);
        return false;
    }
    m_claimedInterface = index;
    find_interface(&config->interface[index]);
    return true;
}

// Walks all alternate settings, so when two of them have an endpoint of the same type and
// direction, the later address wins.
void QZKBaseLibusb::find_interface(const libusb_interface* interface)
{
    if (!interface || !interface->altsetting)
        return;
    for (int i = 0; i < interface->num_altsetting; ++i)
        find_altsetting(&interface->altsetting[i]);
}

void QZKBaseLibusb::find_altsetting(const libusb_interface_descriptor* altsetting)
{
    if (!altsetting || !altsetting->endpoint)
        return;
    for (int i = 0; i < altsetting->bNumEndpoints; ++i)
        find_endpoint(&altsetting->endpoint[i]);
}

void QZKBaseLibusb::find_endpoint(const libusb_endpoint_descriptor* endpoint)
{
    if (!endpoint)
        return;
    const unsigned char address = endpoint->bEndpointAddress;
    // IN addresses have bit 7 set, so anything below 0x10 is an OUT endpoint.
    const bool out = address < 0x10;
    // The low two bits give the transfer type: address 0x81 of type interrupt becomes
    // m_intInEndpoint, 0x02 of type bulk becomes m_bulkOutEndpoint. Control and isochronous
    // endpoints are ignored.
    switch (endpoint->bmAttributes & 3) {
    case LIBUSB_TRANSFER_TYPE_INTERRUPT:
        (out ? m_intOutEndpoint : m_intInEndpoint) = address;
        break;
    case LIBUSB_TRANSFER_TYPE_BULK:
        (out ? m_bulkOutEndpoint : m_bulkInEndpoint) = address;
        break;
    default:
        break;
    }
}

// Waits until running transfers drop their shared lock, so it can take as long as their time-outs.
// It leaves m_linkLost alone, so a deliberate close is not taken for a lost pedal.
void QZKBaseLibusb::Close()
{
    std::unique_lock<std::shared_mutex> lock(m_linkMutex);
    closeLocked();
}

void QZKBaseLibusb::closeLocked()
{
    libusb_device_handle* handle = m_handle;
    if (!handle)
        return;
    if (m_claimedInterface >= 0)
        libusb_release_interface(handle, m_claimedInterface);
    // The kernel would otherwise leave the pedal without its driver until it
    // is plugged in again. A pedal that has gone needs nothing back.
    if (m_detachedInterface >= 0) {
        // NOT_FOUND: a driver holds it already (another program's claim, which
        // gives it back in turn), or the system has none for it.
        const int rc = libusb_attach_kernel_driver(handle, m_detachedInterface);
        if (rc != 0 && rc != LIBUSB_ERROR_NO_DEVICE && rc != LIBUSB_ERROR_NOT_FOUND)
            qCWarning(lcUsb,
                "libusb_attach_kernel_driver failed: %s; giving interface %d back to the kernel's driver",
                errorName(rc), m_detachedInterface);
    }
    libusb_close(handle);
    m_claimedInterface = -1;
    m_detachedInterface = -1;
    m_device = nullptr;
    m_handle = nullptr;
}

// Called by a reader after it has dropped its shared lock. The comparison leaves the link alone if
// it was closed, or reopened under another handle, in the meantime.
void QZKBaseLibusb::closeHandle(libusb_device_handle* h)
{
    std::unique_lock<std::shared_mutex> lock(m_linkMutex);
    if (m_handle == h) {
        // Raised before the handle goes, so whoever sees the link closed also sees why.
        m_linkLost = true;
        closeLocked();
    }
}

// A snapshot taken without the lock; the link can close right after, so transfers read m_handle
// again under m_linkMutex.
bool QZKBaseLibusb::isOpen()
{
    return m_handle.load() != nullptr;
}

// Does not reopen anything, but AutoWrite and AutoRead follow the new type at once.
void QZKBaseLibusb::setDeviceType(const TalvoDeviceType& type)
{
    m_deviceType = type;
}

// Switches the count byte in front of HID packets, both for writing and for decoding the version
// answer.
void QZKBaseLibusb::setIsNeedReport(bool needReport)
{
    m_isNeedReport = needReport;
}

// Points into this object: the next decoded version answer overwrites the text, and the caller
// must not free it.
char* QZKBaseLibusb::getDeviceAPPVersion()
{
    return m_appVersion;
}

int QZKBaseLibusb::HID_Write(unsigned char* data, int length, int timeout)
{
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    return hidWriteLocked(data, length, timeout);
}

// Needs m_writeMutex held, as m_hidWriteBuf is shared. The link lock stays held over all packets,
// so the link cannot close within a frame; the time-out applies to each packet, not to the frame.
int QZKBaseLibusb::hidWriteLocked(unsigned char* data, int length, int timeout)
{
    std::shared_lock<std::shared_mutex> lock(m_linkMutex);
    libusb_device_handle* handle = m_handle;
    if (!handle || length < 0 || (length > 0 && !data))
        return 0;

    int transferred = 0;
    if (m_isNeedReport) {
        // Byte 0 counts the frame bytes that follow; the rest of a short
        // packet keeps what the previous one left, as the pedal ignores it.
        constexpr int chunk = HidPacketSize - 1;
        // With length = 2 * chunk + 5, full is 2 and rest is 5: two packets counted as chunk, then
        // one counted as 5.
        const int full = length / chunk;
        const int rest = length % chunk;
        for (int i = 0; i < full; ++i) {
            m_hidWriteBuf[0] = chunk;
            std::memcpy(m_hidWriteBuf + 1, data + i * chunk, chunk);
            if (transferFailed("libusb_interrupt_transfer",
                    UsbTransfer::interrupt(
                        handle, m_intOutEndpoint, m_hidWriteBuf, HidPacketSize, &transferred, timeout),
                    "writing a frame to the pedal"))
                return 0;
        }
        if (rest != 0) {
            m_hidWriteBuf[0] = static_cast<unsigned char>(rest);
            std::memcpy(m_hidWriteBuf + 1, data + full * chunk, rest);
            if (transferFailed("libusb_interrupt_transfer",
                    UsbTransfer::interrupt(
                        handle, m_intOutEndpoint, m_hidWriteBuf, HidPacketSize, &transferred, timeout),
                    "writing a frame to the pedal"))
                return 0;
        }
        // A length of 0 also ends here: nothing is sent and it counts as success.
        return 1;
    }

    const int full = length / HidPacketSize;
    const int rest = length % HidPacketSize;
    for (int i = 0; i < full; ++i) {
        if (transferFailed("libusb_interrupt_transfer",
                UsbTransfer::interrupt(
                    handle, m_intOutEndpoint, data + i * HidPacketSize, HidPacketSize, &transferred, timeout),
                "writing a frame to the pedal"))
            return 0;
    }
    if (rest != 0) {
        // No count byte marks the end of the data in this form, so the tail is filled with zeros
        // instead of bytes from an earlier packet.
        std::memset(m_hidWriteBuf, 0, sizeof m_hidWriteBuf);
        std::memcpy(m_hidWriteBuf, data + full * HidPacketSize, rest);
        if (transferFailed("libusb_interrupt_transfer",
                UsbTransfer::interrupt(
                    handle, m_intOutEndpoint, m_hidWriteBuf, HidPacketSize, &transferred, timeout),
                "writing a frame to the pedal"))
            return 0;
    }
    return 1;
}

// Returns the bytes read, 0 for a time-out, an interrupted read or a closed link, and -1 for a
// null buffer or a failed transfer. buf must hold HidPacketSize bytes.
int QZKBaseLibusb::HID_Read(unsigned char* buf, int timeout, UsbTransferCanceller* canceller)
{
    libusb_device_handle* handle = nullptr;
    int rc = 0;
    int transferred = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_linkMutex);
        handle = m_handle;
        if (!handle)
            return 0;
        if (!buf)
            return -1;
        rc = UsbTransfer::interrupt(
            handle, m_intInEndpoint, buf, HidPacketSize, &transferred, timeout, canceller);
    }
    if (rc == 0)
        return transferred;
    if (rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_INTERRUPTED)
        return 0;
    transferFailed("libusb_interrupt_transfer", rc, "reading from the pedal");
    // Done outside the lock scope, because closeHandle wants m_linkMutex exclusively and would
    // wait for ever on this thread's own shared lock.
    if (rc == LIBUSB_ERROR_NO_DEVICE)
        closeHandle(handle);
    return -1;
}

int QZKBaseLibusb::BULK_Write(unsigned char* data, int length, int timeout)
{
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    return bulkWriteLocked(data, length, timeout);
}

// Unlike the HID path, the link lock is taken per packet inside BULK_WriteForLen, so the link may
// close between two packets; the next one then returns 0 and the frame ends there.
int QZKBaseLibusb::bulkWriteLocked(unsigned char* data, int length, int timeout)
{
    if (!isOpen() || length < 0 || (length > 0 && !data))
        return 0;
    // A frame of 2 * BulkPacketSize + 10 bytes goes out as two packets straight from data and one
    // zero-padded packet holding the last 10.
    const int full = length / BulkPacketSize;
    const int rest = length % BulkPacketSize;
    for (int i = 0; i < full; ++i) {
        if (BULK_WriteForLen(data + i * BulkPacketSize, BulkPacketSize, timeout) != 1)
            return 0;
    }
    if (rest != 0) {
        std::memset(m_bulkWriteBuf, 0, sizeof m_bulkWriteBuf);
        std::memcpy(m_bulkWriteBuf, data + full * BulkPacketSize, rest);
        return BULK_WriteForLen(m_bulkWriteBuf, BulkPacketSize, timeout) == 1 ? 1 : 0;
    }
    return 1;
}

// Sends one stretch of data, resuming after a time-out that moved some bytes; 1 means all of it
// went out. Each resumption gets the full time-out again.
int QZKBaseLibusb::BULK_WriteForLen(unsigned char* data, int length, int timeout)
{
    std::shared_lock<std::shared_mutex> lock(m_linkMutex);
    libusb_device_handle* handle = m_handle;
    if (!handle || length < 0 || (length > 0 && !data))
        return 0;

    int done = 0;
    for (int resumptions = 0;; ++resumptions) {
        int transferred = 0;
        const int rc
            = UsbTransfer::bulk(handle, m_bulkOutEndpoint, data + done, length - done, &transferred, timeout);
        if (rc == 0)
            return 1;
        if (rc != LIBUSB_ERROR_TIMEOUT) {
            transferFailed("libusb_bulk_transfer", rc, "writing to the pedal");
            return 0;
        }
        // If 200 of 512 bytes moved before the time-out, done becomes 200 and the next transfer
        // starts at data + 200 with 312 to go.
        done += transferred;
        if (done == 0)
            return 0;
        if (done >= length)
            return 1;
        // A device that takes a few bytes per time-out would otherwise hold the link for ever.
        if (resumptions >= MaxBulkResumptions)
            return 0;
    }
}

// Returns the bytes read, which on a time-out may be 0 or part of what was asked for, and -1 on
// failure. A closed link is -1 here, whereas HID_Read gives 0.
int QZKBaseLibusb::BULK_Read(unsigned char* buf, int timeout, int length, UsbTransferCanceller* canceller)
{
    // 0 asks for one whole packet, so buf must then hold BulkPacketSize bytes.
    if (length == 0)
        length = BulkPacketSize;
    libusb_device_handle* handle = nullptr;
    int rc = 0;
    int transferred = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_linkMutex);
        handle = m_handle;
        if (!handle || !buf || length < 0)
            return -1;
        rc = UsbTransfer::bulk(handle, m_bulkInEndpoint, buf, length, &transferred, timeout, canceller);
    }
    if (rc == 0 || rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_INTERRUPTED)
        return transferred;
    transferFailed("libusb_bulk_transfer", rc, "reading from the pedal");
    // Errors other than a time-out or an interruption close the link here, while HID_Read closes
    // it only when the device is gone.
    closeHandle(handle);
    return -1;
}

int QZKBaseLibusb::AutoWrite(unsigned char* data, int length, int timeout)
{
    // The packet buffers are shared, and a frame must reach the pedal whole.
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    // The variants without their own lock are called, since taking m_writeMutex a second time on
    // this thread would deadlock.
    switch (m_deviceType.load()) {
    case DEVICE_HID:
        return hidWriteLocked(data, length, timeout);
    case DEVICE_BULK:
        return bulkWriteLocked(data, length, timeout);
    default:
        return 0;
    }
}

// Without a device type the result is 0, which a caller cannot tell from a time-out.
int QZKBaseLibusb::AutoRead(unsigned char* buf, int timeout, UsbTransferCanceller* canceller)
{
    switch (m_deviceType.load()) {
    case DEVICE_HID:
        return HID_Read(buf, timeout, canceller);
    case DEVICE_BULK:
        return BULK_Read(buf, timeout, 0, canceller);
    default:
        return 0;
    }
}

bool QZKBaseLibusb::SendCmdToUart(unsigned char* buf, int timeout)
{
    if (!buf)
        return false;
    // The length to send comes from seal, so buf must already hold a frame.
    const int size = FrameCodec::seal(buf);
    return AutoWrite(buf, size, timeout) == 1;
}

// The result passes back unchanged to CheckDevice, where 0 means the device is not used.
int QZKBaseLibusb::RequestVersion_PC2MCU(TalvoDeviceType& type)
{
    switch (type) {
    case DEVICE_HID:
        return HIDRequestVersion_PC2MCU(type);
    case DEVICE_BULK:
        return BULKRequestVersion_PC2MCU(type);
    default:
        return 0;
    }
}

int QZKBaseLibusb::HIDRequestVersion_PC2MCU(TalvoDeviceType& type)
{
    // One buffer serves both ways: the request is built in it and the answer is read over it, so
    // it needs the size of a full packet.
    unsigned char buffer[HidPacketSize] = {};
    if (!HID_CMD_RequestVersion(buffer))
        return 0;
    return RequestVersion_MCU2PC(buffer, type);
}

int QZKBaseLibusb::BULKRequestVersion_PC2MCU(TalvoDeviceType& type)
{
    unsigned char buffer[BulkPacketSize] = {};
    if (!BULK_CMD_RequestVersion(buffer))
        return 0;
    return RequestVersion_MCU2PC(buffer, type);
}

bool QZKBaseLibusb::HID_CMD_RequestVersion(unsigned char* buf)
{
    if (!buf)
        return false;
    FrameCodec::write(buf, HidPacketSize, PedalProtocol::CmdVersionRequest, nullptr, 0);
    if (!SendCmdToUart(buf, 100))
        return false;
    return HIDReadVersionData(buf);
}

bool QZKBaseLibusb::BULK_CMD_RequestVersion(unsigned char* buf)
{
    if (!buf)
        return false;
    FrameCodec::write(buf, BulkPacketSize, PedalProtocol::CmdVersionRequest, nullptr, 0);
    if (!SendCmdToUart(buf, 100))
        return false;
    return BULKReadVersionData(buf);
}

// Returns true at the first read with data and false at once on a failed one. After five empty
// reads, about half a second, it closes the link, which CheckDevice takes as silence.
bool QZKBaseLibusb::HIDReadVersionData(unsigned char* buf)
{
    // The answer must come within five reads; a silent device is not used.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int n = HID_Read(buf, 100);
        if (n < 0)
            return false;
        if (n > 0)
            return true;
    }
    Close();
    return false;
}

bool QZKBaseLibusb::BULKReadVersionData(unsigned char* buf)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int n = BULK_Read(buf, 100, 0);
        if (n < 0)
            return false;
        if (n > 0)
            return true;
    }
    Close();
    return false;
}

int QZKBaseLibusb::RequestVersion_MCU2PC(unsigned char* buf, TalvoDeviceType type)
{
    if (!buf || (type != DEVICE_HID && type != DEVICE_BULK))
        return 0;
    // The answer comes whole in the first transfer; HID reads start with the pedal's count byte.
    const std::size_t skip = m_isNeedReport ? 1 : 0;
    // With the report setting on, a HID answer is decoded from buf + 1 over HidPacketSize - 1
    // bytes.
    const std::size_t size = type == DEVICE_HID ? HidPacketSize : BulkPacketSize;
    VersionAnswer answer;
    // The members are written only after the answer has been decoded, so one that cannot be read
    // leaves them as they were.
    if (!VersionAnswer::read(FrameCodec::read(buf + skip, size - skip), &answer))
        return LinkNoPedal;
    // Each length is that of the member, so the answer's field must be at least as large.
    std::memcpy(m_deviceName, answer.product, sizeof m_deviceName);
    std::memcpy(m_version1, answer.version1, sizeof m_version1);
    std::memcpy(m_appVersion, answer.appVersion, sizeof m_appVersion);
    std::memcpy(m_version3, answer.version3, sizeof m_version3);
    std::memcpy(m_mode, answer.mode, sizeof m_mode);
    return answer.linkResult(m_productCode);
}
