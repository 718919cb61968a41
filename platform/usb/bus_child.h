#pragma once
// One child of the USB bus: the physical device object for a whole device, or for one interface
// of a composite device, and what the bus keeps to carry out its request blocks.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/usb/usb_backend.h"

namespace platform::usb {

struct BusPipe {
    UCHAR endpointAddress = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
};

struct BusChild {
    std::shared_ptr<UsbDeviceBackend> device;
    PDEVICE_OBJECT pdo = nullptr;
    bool composite = false;                // an interface of a composite device
    UCHAR interfaceNumber = 0;             // the interface a composite child stands for
    UCHAR configurationValue = 1;
    std::vector<BYTE> deviceDescriptor;
    std::vector<BYTE> configuration;       // the whole configuration, or this interface's view
    std::atomic<bool> gone{false};         // left the bus: every request fails from now on

    // Pipe handles given out by select configuration / interface point into this list; records
    // are never removed while the child lives, so an old handle stays safe to look at.
    std::mutex pipeLock;
    std::deque<BusPipe> pipes;
    BusPipe* AddPipe(const BusPipe& pipe)
    {
        std::lock_guard lock(pipeLock);
        pipes.push_back(pipe);
        return &pipes.back();
    }
    bool ValidPipe(const void* handle)
    {
        std::lock_guard lock(pipeLock);
        for (const auto& p : pipes)
            if (&p == handle)
                return true;
        return false;
    }
};

// The device extension of a bus PDO holds only this pointer.
struct BusPdoExtension {
    BusChild* child;
};

inline BusChild* ChildOf(PDEVICE_OBJECT pdo)
{
    return static_cast<BusPdoExtension*>(pdo->DeviceExtension)->child;
}

// Carries out one request block for the child; returns the NT status for the request.
NTSTATUS ExecuteUrb(BusChild& child, PURB urb);
// The PDOs' dispatch routines.
NTSTATUS BusDispatchPnp(PDEVICE_OBJECT pdo, PIRP irp);
NTSTATUS BusDispatchPower(PDEVICE_OBJECT pdo, PIRP irp);
NTSTATUS BusDispatchInternalControl(PDEVICE_OBJECT pdo, PIRP irp);

}  // namespace platform::usb
