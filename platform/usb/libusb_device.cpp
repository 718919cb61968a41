#include "platform/usb/libusb_device.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/clock.h"

namespace platform::usb {

struct LibusbTransfer {
    LibusbDevice* owner = nullptr;
    libusb_transfer* transfer = nullptr;
    UCHAR endpoint = 0;
    bool done = false;
    bool cancelled = false;  // aborted by AbortEndpoint (not by the device going)
};

namespace {

// A transfer is filled on the requesting thread and completed on libusb's event thread, which
// learns of it through libusb's own locks; with libusb not instrumented, ThreadSanitizer cannot
// see those. The hand-over is made through a lock of ours: released once the transfer is filled,
// taken before the completion reads it.
std::mutex& HandOver()
{
    static std::mutex m;
    return m;
}

void LIBUSB_CALL OnTransfer(libusb_transfer* transfer)
{
    { std::lock_guard published(HandOver()); }
    auto* t = static_cast<LibusbTransfer*>(transfer->user_data);
    t->owner->Completed(*t);
}

USBD_STATUS StatusOf(libusb_transfer_status status, bool gone, bool cancelled)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return USBD_STATUS_SUCCESS;
    case LIBUSB_TRANSFER_STALL:
        return USBD_STATUS_STALL_PID;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_TRANSFER_CANCELLED:
        return gone && !cancelled ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_CANCELED;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return USBD_STATUS_DEV_NOT_RESPONDING;
    case LIBUSB_TRANSFER_OVERFLOW:
        return USBD_STATUS_BABBLE_DETECTED;
    default:
        return gone ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_REQUEST_FAILED;
    }
}

USBD_STATUS StatusOfError(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS:
        return USBD_STATUS_SUCCESS;
    case LIBUSB_ERROR_NO_DEVICE:
        return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_ERROR_PIPE:
        return USBD_STATUS_STALL_PID;
    case LIBUSB_ERROR_NOT_FOUND:
    case LIBUSB_ERROR_INVALID_PARAM:
        return USBD_STATUS_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_MEM:
        return USBD_STATUS_NO_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return USBD_STATUS_NOT_SUPPORTED;
    default:
        return USBD_STATUS_REQUEST_FAILED;
    }
}

// The frame counter the host controller would show: usbfs does not expose it, so it advances
// with the clock at one frame per millisecond, as a full-speed bus does.
ULONG FrameNow()
{
    return static_cast<ULONG>(platform::ScaledNowMs() & 0x7FFFFFFF) + 1;
}

// The endpoint's type from the active configuration: usbfs wants to be told.
bool IsInterruptEndpoint(libusb_device* device, UCHAR endpoint)
{
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(device, &cfg) != 0)
        return false;
    bool interrupt = false;
    for (int i = 0; i < cfg->bNumInterfaces; ++i)
        for (int a = 0; a < cfg->interface[i].num_altsetting; ++a) {
            const auto& d = cfg->interface[i].altsetting[a];
            for (int e = 0; e < d.bNumEndpoints; ++e)
                if (d.endpoint[e].bEndpointAddress == endpoint)
                    interrupt = (d.endpoint[e].bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
        }
    libusb_free_config_descriptor(cfg);
    return interrupt;
}

}  // namespace

LibusbDevice::LibusbDevice(std::shared_ptr<LibusbContextHandle> context, libusb_device* device,
                           libusb_device_handle* handle, bool claimAll)
    : m_context(std::move(context)), m_device(libusb_ref_device(device)), m_handle(handle), m_claimAll(claimAll)
{
    // The kernel's own drivers (the printer class, say) step aside for the interfaces we claim
    // and come back when we let go of them.
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, sizeof(ports));
    char text[48];
    std::snprintf(text, sizeof(text), "Port_#%04u.Hub_#%04u", depth > 0 ? ports[depth - 1] : 0u,
                  static_cast<unsigned>(libusb_get_bus_number(device)));
    m_location = text;
}

LibusbDevice::~LibusbDevice()
{
    MarkGone();
    WaitQuiet();
    {
        std::lock_guard lock(m_configLock);
        ReleaseInterfaces();
    }
    libusb_close(m_handle);
    libusb_unref_device(m_device);
}

void LibusbDevice::MarkGone()
{
    std::lock_guard lock(m_lock);
    m_gone = true;
    for (auto* t : m_inFlight)
        libusb_cancel_transfer(t->transfer);
}

void LibusbDevice::WaitQuiet()
{
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [&] { return m_inFlight.empty(); });
}

