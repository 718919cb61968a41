#pragma once
// The one boundary between the HID stand-in and whatever implements a HID device (the simulator
// now, hidraw later). Devices are attached as interfaces of the HID class and opened by path.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/devio/devio.h"

namespace platform::hid {

enum class HidString { Manufacturer, Product, SerialNumber };

class HidDeviceBackend {
public:
    using Completion = DeviceFile::Completion;
    virtual ~HidDeviceBackend() = default;

    // Each returns a Win32 error (ERROR_SUCCESS on success).
    virtual DWORD GetAttributes(USHORT& vendorId, USHORT& productId, USHORT& version) = 0;
    virtual DWORD GetReportDescriptor(std::vector<BYTE>& descriptor) = 0;
    virtual DWORD GetString(HidString which, std::u16string& text) = 0;
    virtual DWORD SetFeature(const BYTE* report, DWORD length) = 0;
    // Reads one input report (report ID first) into buffer; completes once through done. 'owner'
    // names the open file, so closing one handle cancels only its own reads.
    virtual void ReadInput(const void* owner, BYTE* buffer, DWORD length, Completion done) = 0;
    virtual void WriteOutput(const BYTE* report, DWORD length, Completion done) = 0;
    // Completes the owner's pending reads with ERROR_OPERATION_ABORTED.
    virtual void CancelReads(const void* owner) = 0;
};

// Setup data of an attached device, as SetupDi reports it.
struct HidDeviceProperties {
    std::string description = "USB Human Interface Device";  // SPDRP_DEVICEDESC
    std::string className = "HIDClass";                      // SPDRP_CLASS
    std::string driverKey;                                   // SPDRP_DRIVER; made up when empty
    DWORD address = 0;                                       // SPDRP_ADDRESS
};

// Publishes the device as an interface of the HID class (arrival broadcast included) and serves
// opens of its path. Returns the interface path.
std::string AttachHidDevice(std::shared_ptr<HidDeviceBackend> device, const HidDeviceProperties& properties);
// Withdraws it (removal broadcast). Handles already open keep the backend alive; the backend
// answers them as a vanished device does.
bool DetachHidDevice(const std::string& path);

// Report descriptor parsing: the top-level collection and the longest report of each kind.
struct ReportDescriptorSummary {
    USHORT usagePage = 0;
    USHORT usage = 0;
    USHORT inputLength = 0;  // bytes, report ID byte included; 0 when the kind is absent
    USHORT outputLength = 0;
    USHORT featureLength = 0;
    USHORT collections = 0;
    bool valid = false;
};
ReportDescriptorSummary ParseReportDescriptor(const std::vector<BYTE>& descriptor);

// A simple vendor-defined descriptor with reports of the given byte lengths (ID byte included,
// no report IDs used); a length below 2 leaves that kind out.
std::vector<BYTE> BuildReportDescriptor(USHORT usagePage, USHORT usage, USHORT inputLength, USHORT outputLength,
                                        USHORT featureLength);

}  // namespace platform::hid
