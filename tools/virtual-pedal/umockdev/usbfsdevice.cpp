#include "usbfsdevice.h"

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Device, configuration, interface, HID class and two endpoint descriptors, in
// the order the kernel exposes them in sysfs "descriptors".
std::vector<uint8_t> descriptors(uint16_t bcdDevice)
{
    // bcdDevice goes out low byte first: 0x0210 becomes 0x10, then 0x02. The casts are required
    // because a braced list refuses to narrow an int. The total of 41 bytes is 9 + 9 + 9 + 7 + 7,
    // so adding a descriptor means changing that length as well.
    return {
        // device: USB 2.0, 64-byte EP0, 0483:5703, one configuration
        0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x83, 0x04, 0x03, 0x57, uint8_t(bcdDevice & 0xff),
        uint8_t(bcdDevice >> 8), 0x01, 0x02, 0x03, 0x01,
        // configuration 1: one interface, 41 bytes in all
        0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
        // interface 0: HID, two endpoints
        0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,
        // HID 1.11, one report descriptor of 34 bytes
        0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00,
        // interrupt IN 0x81 and OUT 0x01, 64 bytes, every frame
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01, 0x07, 0x05, 0x01, 0x03, 0x40, 0x00, 0x01 //
    };
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    // Two hex digits and the terminating NUL.
    char b[3];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// Requests that name another interface or endpoint are refused in handleIoctl() and submitUrb().
constexpr int kInterface = 0;
constexpr uint8_t kEndpointIn = 0x81;
constexpr uint8_t kEndpointOut = 0x01;

} // namespace

UsbfsDevice::UsbfsDevice(UMockdevTestbed* testbed, UsbfsBus* bus, int deviceNumber, uint16_t bcdDevice)
    : m_testbed(testbed)
    , m_bus(bus)
    , m_busNumber(bus->busNumber())
    , m_deviceNumber(deviceNumber)
    , m_bcdDevice(bcdDevice)
{
    char path[128];
    // Bus 1 gives a path ending in usb1/1-1. The path depends on the bus alone, not on the device
    // number.
    snprintf(path, sizeof path, "/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-1", m_busNumber, m_busNumber);
    m_sysPath = path;
}

UsbfsDevice::~UsbfsDevice()
{
    // The owner releases the testbed first, so no client is served any more.
    std::lock_guard lock(m_mutex);
    // Each queued URB still owns references to its client data, so both queues are released before
    // they are cleared.
    for (Urb& u : m_pendingIn)
        releaseUrb(u);
    for (Urb& u : m_completed)
        releaseUrb(u);
    m_pendingIn.clear();
    m_completed.clear();
    if (m_ptySlave >= 0)
        close(m_ptySlave);
    if (m_ptyMaster >= 0)
        close(m_ptyMaster);
}

std::string UsbfsDevice::devNode() const
{
    return UsbfsBus::devNode(m_busNumber, m_deviceNumber);
}

std::string UsbfsDevice::nodePath() const
{
    // The testbed returns an allocated string, which has to be freed here.
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    std::string path = std::string(root) + devNode();
    g_free(root);
    return path;
}

