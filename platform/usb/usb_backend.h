#pragma once
// The hardware boundary of the USB stack: one attached USB device as the bus driver sees it.
// Simulated printers (sim/) and real devices (a libusb backend, planned) implement this table of
// operations; the bus driver cannot tell which one is behind it.
//
// Every operation may be called from any thread, several at once. Transfers block their caller
// until the device has answered, or until the endpoint is aborted (USBD_STATUS_CANCELED) or the
// device is gone (USBD_STATUS_DEVICE_GONE).
#include <string>
#include <vector>

#include "platform/usb/urb.h"
#include "platform/usb/usb_records.h"

namespace platform::usb {

struct IsoPacket {
    ULONG offset = 0;   // within the transfer buffer
    ULONG length = 0;   // in: packet size; out: bytes transferred
    USBD_STATUS status = USBD_STATUS_SUCCESS;
};

class UsbDeviceBackend {
public:
    virtual ~UsbDeviceBackend() = default;

    // A control transfer on endpoint 0. The data stage is setup.wLength bytes at 'data' (none when
    // wLength is 0), its direction bit 7 of bmRequestType. 'transferred' receives the bytes of the
    // data stage actually moved. A stalled request answers USBD_STATUS_STALL_PID.
    virtual USBD_STATUS ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred) = 0;

    // A bulk or interrupt transfer on the endpoint (bit 7: IN).
    virtual USBD_STATUS BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred) = 0;

    // An isochronous transfer of 'count' packets; each packet's status and length are filled in.
    virtual USBD_STATUS IsochronousTransfer(UCHAR endpoint, void* data, IsoPacket* packets, ULONG count) = 0;

    // Ends every transfer waiting on the endpoint with USBD_STATUS_CANCELED.
    virtual void AbortEndpoint(UCHAR endpoint) = 0;
    // Clears a halt of the endpoint (CLEAR_FEATURE ENDPOINT_HALT) and resets its data toggle.
    virtual USBD_STATUS ResetEndpoint(UCHAR endpoint) = 0;

    // SET_CONFIGURATION (0 deconfigures) and SET_INTERFACE.
    virtual USBD_STATUS SetConfiguration(UCHAR configurationValue) = 0;
    virtual USBD_STATUS SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) = 0;

    // A bus reset of the device's port, and a port cycle (power off and on). Afterwards the device
    // is enumerated again; the bus driver arranges that.
    virtual USBD_STATUS ResetPort() = 0;
    virtual USBD_STATUS CyclePort() = 0;

    // The host controller's current (micro)frame count; never 0 on a running bus.
    virtual ULONG CurrentFrameNumber() = 0;

    // Where the device is plugged in, e.g. "Port_#0001.Hub_#0001".
    virtual std::string Location() const = 0;
};

// A standard GET_DESCRIPTOR on the default pipe; out holds what the device answered (it may be
// shorter than asked). False when the device refused.
inline bool ReadDescriptor(UsbDeviceBackend& device, UCHAR type, USHORT length, std::vector<BYTE>& out, UCHAR index = 0,
                           USHORT language = 0)
{
    out.assign(length, 0);
    const USB_DEFAULT_PIPE_SETUP_PACKET setup{0x80, USB_REQUEST_GET_DESCRIPTOR, static_cast<USHORT>(type << 8 | index),
                                              language, length};
    ULONG n = 0;
    if (!USBD_SUCCESS(device.ControlTransfer(setup, out.data(), n)))
        return false;
    out.resize(n);
    return true;
}

}  // namespace platform::usb
