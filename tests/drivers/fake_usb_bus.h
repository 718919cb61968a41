#pragma once
// A scripted USB device behind a minimal bus driver, for testing function drivers without the
// real bus: it answers request blocks from tables and records what reached the wire.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/usb/urb.h"

namespace fake {

// One control request as it went out (class and vendor requests).
struct Wire {
    UCHAR bmRequestType = 0;
    UCHAR bRequest = 0;
    USHORT wValue = 0;
    USHORT wIndex = 0;
    USHORT wLength = 0;
    bool dataStage = false;       // a buffer travelled with it
    std::vector<UCHAR> outData;   // OUT data as sent
    bool operator==(const Wire&) const = default;
};

struct Device {
    std::vector<UCHAR> deviceDescriptor;
    std::vector<UCHAR> configuration;              // the whole configuration
    std::map<UCHAR, std::vector<UCHAR>> strings;   // index -> raw string descriptor
    std::map<UCHAR, std::vector<UCHAR>> inReplies; // class IN bRequest -> data the device sends
    std::set<UCHAR> stalled;                       // class bRequests the device stalls
    bool stallDeviceDescriptor = false;
    std::atomic<bool> gone{false};                 // pulled out: every URB fails as the bus fails it
    ULONG frameNumber = 4321;
    int blockRequest = -1;                         // a class bRequest that waits for 'release'

    // Recorded, guarded by mutex.
    std::mutex mutex;
    std::vector<Wire> wire;
    std::vector<std::pair<UCHAR, ULONG>> descriptorReads;  // type, bytes asked
    std::vector<std::string> events;                       // "RESET_PORT", "ABORT_PIPE 0x100", ...
    KEVENT blockedEntered{};
    KEVENT release{};
    KEVENT abortSeen{};

    void ClearRecords()
    {
        std::lock_guard lock(mutex);
        wire.clear();
        descriptorReads.clear();
        events.clear();
    }
};

// The bus driver object (created once).
PDRIVER_OBJECT BusDriver();
// A PDO for 'device', named "\Device\FAKEUSB-n" (n counts up).
PDEVICE_OBJECT CreatePdo(Device* device);
std::string PdoName(PDEVICE_OBJECT pdo);

// Descriptor bytes for the usual DFU printer face.
std::vector<UCHAR> DeviceDescriptor(USHORT vid, USHORT pid, USHORT bcd);
// Configuration with one DFU interface (number 'interfaceNumber'), optional functional
// descriptor, 'endpoints' interrupt endpoints and vendor padding descriptors up to 'totalLength'.
std::vector<UCHAR> DfuConfiguration(UCHAR interfaceNumber, bool functional, int endpoints = 0, int totalLength = 0);
std::vector<UCHAR> StringDescriptor(const std::u16string& text);

}  // namespace fake