bool UsbfsDevice::isPlugged() const
{
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

UsbfsDevice::Stats UsbfsDevice::stats() const
{
    std::lock_guard lock(m_mutex);
    Stats s = m_stats;
    // m_stats does not track the driver; the flag is filled in on the copy, from the live state.
    s.driverBound = m_hidBound;
    return s;
}

bool UsbfsDevice::plug(std::string* error)
{
    const std::string node = devNode();
    char record[2048];
    // The offset 4 drops "/sys" from the P: path, and the offset 5 relies on the node name
    // starting with "/dev/". The minor number gives every bus a block of 128: bus 1, device 2 has
    // minor 1, and bus 2, device 3 has minor 130.
    snprintf(record, sizeof record,
        "P: %s\n"
        "N: %s\n"
        "E: SUBSYSTEM=usb\n"
        "E: DEVNAME=%s\n"
        "E: DEVTYPE=usb_device\n"
        "E: DRIVER=usb\n"
        "E: PRODUCT=483/5703/%x\n"
        "E: TYPE=0/0/0\n"
        "E: BUSNUM=%03d\n"
        "E: DEVNUM=%03d\n"
        "E: MAJOR=189\n"
        "E: MINOR=%d\n"
        "A: busnum=%d\n"
        "A: devnum=%d\n"
        "A: speed=12\n"
        "A: idVendor=0483\n"
        "A: idProduct=5703\n"
        "A: bcdDevice=%04x\n"
        "A: bDeviceClass=00\n"
        "A: bConfigurationValue=1\n"
        "A: bNumConfigurations=1\n"
        "A: bNumInterfaces= 1\n"
        "A: bMaxPacketSize0=64\n"
        "A: manufacturer=Talvo\n"
        "A: product=LP07\n"
        "H: descriptors=%s\n",
        m_sysPath.c_str() + 4, node.c_str() + 5, node.c_str(), m_bcdDevice, m_busNumber, m_deviceNumber,
        (m_busNumber - 1) * 128 + m_deviceNumber - 1, m_busNumber, m_deviceNumber, m_bcdDevice,
        hex(descriptors(m_bcdDevice)).c_str());

    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, record, &err)) {
        if (error)
            *error = std::string("testbed refused the device: ") + (err ? err->message : "?");
        g_clear_error(&err);
        return false;
    }

    // umockdev made the node a regular file, which always polls ready; a pty
    // slave whose output flow we stop and start polls as the kernel's node does.
    char slaveName[128];
    if (openpty(&m_ptyMaster, &m_ptySlave, slaveName, nullptr, nullptr) != 0) {
        if (error)
            *error = std::string("openpty: ") + strerror(errno);
        return false;
    }
    // Output is stopped before a client can open the node, which matches m_ready being false:
    // nothing can be reaped yet.
    tcflow(m_ptySlave, TCOOFF);
    struct stat st { };
    // The slave's own mode is saved before setAccess() may change it to 0, or there would be
    // nothing to restore later.
    if (fstat(m_ptySlave, &st) == 0)
        m_nodeMode = st.st_mode & 07777;
    // Applies a choice made before plug(), when there was no descriptor to change. setAccess()
    // takes the mutex itself, so the lock must not be held here.
    setAccess(m_accessAllowed);
    const std::string path = nodePath();
    // symlink() fails on an existing name, so the regular file has to go first. Opening the node
    // then follows the link, and the mode set on the pty slave decides who gets in.
    if (unlink(path.c_str()) != 0 || symlink(slaveName, path.c_str()) != 0) {
        if (error)
            *error = "cannot replace " + path + ": " + strerror(errno);
        return false;
    }

    {
        // A new connection starts with the HID driver bound, no claim, and no packets left over
        // from an earlier one.
        std::lock_guard lock(m_mutex);
        m_plugged = true;
        m_hidBound = true;
        m_claimOwner = nullptr;
        m_ready = false;
        m_inPackets.clear();
    }
    // Routing comes before the uevent, so a client that opens the node as soon as it hears of the
    // device already reaches this object.
    m_bus->route(m_deviceNumber, this);
    umockdev_testbed_uevent(m_testbed, m_sysPath.c_str(), "add");
    return true;
}

void UsbfsDevice::unplug()
{
    {
        std::lock_guard lock(m_mutex);
        // A second unplug, or one before plug(), has nothing to take down and sends no event.
        if (!m_plugged)
            return;
        // Cleared first and under the lock: from here on handleIoctl() refuses everything but
        // reaping, and submitUrb() can add no URB behind the loop below.
        m_plugged = false;
        m_claimOwner = nullptr;
        m_inPackets.clear();
        // The kernel gives back every URB in flight with -ESHUTDOWN; libusb reaps
        // them after it sees POLLERR (it was told REAP_AFTER_DISCONNECT).
        while (!m_pendingIn.empty()) {
            // The copy carries the references over to m_completed, so removing the queue entry
            // must not release them.
            Urb u = m_pendingIn.front();
            m_pendingIn.pop_front();
            completeLocked(u, -ESHUTDOWN, 0);
        }
        // Closing the master hangs the slave up: POLLERR | POLLHUP on every open node.
        if (m_ptyMaster >= 0)
            close(m_ptyMaster);
        if (m_ptySlave >= 0)
            close(m_ptySlave);
        // With -1, updateReadinessLocked() and setAccess() leave the pty alone, and the destructor
        // does not close the descriptors a second time.
        m_ptyMaster = m_ptySlave = -1;
    }
    // The event goes out while the testbed still has the device, and the entry is removed
    // afterwards.
    umockdev_testbed_uevent(m_testbed, m_sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, m_sysPath.c_str());
    // The node goes too, or it would name a pty that a later device may reuse.
    unlink(nodePath().c_str());
}

void UsbfsDevice::setAccess(bool allowed)
{
    std::lock_guard lock(m_mutex);
    m_accessAllowed = allowed;
    // Before plug() there is no slave, and the choice is just remembered. A mode change affects
    // later opens; a descriptor that is already open keeps working.
    if (m_ptySlave >= 0)
        fchmod(m_ptySlave, allowed ? m_nodeMode : 0);
}

