// The libusb-1.0 functions the program calls, answered by the virtual bus.
// Loaded with LD_PRELOAD, these definitions win over the real library's.
#include "transferqueue.h"
#include "virtualbus.h"

#include <libusb-1.0/libusb.h>

#include <cstdarg>
#include <cstring>

using vpedal::TransferQueue;
using vpedal::VirtualBus;

namespace {

// Used here only for its address, to recognise the default context. It is a static object, so
// libusb_exit must not delete it.
libusb_context g_defaultContext;

VirtualBus& bus()
{
    return VirtualBus::instance();
}

// The queue is built on the first call, on top of the one bus. Initialisation of a local static is
// thread-safe, so first calls from two threads still make a single queue.
TransferQueue& transfers()
{
    // Never destroyed, as the bus: program threads may still be in a libusb call at exit.
    static TransferQueue* queue = new TransferQueue(VirtualBus::instance());
    return *queue;
}

// Gives the constant's name as static text, which the caller must not free. An unlisted code gets
// the same "**UNKNOWN**" as in libusb.
const char* errorName(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

// Transfers belong to the default context; a context of the program's own
// (libusb_init with a context) carries only its hot-plug callbacks.
int handleEvents(libusb_context* ctx, const timeval* tv, int* completed)
{
    // A null context means the default one, so it is served by the transfer queue together with
    // &g_defaultContext. A context from libusb_init goes to the bus instead, and waiting on it
    // completes no transfers.
    if (ctx && ctx != &g_defaultContext)
        return bus().handleContextEvents(ctx, tv, completed);
    return transfers().handleEvents(tv, completed);
}

} // namespace

extern "C" {

// An entry point beside the libusb ones, for control from inside the process. It returns 0 when
// the command was carried out and -1 when it was refused or null. The command runs even without a
// reply buffer; the text is then dropped.
int vpedal_control(const char* command, char* reply, int size)
{
    std::string text;
    bool ok = command && bus().control(command, &text);
    if (!command)
        text = "no command";
    if (reply && size > 0) {
        // A long reply is cut to leave room for the ending zero: with size 16, at most 15 bytes
        // are copied. The check for size > 0 must come first, because size - 1 is converted to an
        // unsigned type.
        size_t n = std::min(text.size(), size_t(size - 1));
        std::memcpy(reply, text.data(), n);
        reply[n] = '\0';
    }
    return ok ? 0 : -1;
}

// With a null `ctx` the program uses the default context and nothing is allocated. Otherwise the
// new context belongs to the program until it passes it to libusb_exit.
int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    bus().init();
    if (ctx)
        *ctx = new libusb_context;
    return 0;
}

// The counterpart of libusb_init: it frees only a context that was allocated there, and only after
// the bus has been told.
void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
    bus().exit();
    if (ctx && ctx != &g_defaultContext)
        delete ctx;
}

// Options are accepted and ignored. The variable arguments are not read, so any option reports
// success.
int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...)
{
    return 0;
}

void LIBUSB_CALL libusb_set_debug(libusb_context*, int) { }

// The version is static because callers keep the pointer. A program that checks for features by
// version sees 1.0.26.
const struct libusb_version* LIBUSB_CALL libusb_get_version(void)
{
    static const libusb_version version = { 1, 0, 26, 0, "", "virtual pedal" };
    return &version;
}

// Hot-plug support depends on the bus settings, so a program can be made to take its path without
// hot-plug. The other answers are fixed, and a capability not named here gives 0.
int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    if (capability == LIBUSB_CAP_HAS_HOTPLUG)
        return bus().hotplugOffered();
    return capability == LIBUSB_CAP_HAS_CAPABILITY || capability == LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER;
}

