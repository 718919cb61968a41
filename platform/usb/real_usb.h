#pragma once
// Real USB devices on the same host as the simulated ones: a libusb back end per device, plugged
// into a UsbHost when libusb reports it (present at start, or a hotplug arrival) and unplugged when
// it goes. Only the printers' devices are taken: any device with a DFU-class interface, and any
// device whose vendor id is a configured printer vendor id. Nothing else is opened or claimed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_host.h"

namespace platform::usb {

// Set (to anything but "0") in the environment, it keeps the real bus out: the test runner sets it
// for every test that is not meant to see emulated devices.
inline constexpr const char* kNoRealUsbVariable = "KESTRUN_NO_USB";
bool RealUsbDisabledByEnvironment();

// "0x3E2A, 0x1234" (hex with or without 0x, separated by commas or spaces) to vendor ids.
bool ParseVendorIds(const std::string& text, std::vector<USHORT>& ids, std::string& error);
// [Usb] PrinterVendorIds of the installation settings (kestrun.conf in 'folder' over the system
// file, platform::InstallationSettings). A malformed
// entry is reported through the settings diagnostic sink and left out.
std::vector<USHORT> PrinterVendorIdsSetting(const std::string& folder);

struct RealUsbSettings {
    std::vector<USHORT> printerVendorIds;
    // Hears one line for each device that is taken but cannot be opened (besides standard error).
    std::function<void(const std::string&)> notice;
    // Not empty: every device taken is recorded into this file (docs/recording.md), which names
    // 'program' as the one that made it.
    std::string recordPath;
    std::string program;
};

// One libusb context, its event thread and its hotplug callback, feeding one host.
class RealUsbBus {
public:
    RealUsbBus(UsbHost& host, RealUsbSettings settings);
    ~RealUsbBus();
    RealUsbBus(const RealUsbBus&) = delete;
    RealUsbBus& operator=(const RealUsbBus&) = delete;

    // Starts libusb and attaches the devices present now before it returns; later arrivals and
    // removals follow. False with 'error' set when libusb cannot start, or the recording file
    // cannot be written.
    bool Start(std::string& error);
    // Unplugs every device taken, waits until their transfers have ended, stops and joins the
    // event thread, and ends the recording. The back ends still held elsewhere fail every request
    // from then on.
    void Stop();

    struct Context;

private:
    UsbHost& m_host;
    RealUsbSettings m_settings;
    std::shared_ptr<Context> m_context;
};

// The program's real bus, on UsbHost::Instance(). Start is idempotent.
bool StartRealUsb(RealUsbSettings settings, std::string& error);
void StopRealUsb();

}  // namespace platform::usb