void UsbfsDevice::queueIn(std::vector<uint8_t> packet)
{
    std::lock_guard lock(m_mutex);
    // A packet sent while unplugged is dropped, so it cannot turn up after the next plug().
    if (!m_plugged)
        return;
    // Goes through the queue even when an IN URB is waiting, so packets keep their order.
    // matchInLocked() takes it out again at once if it can.
    m_inPackets.push_back(std::move(packet));
    matchInLocked();
}

int UsbfsDevice::waitingInUrbs() const
{
    std::lock_guard lock(m_mutex);
    // Every addition to either queue is followed by matchInLocked(), so at least one of the two is
    // empty here. Two waiting URBs give 2; three unread packets give -3, meaning the host is
    // behind.
    return int(m_pendingIn.size()) - int(m_inPackets.size());
}

void UsbfsDevice::clientConnected(UMockdevIoctlClient* client)
{
    std::lock_guard lock(m_mutex);
    m_clients.push_back(client);
    // The signal reports the later disconnect, which is how onClientNotify() learns that the node
    // was closed.
    g_signal_connect(client, "notify::connected", G_CALLBACK(&UsbfsDevice::onClientNotify), this);
}

void UsbfsDevice::onClientNotify(GObject* client, GParamSpec*, gpointer self)
{
    auto* c = reinterpret_cast<UMockdevIoctlClient*>(client);
    // The notification concerns the property, not a direction, so a client that is still connected
    // is left alone.
    if (umockdev_ioctl_client_get_connected(c))
        return;
    auto* d = static_cast<UsbfsDevice*>(self);
    std::lock_guard lock(d->m_mutex);
    d->dropClientLocked(c);
}

// A closed node gives up its claim and its URBs, as the kernel's release does.
void UsbfsDevice::dropClientLocked(UMockdevIoctlClient* client)
{
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
    // The claim goes, but m_hidBound keeps its value: closing the node does not bring the HID
    // driver back.
    if (m_claimOwner == client)
        m_claimOwner = nullptr;
    // Completions go as well as waiting URBs, since no one is left to reap them and they would
    // keep the node ready for good.
    for (auto* queue : { &m_pendingIn, &m_completed }) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->client == client) {
                releaseUrb(*it);
                it = queue->erase(it);
            } else {
                ++it;
            }
        }
    }
    // Removing completions may have emptied m_completed, in which case the node must stop polling
    // as writable.
    updateReadinessLocked();
}

void UsbfsDevice::releaseUrb(Urb& urb)
{
    // A zero-length transfer has no buffer, hence the check. Setting the pointers to null
    // afterwards makes a repeated release harmless.
    if (urb.buffer)
        g_object_unref(urb.buffer);
    if (urb.urb)
        g_object_unref(urb.urb);
    urb.buffer = urb.urb = nullptr;
}

