#pragma once

#include "common/openfailure.h"
#include "common/pedalerror.h"
#include "common/talvodevicetype.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

class UsbTransferCanceller;

// Where a device sits on the bus, as libusb numbers it. The address changes
// with every enumeration (a pedal that restarts after an update gets a new
// one); the port path, the hub ports from the root down, stays as long as the
// device stays plugged into the same socket.
struct UsbLocation {
    static constexpr int MaxPortDepth = 7; // the USB limit of tiers below the root

    int bus = -1;
    int address = -1;
    int portCount = 0; // 0: not known (or, in a selection, any port)
    std::array<unsigned char, MaxPortDepth> ports {};

    bool samePort(const UsbLocation& other) const
    {
        return bus == other.bus && portCount == other.portCount
            && std::equal(ports.begin(), ports.begin() + portCount, other.ports.begin());
    }
};

// The one contact with the USB stack: finds, opens and checks the pedal, and
// carries the raw transfers of one link.
//
// Transfers may run on several threads at once (the receive thread's read
// never holds up a write), but never at the same time as Close(): every
// transfer holds m_linkMutex shared, Close() holds it exclusively. Whole
// frames written through AutoWrite() are serialised on m_writeMutex. Each
// transfer goes through UsbTransfer, which is safe with several threads
// handling libusb's events at once.
class QZKBaseLibusb {
public:
    QZKBaseLibusb();
    virtual ~QZKBaseLibusb();

    QZKBaseLibusb(const QZKBaseLibusb&) = delete;
    QZKBaseLibusb& operator=(const QZKBaseLibusb&) = delete;

    // Link result: 0 nothing opened, 1 pedal in firmware mode ("B"), 2 application mode ("A").
    int Open(unsigned short Vid, unsigned short Pid, unsigned short ReleaseNum, const char* productCode,
        bool check);
    bool Open(libusb_device* dev, unsigned short vid, unsigned short pid);
    int CheckDevice(libusb_device* dev, libusb_device_descriptor* desc);

    bool find_configuration(const libusb_config_descriptor* config);
    void find_interface(const libusb_interface* interface);
    void find_altsetting(const libusb_interface_descriptor* altsetting);
    void find_endpoint(const libusb_endpoint_descriptor* endpoint);

    void Close();
    bool isOpen();

    // Restricts Open() to the device at bus:address; -1 in both looks at every
    // matching device, and the first that answers wins.
    void selectDevice(int bus, int address);
    // Restricts Open() to the device plugged into where's port path on its
    // bus, at any address; a place without a port path selects by bus and
    // address as above.
    void selectDevice(const UsbLocation& where);
    UsbLocation selectedDevice() const;
    // The devices Open() would try, in enumeration order, without opening any.
    std::vector<UsbLocation> matchingDevices(
        unsigned short Vid, unsigned short Pid, unsigned short ReleaseNum);
    // Why the last Open() returned 0 (None after a successful one).
    OpenFailure lastOpenFailure() const { return m_openFailure; }
    // False when libusb could not start for this link: every call that would
    // reach libusb is refused then (NoUsbAccess), as libusb's own calls on a
    // context that failed to start crash.
    bool usbReady() const { return m_contextReady; }
    // Why libusb last failed to start in this process: "cannot start USB
    // access: ..." (no error when it never failed).
    static PedalError usbStartError();
    // libusb_init on ctx (null: the default context), a failure noted for usbStartError().
    static int startUsb(libusb_context** ctx);
    // Where the open (or last opened) device sits.
    UsbLocation openedDevice() const;
    // True once a read has found the device gone and closed the link; cleared
    // when Open() tries a device again. Raised before the link closes, so every
    // thread that finds the link closed by the loss also sees it.
    bool linkLost() const { return m_linkLost; }

    void setDeviceType(const TalvoDeviceType& type);
    void setIsNeedReport(bool needReport);
    char* getDeviceAPPVersion();

