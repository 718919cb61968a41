#pragma once
// The attached-device list of the USB host and its hotplug events. Backends (simulated printers,
// a real-device backend) attach and detach devices here; the bus driver listens and turns the
// events into child device objects.
//
// Events are delivered in order on one hotplug thread of the host, never on the thread that
// raised them, so a device may leave the bus from inside one of its own requests (a DFU detach,
// the end of manifestation) without waiting on itself.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace platform::usb {

class UsbHotplugListener {
public:
    virtual ~UsbHotplugListener() = default;
    virtual void DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& device) = 0;
    virtual void DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& device) = 0;
};

class UsbHost {
public:
    static UsbHost& Instance();

    UsbHost() = default;
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // Plugs the device in; false if it is already attached.
    bool Attach(const std::shared_ptr<UsbDeviceBackend>& device);
    // Unplugs the device; false if it was not attached.
    bool Detach(const UsbDeviceBackend* device);
    // The device leaves the bus and enumerates again (detach-attach, port reset or cycle).
    bool Reenumerate(const UsbDeviceBackend* device);

    std::vector<std::shared_ptr<UsbDeviceBackend>> AttachedDevices() const;

    // The listener first hears an arrival for every attached device. One listener at a time;
    // SetListener(nullptr) waits until no event is being delivered to the old one.
    void SetListener(UsbHotplugListener* listener);

    // Blocks until every event raised so far has been delivered.
    void WaitIdle();
    // True when every event raised so far has been delivered; for callers that must not block
    // (the window thread, which the delivery itself may be sending to).
    bool Idle() const;

    // Stops the hotplug thread (joins it); pending events are dropped. Attach restarts it.
    void Shutdown();

private:
    enum class Kind { Arrived, Left };
    struct Event {
        Kind kind;
        std::shared_ptr<UsbDeviceBackend> device;
    };
    void Post(Kind kind, const std::shared_ptr<UsbDeviceBackend>& device);  // lock held
    void Run();

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<UsbDeviceBackend>> m_attached;
    std::deque<Event> m_events;
    UsbHotplugListener* m_listener = nullptr;
    bool m_delivering = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace platform::usb