void UsbfsDevice::handleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const size_t size = _IOC_SIZE(request);
    GError* err = nullptr;
    UMockdevIoctlData* data = nullptr;
    if (size > 0) {
        data = umockdev_ioctl_data_resolve(arg, 0, size, &err);
        if (!data) {
            g_clear_error(&err);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }

    long result = 0;
    int error = 0;
    std::vector<uint8_t> out;
    bool haveOut = false;
    bool inSubmitted = false;
    std::string fault;
    {
        std::unique_lock lock(m_mutex);
        ++m_stats.ioctls;
        // Reaping stays allowed after a disconnect; everything else is refused.
        const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
        if (!m_plugged && !reap) {
            result = -1;
            error = ENODEV;
        } else {
            switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                    | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                memcpy(data->data, &caps, sizeof caps);
                break;
            }
            case USBDEVFS_GETDRIVER: {
                auto* gd = reinterpret_cast<usbdevfs_getdriver*>(data->data);
                const char* name = nullptr;
                if (gd->interface != kInterface)
                    error = EINVAL;
                else if (m_hidBound)
                    name = "usbhid";
                else if (m_claimOwner)
                    name = "usbfs";
                else
                    error = ENODATA;
                if (name) {
                    memset(gd->driver, 0, sizeof gd->driver);
                    strncpy(gd->driver, name, sizeof gd->driver - 1);
                }
                result = error ? -1 : 0;
                break;
            }
            case USBDEVFS_IOCTL: {
                auto* cmd = reinterpret_cast<usbdevfs_ioctl*>(data->data);
                int connected = 0;
                if (cmd->ifno != kInterface) {
                    error = EINVAL;
                } else if (cmd->ioctl_code == int(USBDEVFS_DISCONNECT)) {
                    // Only a foreign driver is unbound; our own claim stays.
                    if (m_hidBound)
                        m_hidBound = false;
                    else
                        error = ENODATA;
                } else if (cmd->ioctl_code == int(USBDEVFS_CONNECT)) {
                    // The kernel answers with what its driver core's attach
                    // returns: 1 when it bound a driver, 0 when one was there
                    // already (libusb reports that 0 as NOT_FOUND).
                    if (!m_claimOwner && !m_hidBound) {
                        m_hidBound = true;
                        ++m_stats.driverReattached;
                        connected = 1;
                    }
                } else {
                    error = ENOTTY;
                }
                result = error ? -1 : connected;
                break;
            }
            case USBDEVFS_SETCONFIGURATION: {
                int value;
                memcpy(&value, data->data, sizeof value);
                // The kernel refuses while any interface has a driver, our own claim included.
                if (m_hidBound || m_claimOwner)
                    error = EBUSY;
                else if (value != 1 && value != -1 && value != 0)
                    error = EINVAL;
                result = error ? -1 : 0;
                break;
            }
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE: {
                unsigned int ifno;
                memcpy(&ifno, data->data, sizeof ifno);
                if (ifno != kInterface)
                    error = request == USBDEVFS_CLAIMINTERFACE ? ENOENT : EINVAL;
                else if (request == USBDEVFS_CLAIMINTERFACE) {
                    if (m_hidBound || (m_claimOwner && m_claimOwner != client))
                        error = EBUSY;
                    else
                        m_claimOwner = client;
                } else {
                    if (m_claimOwner != client)
                        error = EINVAL;
                    else
                        m_claimOwner = nullptr;
                }
                result = error ? -1 : 0;
                break;
            }
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESETEP:
                break;
            case USBDEVFS_SUBMITURB:
                lock.unlock();
                error = submitUrb(client, data, &out, &inSubmitted, &fault);
                haveOut = error == 0 && !out.empty();
                lock.lock();
                result = error ? -1 : 0;
                break;
            case USBDEVFS_DISCARDURB: {
                unsigned long address;
                memcpy(&address, arg->data, sizeof address);
                error = discardUrb(client, address);
                result = error ? -1 : 0;
                break;
            }
            case USBDEVFS_REAPURBNDELAY:
            case USBDEVFS_REAPURB:
                // libusb only ever asks without waiting; a blocking reap behaves the same here.
                error = reapUrb(client, data);
                result = error ? -1 : 0;
                break;
            default:
                result = -1;
                error = ENOTTY;
                break;
            }
        }
    }
    if (data)
        g_object_unref(data);
    umockdev_ioctl_client_complete(client, result, error);
    // The pedal sees an OUT transfer once the host's URB has completed, as on the wire.
    if (!fault.empty() && m_onFault)
        m_onFault(fault);
    if (haveOut && m_onOut)
        m_onOut(out);
    if (inSubmitted && m_onInWanted)
        m_onInWanted();
}

// Runs without the lock for the client round trip; takes it for the queues.
int UsbfsDevice::submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* data, std::vector<uint8_t>* out,
    bool* inSubmitted, std::string* fault)
{
    auto* u = reinterpret_cast<usbdevfs_urb*>(data->data);
    const uint8_t endpoint = u->endpoint;
    const int length = u->buffer_length;
    if (u->type != USBDEVFS_URB_TYPE_INTERRUPT && u->type != USBDEVFS_URB_TYPE_BULK)
        return EINVAL;
    if (endpoint != kEndpointIn && endpoint != kEndpointOut)
        return ENOENT;
    if (length < 0)
        return EINVAL;

    GError* err = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    if (length > 0) {
        // Follows the buffer pointer inside the client's URB. This needs a round trip to the
        // client, so it comes before the lock is taken.
        buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), size_t(length), &err);
        if (!buffer) {
            g_clear_error(&err);
            return EFAULT;
        }
    }

    std::lock_guard lock(m_mutex);
    // Checked again because handleIoctl() released the lock before calling, and another thread may
    // have unplugged the device since.
    if (!m_plugged) {
        // No Urb owns the buffer yet, so each early return from here on has to release it.
        if (buffer)
            g_object_unref(buffer);
        return ENODEV;
    }
    // usbfs claims an unclaimed interface on first use, and fails while a driver holds it.
    if (m_claimOwner != client) {
        if (m_hidBound || m_claimOwner) {
            if (buffer)
                g_object_unref(buffer);
            return EBUSY;
        }
        m_claimOwner = client;
        *fault = "transfer on an interface the host has not claimed (usbfs claimed it on first use)";
    }
    ++m_stats.submitted;
    Urb urb;
    // handleIoctl() drops its own reference to data when the request ends, while the URB must last
    // until it is reaped.
    urb.urb = UMOCKDEV_IOCTL_DATA(g_object_ref(data));
    urb.buffer = buffer;
    urb.client = client;
    urb.bufferLength = length;
    // DISCARDURB names the URB by the client's address of it.
    urb.clientAddress = data->client_addr;
    if (endpoint == kEndpointOut) {
        if (buffer)
            out->assign(buffer->data, buffer->data + length);
        // OUT transfers succeed at once and in full, but the host still has to reap them.
        completeLocked(urb, 0, length);
    } else {
        if (length < 64)
            *fault = "IN transfer of " + std::to_string(length) + " bytes; the pedal sends 64";
        // Queued before matching, so a packet that is already waiting completes this URB
        // immediately.
        m_pendingIn.push_back(urb);
        matchInLocked();
        *inSubmitted = true;
    }
    return 0;
}