    // Transfers. Writes return 1 or 0; reads return the byte count, 0 for a
    // time-out (HID) and -1 for an error. A read ended by its canceller counts
    // as a time-out.
    int HID_Write(unsigned char* data, int length, int timeout);
    int HID_Read(unsigned char* buf, int timeout, UsbTransferCanceller* canceller = nullptr);
    int BULK_Write(unsigned char* data, int length, int timeout);
    int BULK_WriteForLen(unsigned char* data, int length, int timeout);
    int BULK_Read(unsigned char* buf, int timeout, int length, UsbTransferCanceller* canceller = nullptr);
    int AutoWrite(unsigned char* data, int length, int timeout);
    int AutoRead(unsigned char* buf, int timeout, UsbTransferCanceller* canceller = nullptr);

    // Completes the frame in buf (body length at offsets 2-3) with its checksum and writes it.
    bool SendCmdToUart(unsigned char* buf, int timeout);

    // Version handshake.
    int RequestVersion_PC2MCU(TalvoDeviceType& type);
    int HIDRequestVersion_PC2MCU(TalvoDeviceType& type);
    int BULKRequestVersion_PC2MCU(TalvoDeviceType& type);
    virtual bool HID_CMD_RequestVersion(unsigned char* buf);
    virtual bool BULK_CMD_RequestVersion(unsigned char* buf);
    bool HIDReadVersionData(unsigned char* buf);
    bool BULKReadVersionData(unsigned char* buf);
    virtual int RequestVersion_MCU2PC(unsigned char* buf, TalvoDeviceType type);

    // What discovery and the last version answer found.
    unsigned char bulkInEndpoint() const { return m_bulkInEndpoint; }
    unsigned char bulkOutEndpoint() const { return m_bulkOutEndpoint; }
    unsigned char intInEndpoint() const { return m_intInEndpoint; }
    unsigned char intOutEndpoint() const { return m_intOutEndpoint; }
    unsigned int interfaceCount() const { return m_interfaceCount; }
    int claimedInterface() const { return m_claimedInterface; }
    const char* deviceName() const { return m_deviceName; }
    const char* deviceMode() const { return m_mode; }
    const char* productCode() const { return m_productCode; }

    // Bound on the resumptions of one BULK_WriteForLen after partial time-outs.
    static constexpr int MaxBulkResumptions = 16;
    static constexpr int HidPacketSize = 64;
    static constexpr int BulkPacketSize = 512;

protected:
    unsigned char m_bulkInEndpoint = 0;
    unsigned char m_bulkOutEndpoint = 0;
    unsigned char m_intInEndpoint = 0;
    unsigned char m_intOutEndpoint = 0;
    unsigned int m_interfaceCount = 0;
    libusb_device* m_device = nullptr;
    std::atomic<libusb_device_handle*> m_handle { nullptr };
    std::atomic<bool> m_isNeedReport { true };
    std::atomic<TalvoDeviceType> m_deviceType { DEVICE_NONE };
    char* m_productCode = nullptr;
    char m_deviceName[32] = {};
    char m_version1[7] = {};
    char m_appVersion[7] = {};
    char m_version3[7] = {};
    char m_mode[2] = {};

private:
    int hidWriteLocked(unsigned char* data, int length, int timeout);
    int bulkWriteLocked(unsigned char* data, int length, int timeout);
    int bulkWriteForLenShared(unsigned char* data, int length, int timeout);
    void closeLocked();
    // Closes only if h is still the open handle (a read that failed gives up its share first).
    void closeHandle(libusb_device_handle* h);

    void noteFailure(OpenFailure failure);
    // Refuses a call when libusb could not start; true when it is refused.
    bool refusedWithoutUsb(const char* doing);
    // Logs a failed transfer (the call, libusb's name for rc, what it was for); true when rc is an error.
    static bool transferFailed(const char* call, int rc, const char* doing);

    int m_claimedInterface = -1;
    // The interface whose kernel driver this handle detached, to give back at close.
    int m_detachedInterface = -1;
    std::atomic<OpenFailure> m_openFailure { OpenFailure::None };
    std::atomic<bool> m_linkLost { false };
    mutable std::mutex m_placeMutex; // guards the two places below
    UsbLocation m_selected;
    UsbLocation m_opened;
    bool m_contextReady = false;
    unsigned char m_hidWriteBuf[HidPacketSize] = {};
    unsigned char m_bulkWriteBuf[BulkPacketSize] = {};
    std::shared_mutex m_linkMutex;
    std::mutex m_writeMutex;
};