void LibusbDevice::Completed(LibusbTransfer& t)
{
    std::lock_guard lock(m_lock);
    t.done = true;
    m_inFlight.remove(&t);
    m_done.notify_all();
}

USBD_STATUS LibusbDevice::Submit(LibusbTransfer& t)
{
    t.owner = this;
    t.transfer->user_data = &t;
    t.transfer->callback = OnTransfer;
    t.transfer->timeout = 0;  // a request waits for its answer; aborts and removal end it
    { std::lock_guard published(HandOver()); }
    std::unique_lock lock(m_lock);
    if (m_gone)
        return USBD_STATUS_DEVICE_GONE;
    const int rc = libusb_submit_transfer(t.transfer);
    if (rc != LIBUSB_SUCCESS)
        return rc == LIBUSB_ERROR_NO_DEVICE || m_gone ? USBD_STATUS_DEVICE_GONE : StatusOfError(rc);
    m_inFlight.push_back(&t);
    m_done.wait(lock, [&] { return t.done; });
    return StatusOf(t.transfer->status, m_gone, t.cancelled);
}

USBD_STATUS LibusbDevice::ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred)
{
    transferred = 0;
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.wLength);
    libusb_fill_control_setup(buffer.data(), setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                              setup.wLength);
    const bool in = setup.bmRequestType & 0x80;
    if (!in && setup.wLength)
        std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, setup.wLength);
    LibusbTransfer t;
    t.transfer = libusb_alloc_transfer(0);
    if (!t.transfer)
        return USBD_STATUS_NO_MEMORY;
    libusb_fill_control_transfer(t.transfer, m_handle, buffer.data(), nullptr, nullptr, 0);
    const USBD_STATUS s = Submit(t);
    if (t.done) {
        transferred = static_cast<ULONG>(t.transfer->actual_length);
        if (in && transferred)
            std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, transferred);
    }
    libusb_free_transfer(t.transfer);
    return s;
}

USBD_STATUS LibusbDevice::BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred)
{
    transferred = 0;
    const bool interrupt = IsInterruptEndpoint(m_device, endpoint);
    LibusbTransfer t;
    t.endpoint = endpoint;
    t.transfer = libusb_alloc_transfer(0);
    if (!t.transfer)
        return USBD_STATUS_NO_MEMORY;
    auto* buffer = static_cast<unsigned char*>(data);
    if (interrupt)
        libusb_fill_interrupt_transfer(t.transfer, m_handle, endpoint, buffer, static_cast<int>(length), nullptr, nullptr, 0);
    else
        libusb_fill_bulk_transfer(t.transfer, m_handle, endpoint, buffer, static_cast<int>(length), nullptr, nullptr, 0);
    const USBD_STATUS s = Submit(t);
    if (t.done)
        transferred = static_cast<ULONG>(t.transfer->actual_length);
    libusb_free_transfer(t.transfer);
    return s;
}

USBD_STATUS LibusbDevice::IsochronousTransfer(UCHAR endpoint, void* data, IsoPacket* packets, ULONG count)
{
    if (count == 0)
        return USBD_STATUS_INVALID_PARAMETER;
    LibusbTransfer t;
    t.endpoint = endpoint;
    t.transfer = libusb_alloc_transfer(static_cast<int>(count));
    if (!t.transfer)
        return USBD_STATUS_NO_MEMORY;
    // libusb lays the packets end to end; the request's offsets are the same layout.
    ULONG total = 0;
    for (ULONG i = 0; i < count; ++i)
        total = packets[i].offset + packets[i].length;
    libusb_fill_iso_transfer(t.transfer, m_handle, endpoint, static_cast<unsigned char*>(data), static_cast<int>(total),
                             static_cast<int>(count), nullptr, nullptr, 0);
    for (ULONG i = 0; i < count; ++i)
        t.transfer->iso_packet_desc[i].length = packets[i].length;
    const USBD_STATUS s = Submit(t);
    for (ULONG i = 0; i < count; ++i) {
        const auto& d = t.transfer->iso_packet_desc[i];
        packets[i].length = t.done ? d.actual_length : 0;
        packets[i].status = t.done ? StatusOf(d.status, m_gone, t.cancelled) : s;
    }
    libusb_free_transfer(t.transfer);
    return s;
}

void LibusbDevice::AbortEndpoint(UCHAR endpoint)
{
    std::lock_guard lock(m_lock);
    for (auto* t : m_inFlight)
        if (t->endpoint == endpoint) {
            t->cancelled = true;
            libusb_cancel_transfer(t->transfer);
        }
}

