#pragma once
// Attaches scripted DFU printers through the PnP manager, so the real vt-usb.so is loaded,
// added and started, and opened the way Halvex opens it.
#include <memory>
#include <string>
#include <vector>

#include "contracts/dfu_ioctl.h"
#include "platform/kernel/pnp.h"
#include "platform/win/devio/devio.h"
#include "tests/drivers/fake_usb_bus.h"

namespace fake {

constexpr UCHAR kDfuInterface = 3;  // not 0, so a hard-coded wIndex shows

struct Printer {
    Device device;
    PDEVICE_OBJECT pdo = nullptr;
    NTSTATUS arrival = STATUS_UNSUCCESSFUL;
    std::string path;  // its vt-usb interface path, empty if not listed
};

// A DFU-mode printer with the standard configuration (functional descriptor present).
inline void StandardDevice(Device& d)
{
    d.deviceDescriptor = DeviceDescriptor(0x0F3A, 0x0101, 0x0123);
    d.configuration = DfuConfiguration(kDfuInterface, true);
    d.strings[0] = {4, 3, 0x09, 0x04};
    d.strings[4] = StringDescriptor(u"DFU BOOT v07");
}

// The interface path of the vt-usb device on 'pdo', empty if none is listed.
inline std::string InterfacePathOf(PDEVICE_OBJECT pdo)
{
    std::string pdoName = PdoName(pdo);
    for (const auto& r : platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU)) {
        auto p = r.properties.find(SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
        if (p != r.properties.end() && std::string(reinterpret_cast<const char*>(p->second.data())) == pdoName) return r.path;
    }
    return {};
}

inline void Plug(Printer& p, const char* location)
{
    p.pdo = CreatePdo(&p.device);
    platform::kernel::ChildIdentity id;
    id.idVendor = 0x0F3A;
    id.idProduct = 0x0101;
    id.bcdDevice = 0x0123;
    id.interfaceClass = 0xFE;
    id.interfaceSubClass = 0x01;
    id.interfaceProtocol = 0x02;
    id.location = location;
    p.arrival = platform::kernel::ReportChildArrived(p.pdo, id);
    p.path = InterfacePathOf(p.pdo);
}

inline void Unplug(Printer& p)
{
    if (!p.pdo) return;
    platform::kernel::ReportChildGone(p.pdo);
    IoDeleteDevice(p.pdo);
    p.pdo = nullptr;
}

inline HANDLE OpenDfu(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace fake