// Packs the arguments into one registration for the bus. The ids and the class are passed on as
// they came, including LIBUSB_HOTPLUG_MATCH_ANY (-1), so matching is left to the bus. `flags`
// travels separately and is not part of the registration.
int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendorId,
    int productId, int deviceClass, libusb_hotplug_callback_fn callback, void* userData,
    libusb_hotplug_callback_handle* handle)
{
    vpedal::HotplugRegistry::Registration r;
    r.context = ctx;
    r.events = events;
    r.vendorId = vendorId;
    r.productId = productId;
    r.deviceClass = deviceClass;
    r.callback = callback;
    r.userData = userData;
    // At least one event is needed and no unknown bits are allowed. Arrived is 1 and left is 2, so
    // 1, 2 and 3 pass, while 0 and 4 are refused.
    if (!events || (events & ~(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)))
        return LIBUSB_ERROR_INVALID_PARAM;
    return bus().registerHotplug(r, flags, handle);
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(
    libusb_context* ctx, libusb_hotplug_callback_handle handle)
{
    bus().deregisterHotplug(ctx, handle);
}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context* ctx, libusb_hotplug_callback_handle handle)
{
    return bus().hotplugUserData(ctx, handle);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx)
{
    bus().interruptEvents(ctx);
}

const char* LIBUSB_CALL libusb_error_name(int code)
{
    return errorName(code);
}

// Static English text for a code. LIBUSB_ERROR_OTHER has no case of its own and shares the default
// with unknown codes.
const char* LIBUSB_CALL libusb_strerror(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_BUSY:
        return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
        return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Operation not supported or unimplemented on this platform";
    default:
        return "Other error";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::vector<libusb_device*> devices;
    bus().deviceList(&devices);
    // One slot more than there are devices, for the null that ends the list. Two pedals make three
    // slots, and the function returns 2. The array must be given back through
    // libusb_free_device_list, which uses the matching delete[].
    auto** out = new libusb_device*[devices.size() + 1];
    for (size_t i = 0; i < devices.size(); ++i)
        out[i] = devices[i];
    out[devices.size()] = nullptr;
    *list = out;
    return ssize_t(devices.size());
}

// Walks to the closing null, so no count is needed. With `unrefDevices` zero only the array goes
// away, and the caller still has to drop each device's reference.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices)
{
    if (!list)
        return;
    if (unrefDevices)
        for (libusb_device** d = list; *d; ++d)
            VirtualBus::unref(*d);
    delete[] list;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev)
{
    VirtualBus::ref(dev);
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev)
{
    VirtualBus::unref(dev);
}

// All pedals share bus 1, so a program has to tell them apart by address or port.
uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*)
{
    return 1;
}

// A null device gives 0, which is not an address USB assigns to a configured device.
uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev)
{
    return dev ? dev->address : 0;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev)
{
    return VirtualBus::portOf(dev);
}