int UsbfsDevice::discardUrb(UMockdevIoctlClient* client, unsigned long address)
{
    // Looks at waiting URBs only. One that has already completed gives EINVAL and stays in
    // m_completed to be reaped.
    for (auto it = m_pendingIn.begin(); it != m_pendingIn.end(); ++it) {
        if (it->client == client && it->clientAddress == address) {
            // Copied first, because erase() invalidates the iterator and completeLocked() needs
            // the URB's references.
            Urb u = *it;
            m_pendingIn.erase(it);
            ++m_stats.discarded;
            // usb_unlink_urb gives the URB back with -ECONNRESET.
            completeLocked(u, -ECONNRESET, 0);
            return 0;
        }
    }
    return EINVAL;
}

int UsbfsDevice::reapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* data)
{
    // The client's oldest completion is returned first; those of other clients are stepped over
    // and keep their places.
    for (auto it = m_completed.begin(); it != m_completed.end(); ++it) {
        if (it->client != client)
            continue;
        Urb u = *it;
        m_completed.erase(it);
        auto* raw = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
        raw->status = u.status;
        raw->actual_length = u.actualLength;
        // Copies no more than the client's buffer holds. OUT, discarded and shut-down URBs carry
        // no bytes, so their buffers stay as they were.
        if (!u.in.empty() && u.buffer)
            memcpy(u.buffer->data, u.in.data(), std::min<size_t>(u.in.size(), size_t(u.buffer->data_len)));
        // The reply to a reap is a pointer to the finished URB, so the URB is attached to the
        // request's data.
        const bool ok = umockdev_ioctl_data_set_ptr(data, 0, u.urb);
        ++m_stats.reaped;
        releaseUrb(u);
        updateReadinessLocked();
        return ok ? 0 : EFAULT;
    }
    ++m_stats.emptyReaps;
    // EAGAIN means nothing is ready yet. After an unplug ENODEV tells the host that its last URB
    // has been collected.
    return m_plugged ? EAGAIN : ENODEV;
}

void UsbfsDevice::matchInLocked()
{
    // Oldest URB and oldest packet go together, one packet per URB, until either side runs out.
    while (!m_pendingIn.empty() && !m_inPackets.empty()) {
        Urb u = m_pendingIn.front();
        m_pendingIn.pop_front();
        std::vector<uint8_t> packet = std::move(m_inPackets.front());
        m_inPackets.pop_front();
        // A 64-byte packet for a 32-byte buffer gives n = 32 with -EOVERFLOW, and its tail is
        // lost. An 8-byte packet for a 64-byte buffer gives n = 8 with status 0.
        const int n = std::min<int>(int(packet.size()), u.bufferLength);
        // A longer packet than the host asked for is an overflow on a real bus.
        const int status = int(packet.size()) > u.bufferLength ? -EOVERFLOW : 0;
        packet.resize(size_t(n));
        completeLocked(u, status, n, std::move(packet));
    }
}

void UsbfsDevice::completeLocked(Urb urb, int status, int actualLength, std::vector<uint8_t> in)
{
    urb.status = status;
    urb.actualLength = actualLength;
    urb.in = std::move(in);
    // The queue takes over the references the URB holds; callers have already removed it from
    // m_pendingIn and must not release it.
    m_completed.push_back(std::move(urb));
    updateReadinessLocked();
}

void UsbfsDevice::updateReadinessLocked()
{
    const bool ready = !m_completed.empty();
    // The terminal is touched on a change only, when the first completion arrives or the last one
    // leaves. Without a slave there is nothing to switch.
    if (ready == m_ready || m_ptySlave < 0)
        return;
    m_ready = ready;
    tcflow(m_ptySlave, ready ? TCOON : TCOOFF);
}
