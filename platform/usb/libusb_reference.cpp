/*
 * Holds one libusb context, one open handle and one claimed interface, and releases them in
 * reverse order in the destructor. Open creates the context on first use, opens the first matching
 * device and claims the interface. Control makes a blocking control transfer on that handle.
 */
#include "platform/usb/libusb_reference.h"

#include <libusb.h>

namespace platform::usb {

struct BareLibusbDevice::Impl {
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    // -1 until a claim succeeds, so the destructor releases only an interface that was actually
    // claimed.
    int claimed = -1;
};

BareLibusbDevice::BareLibusbDevice() : m(std::make_unique<Impl>()) {}

BareLibusbDevice::~BareLibusbDevice()
{
    if (m->claimed >= 0)
        libusb_release_interface(m->handle, m->claimed);
    if (m->handle)
        libusb_close(m->handle);
    if (m->context)
        libusb_exit(m->context);
}

bool BareLibusbDevice::Open(USHORT vendorId, USHORT productId, UCHAR interfaceNumber)
{
    if (!m->context && libusb_init(&m->context) != 0) {
        m->context = nullptr;
        return false;
    }
    m->handle = libusb_open_device_with_vid_pid(m->context, vendorId, productId);
    if (!m->handle || libusb_claim_interface(m->handle, interfaceNumber) != 0)
        return false;
    m->claimed = interfaceNumber;
    return true;
}

int BareLibusbDevice::Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data)
{
    // A timeout of 0 makes libusb wait without limit; the setup fields are passed through as they
    // are.
    return libusb_control_transfer(m->handle, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                   static_cast<unsigned char*>(data), setup.wLength, 0);
}

}  // namespace platform::usb