USBD_STATUS LibusbDevice::ResetEndpoint(UCHAR endpoint)
{
    if (m_gone)
        return USBD_STATUS_DEVICE_GONE;
    return StatusOfError(libusb_clear_halt(m_handle, endpoint));
}

bool LibusbDevice::Ours(const libusb_interface_descriptor& d) const
{
    return m_claimAll || (d.bInterfaceClass == 0xFE && d.bInterfaceSubClass == 0x01);
}

USBD_STATUS LibusbDevice::ClaimInterfaces()
{
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(m_device, &cfg) != 0)
        return m_gone ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_REQUEST_FAILED;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    for (int i = 0; i < cfg->bNumInterfaces && USBD_SUCCESS(status); ++i) {
        const auto& d = cfg->interface[i].altsetting[0];
        if (!Ours(d) || m_claimed.count(d.bInterfaceNumber))
            continue;
        const int rc = libusb_claim_interface(m_handle, d.bInterfaceNumber);
        if (rc == 0)
            m_claimed.insert(d.bInterfaceNumber);
        else
            status = StatusOfError(rc);
    }
    libusb_free_config_descriptor(cfg);
    return status;
}

void LibusbDevice::ReleaseInterfaces()
{
    // With auto-detach on, releasing hands each interface back to its kernel driver.
    for (int number : m_claimed)
        libusb_release_interface(m_handle, number);
    m_claimed.clear();
}

USBD_STATUS LibusbDevice::SetConfiguration(UCHAR configurationValue)
{
    if (m_gone)
        return USBD_STATUS_DEVICE_GONE;
    std::lock_guard lock(m_configLock);
    if (configurationValue == 0) {
        // Letting go: the interfaces go back to the kernel's drivers. The device itself stays
        // configured, so what else it offers keeps working.
        ReleaseInterfaces();
        return USBD_STATUS_SUCCESS;
    }
    int current = 0;
    if (libusb_get_configuration(m_handle, &current) != 0)
        return m_gone ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_REQUEST_FAILED;
    if (current != configurationValue) {
        // usbfs refuses to change the configuration while any kernel driver holds an interface.
        ReleaseInterfaces();
        libusb_config_descriptor* cfg = nullptr;
        if (libusb_get_active_config_descriptor(m_device, &cfg) == 0) {
            for (int i = 0; i < cfg->bNumInterfaces; ++i)
                if (libusb_kernel_driver_active(m_handle, i) == 1)
                    libusb_detach_kernel_driver(m_handle, i);
            libusb_free_config_descriptor(cfg);
        }
        const int rc = libusb_set_configuration(m_handle, configurationValue);
        if (rc != 0)
            return StatusOfError(rc);
    }
    return ClaimInterfaces();
}

USBD_STATUS LibusbDevice::SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting)
{
    if (m_gone)
        return USBD_STATUS_DEVICE_GONE;
    std::lock_guard lock(m_configLock);
    if (!m_claimed.count(interfaceNumber)) {
        const int rc = libusb_claim_interface(m_handle, interfaceNumber);
        if (rc != 0)
            return StatusOfError(rc);
        m_claimed.insert(interfaceNumber);
    }
    return StatusOfError(libusb_set_interface_alt_setting(m_handle, interfaceNumber, alternateSetting));
}

USBD_STATUS LibusbDevice::ResetPort()
{
    if (m_gone)
        return USBD_STATUS_DEVICE_GONE;
    std::lock_guard lock(m_configLock);
    const int rc = libusb_reset_device(m_handle);
    if (rc == LIBUSB_ERROR_NOT_FOUND || rc == LIBUSB_ERROR_NO_DEVICE) {
        // The device came back as another one (a printer switching to DFU mode): this one is
        // gone, and the hotplug callback brings the new one in.
        MarkGone();
        m_claimed.clear();
        m_context->AwaitReturn(m_device);
        return USBD_STATUS_SUCCESS;
    }
    return StatusOfError(rc);
}

USBD_STATUS LibusbDevice::CyclePort()
{
    // usbfs offers no power cycle of a port; a bus reset is the nearest the device can see.
    return ResetPort();
}

ULONG LibusbDevice::CurrentFrameNumber()
{
    return FrameNow();
}

std::string LibusbDevice::Location() const
{
    return m_location;
}

}  // namespace platform::usb
