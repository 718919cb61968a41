#pragma once
// The attached SPC printer as the workflows see it: its state for the mode decision, and what
// they do to it (detach it, wait for its download state, download a file over its download
// interface, send a feature command, read its strings). CSpcDevice implements both; each
// operation blocks the calling worker as that object's own operation does.
#include "platform/usb/usb_records.h"
#include "platform/win/cstring.h"

class ISpcPrinterState {
public:
    virtual ~ISpcPrinterState() = default;
    virtual bool IsPresent() const = 0;
    virtual bool IsNormalRuntime() const = 0;
    virtual bool IsUpgradeIdle() const = 0;
    virtual CString ConfigurationString() const = 0;
};

class ISpcPrinterOps {
public:
    virtual ~ISpcPrinterOps() = default;
    virtual bool Detach() = 0;
    // Waits with the replug box after its limit; true only when the state was reached.
    virtual bool WaitForState(DWORD state) = 0;
    // True only when the state was reached.
    virtual bool WaitForStateBlocking(DWORD state) = 0;
    // True only when the printer took the whole file (and was reset to apply it).
    virtual bool DownloadFile(const CString& path) = 0;
    virtual void SendFeatureCommand(BYTE sequence, BYTE parameter, BYTE command, BYTE interfaceNo) = 0;
    // Traces the printer's strings and gives its configuration string.
    virtual CString TraceStrings() = 0;
    // Its cached device descriptor (the ids of a download's suffix, the printer's model).
    virtual USB_DEVICE_DESCRIPTOR DeviceDescriptor() const = 0;
};

// The SPC download states the workflows wait for.
constexpr DWORD SPC_WAIT_NORMAL_RUNTIME = 0;
constexpr DWORD SPC_WAIT_UPGRADE_IDLE = 2;

// The feature command that makes a running BSP install a delivered boot loader: command 1,
// parameter 0, to interface 2.
constexpr BYTE SPC_BOOT_UPDATE_COMMAND = 1;
constexpr BYTE SPC_BOOT_UPDATE_INTERFACE = 2;