// Each pedal hangs off the root hub's own port: a path of one.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int length)
{
    if (!dev || !ports || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // A single entry is written, so a buffer of length 1 is enough; the return value is the number
    // of entries.
    ports[0] = VirtualBus::portOf(dev);
    return 1;
}

// Every pedal gets the same descriptor, with the release number taken from the bus. The fields not
// set stay zero; a device class of zero means in USB that the class is given by the interface,
// which is HID in the configuration descriptor.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc)
{
    if (!dev || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = 0x0483;
    desc->idProduct = 0x5703;
    desc->bcdDevice = bus().bcdDevice();
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

// Builds the descriptor anew on each call from separate allocations, which the caller returns
// through libusb_free_config_descriptor. Only index 0 exists, in line with bNumConfigurations = 1
// in the device descriptor.
int LIBUSB_CALL libusb_get_config_descriptor(
    libusb_device* dev, uint8_t index, struct libusb_config_descriptor** config)
{
    if (!dev || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // One HID interface with an interrupt endpoint each way, 64 bytes, 1 ms.
    auto* endpoints = new libusb_endpoint_descriptor[2];
    // Clearing also sets the `extra` pointers and lengths to zero, so a program looking for extra
    // descriptors finds none.
    std::memset(endpoints, 0, 2 * sizeof *endpoints);
    for (int i = 0; i < 2; ++i) {
        endpoints[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
        endpoints[i].wMaxPacketSize = 64;
        endpoints[i].bInterval = 1;
    }
    // The top bit of an endpoint address is the direction: 0x81 is endpoint 1 towards the host,
    // 0x01 is endpoint 1 towards the device.
    endpoints[0].bEndpointAddress = 0x81;
    endpoints[1].bEndpointAddress = 0x01;

    // The interface number stays 0 from the memset; this is the number a program reads here and
    // passes to libusb_claim_interface.
    auto* alt = new libusb_interface_descriptor;
    std::memset(alt, 0, sizeof *alt);
    alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt->bDescriptorType = LIBUSB_DT_INTERFACE;
    alt->bNumEndpoints = 2;
    alt->bInterfaceClass = LIBUSB_CLASS_HID;
    alt->endpoint = endpoints;

    // This structure is not cleared first, so both of its members have to be set.
    auto* iface = new libusb_interface;
    iface->altsetting = alt;
    iface->num_altsetting = 1;

    auto* c = new libusb_config_descriptor;
    std::memset(c, 0, sizeof *c);
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    // With the standard sizes this is 9 + 9 + 9 + 2 * 7 = 41 bytes. The total has to follow any
    // change to the number of interfaces or endpoints.
    c->wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + 9 + 2 * LIBUSB_DT_ENDPOINT_SIZE;
    c->bNumInterfaces = 1;
    c->bConfigurationValue = 1;
    // USB requires bit 7 to be set; with bits 6 and 5 clear the device is bus-powered and has no
    // remote wakeup.
    c->bmAttributes = 0x80;
    // USB 2.0 counts this in steps of 2 mA, so 50 means 100 mA.
    c->MaxPower = 50;
    c->interface = iface;
    *config = c;
    return 0;
}

// Frees from the inside out, because each pointer is read from the structure that is deleted after
// it. It relies on exactly one interface with one alternate setting, as built by
// libusb_get_config_descriptor; adding another there needs a loop here.
void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config)
{
    if (!config)
        return;
    const libusb_interface* iface = config->interface;
    delete[] iface->altsetting->endpoint;
    delete iface->altsetting;
    delete iface;
    delete config;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle)
{
    return bus().open(dev, handle);
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle)
{
    // The queue lets go of the handle's transfers while the handle still exists; after the bus has
    // closed it, the queue could be left with a dangling pointer.
    transfers().dropHandle(handle);
    bus().close(handle);
}

// No reference is added, so a caller that keeps the device beyond the handle should take its own
// with libusb_ref_device.
libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle)
{
    return handle ? handle->device : nullptr;
}

// This call and the driver and interface calls below go straight to the bus, which decides on the
// result code. Nothing is checked here, not even a null handle.
int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* handle, int configuration)
{
    return bus().setConfiguration(handle, configuration);
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* handle, int iface)
{
    return bus().kernelDriverActive(handle, iface);
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* handle, int iface)
{
    return bus().detachKernelDriver(handle, iface);
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* handle, int iface)
{
    return bus().attachKernelDriver(handle, iface);
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable)
{
    return bus().setAutoDetach(handle, enable);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int iface)
{
    return bus().claim(handle, iface);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int iface)
{
    return bus().release(handle, iface);
}

// Blocking transfers go through the queue too, so they share one path with the asynchronous ones.
// The direction is not passed separately; it is in the top bit of `endpoint`.
int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint,
    unsigned char* data, int length, int* transferred, unsigned int timeout)
{
    return transfers().transferSync(
        handle, endpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, data, length, transferred, timeout);
}

// Differs from the interrupt version only in the type passed on, which leaves any distinction
// between the two to the queue.
int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
    unsigned char* data, int length, int* transferred, unsigned int timeout)
{
    return transfers().transferSync(
        handle, endpoint, LIBUSB_TRANSFER_TYPE_BULK, data, length, transferred, timeout);
}

// The asynchronous API. Completions come only from event handling, as in libusb.

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets)
{
    // A static call, so allocating a transfer does not need the queue or the bus to exist yet.
    return TransferQueue::allocate(isoPackets);
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer)
{
    transfers().release(transfer);
}

// The result tells only whether the transfer was accepted. How it ended is known when its callback
// runs.
int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer)
{
    return transfers().submit(transfer);
}

// As in libusb, success only means that cancelling was requested. The transfer must stay allocated
// until its callback has run.
int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer)
{
    return transfers().cancel(transfer);
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(
    libusb_context* ctx, struct timeval* tv, int* completed)
{
    return handleEvents(ctx, tv, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv)
{
    return handleEvents(ctx, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed)
{
    // No timeout is given, so the length of the wait is up to the queue or the bus that receives
    // the null.
    return handleEvents(ctx, nullptr, completed);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx)
{
    return handleEvents(ctx, nullptr, nullptr);
}

} // extern "C"
