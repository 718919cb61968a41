#pragma once
// One real USB device behind the back-end interface, on libusb's asynchronous API: every transfer
// is submitted and its caller waits for the completion that the context's event thread delivers,
// so an abort cancels it and a removal ends it.
#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/usb/usb_backend.h"

namespace platform::usb {

struct LibusbTransfer;

// What every device of one libusb context shares: the context itself, which outlives the devices.
class LibusbContextHandle {
public:
    virtual ~LibusbContextHandle() = default;
    virtual libusb_context* Get() const = 0;
    // After a reset made the device come back as another one: waits (bounded) until a device
    // other than 'old' has arrived at the same port, so that by the time the bus driver looks,
    // the new device is on the host.
    virtual void AwaitReturn(libusb_device* old) = 0;
};

class LibusbDevice : public UsbDeviceBackend {
public:
    // Takes its own reference of 'device' and the open handle. 'claimAll': every interface of a
    // configuration is ours (a configured printer vendor); otherwise only the DFU-class ones.
    LibusbDevice(std::shared_ptr<LibusbContextHandle> context, libusb_device* device, libusb_device_handle* handle,
                 bool claimAll);
    ~LibusbDevice() override;

    USBD_STATUS ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred) override;
    USBD_STATUS BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred) override;
    USBD_STATUS IsochronousTransfer(UCHAR endpoint, void* data, IsoPacket* packets, ULONG count) override;
    void AbortEndpoint(UCHAR endpoint) override;
    USBD_STATUS ResetEndpoint(UCHAR endpoint) override;
    USBD_STATUS SetConfiguration(UCHAR configurationValue) override;
    USBD_STATUS SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) override;
    USBD_STATUS ResetPort() override;
    USBD_STATUS CyclePort() override;
    ULONG CurrentFrameNumber() override;
    std::string Location() const override;

    libusb_device* Device() const { return m_device; }
    // The device left the bus: every transfer under way ends with DEVICE_GONE, later ones too.
    void MarkGone();
    bool Gone() const { return m_gone.load(); }
    // Blocks until no transfer of this device is under way.
    void WaitQuiet();

    // Called on the event thread when a transfer completes.
    void Completed(LibusbTransfer& t);

private:
    USBD_STATUS Submit(LibusbTransfer& t);
    USBD_STATUS ClaimInterfaces();  // lock held
    void ReleaseInterfaces();       // lock held
    bool Ours(const libusb_interface_descriptor& d) const;

    std::shared_ptr<LibusbContextHandle> m_context;
    libusb_device* m_device;
    libusb_device_handle* m_handle;
    const bool m_claimAll;
    std::string m_location;
    std::atomic<bool> m_gone{false};

    std::mutex m_lock;  // the transfers under way and their completions
    std::condition_variable m_done;
    std::list<LibusbTransfer*> m_inFlight;

    std::mutex m_configLock;  // configuration and claims
    std::set<int> m_claimed;
};

}  // namespace platform::usb
