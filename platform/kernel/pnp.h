#pragma once
// The plug-and-play manager.
//
// A BUS DRIVER (the USB bus, a test fake) creates one physical device object (PDO) per child with
// IoCreateDevice under its own driver object (platform::kernel::CreateDriverObject) and reports it
// here. The PnP manager then, on the reporting thread and in the order the real system uses:
//   1. picks the function driver by interface class through one match table
//      (0xFE/0x01 -> "vt-usb.so"; vendor SPC interfaces -> "qrnusb.so"), loads that module once
//      (LoadLibraryA + GetProcAddress("DriverEntry")) and calls DriverEntry once;
//   2. calls the driver's AddDevice with the PDO;
//   3. sends IRP_MN_START_DEVICE, then IRP_MN_QUERY_CAPABILITIES, to the top of the stack.
// A child without a matching driver stays without a function driver (its PDO still answers).
// On unplug the bus calls ReportChildGone (IRP_MN_SURPRISE_REMOVAL then IRP_MN_REMOVE_DEVICE) or,
// for an orderly removal, ReportChildRemoved (IRP_MN_QUERY_REMOVE_DEVICE then IRP_MN_REMOVE_DEVICE).
// The drivers' removal waits for requests in progress, so these calls can block until those end.
// When they return no function driver refers to the PDO any more and the bus deletes it.
//
// The PDO's own dispatch routine (the bus driver's) receives every request the function driver
// passes down: PnP minors (complete START/QUERY_CAPABILITIES/REMOVE with STATUS_SUCCESS, others
// with their current status), power, and IRP_MJ_INTERNAL_DEVICE_CONTROL with the USB codes of
// ioctl_codes.h. All PnP operations are serialised by the manager.
#include <string>
#include <vector>

#include "platform/kernel/device_object.h"

struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;  // 1
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG Reserved : 16;
    ULONG Address;
    ULONG UINumber;
    DEVICE_POWER_STATE DeviceState[7];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

namespace platform::kernel {

// What the bus knows about a child when it reports it.
struct ChildIdentity {
    USHORT idVendor = 0;
    USHORT idProduct = 0;
    USHORT bcdDevice = 0;
    UCHAR interfaceClass = 0;  // of the interface the PDO stands for (composite child) or the first one
    UCHAR interfaceSubClass = 0;
    UCHAR interfaceProtocol = 0;
    UCHAR interfaceNumber = 0;
    bool composite = false;    // child of a composite parent (hardware id gets "&MI_nn")
    std::string hardwareId;    // optional; default "USB\VID_vvvv&PID_pppp&REV_rrrr[&MI_nn]"
    std::string location;      // e.g. "Port_#0001.Hub_#0001"; also makes the instance id unique
    std::string description;   // SPDRP_DEVICEDESC
};

// Adds the child and brings up its function driver (steps above). Returns the status of the
// start (STATUS_SUCCESS without a function driver); a failed AddDevice or start leaves the child
// known but not started.
NTSTATUS ReportChildArrived(PDEVICE_OBJECT pdo, const ChildIdentity& identity);
// Unplugged: surprise removal, then removal. Unknown PDOs are ignored.
void ReportChildGone(PDEVICE_OBJECT pdo);
// Orderly removal (the device stays physically present but its stack goes away).
void ReportChildRemoved(PDEVICE_OBJECT pdo);
// Query-stop and stop, then start again (resource rebalance); returns the start's status.
NTSTATUS RestartChild(PDEVICE_OBJECT pdo);

// One row of the driver match table.
struct DriverMatch {
    int interfaceClass;     // -1: any
    int interfaceSubClass;  // -1: any
    int idVendor;           // -1: any
    std::string module;     // "vt-usb.so"
};
// Puts rows in front of the built-in table (tests bind fake classes to their own drivers).
void AddDriverMatch(const DriverMatch& row);
// A module name served by an entry point in this process instead of a loaded library.
void RegisterBuiltinDriver(const std::string& module, PDRIVER_INITIALIZE entry);

// The function driver module the table picks for a child ("" if none).
std::string MatchDriver(const ChildIdentity& identity);
// Device path of the child's instance ("usb#vid_...#<instance>"), as used in interface paths.
std::string ChildInstancePath(PDEVICE_OBJECT pdo);

}  // namespace platform::kernel
