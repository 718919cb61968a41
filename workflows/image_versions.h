#pragma once
// Whether the printer's boot loader and BSP are already current, and the version boxes of the
// Advanced layout.
#include "workflows/printer_waits.h"
#include "spc/spc_printer.h"

// An SPC configuration string whose date ("YYYY-MM-DD" around its first '-') is on or after
// 2010-04-27; a text without a valid date is not current.
bool IsSpcBspDateCurrent(const CString& configuration);
// The two characters after the first 'v' of a DFU interface string (into `digits`) read 9 or
// more.
bool IsDfuBspVersionCurrent(const CString& interfaceString, CString& digits);

class CImageVersions {
public:
    CImageVersions(CDfuEngineContext& ctx, CPrinterMode& mode, ISpcPrinterState* spcState, ISpcPrinterOps* spc)
        : m_ctx(ctx), m_mode(mode), m_spcState(spcState), m_spc(spc)
    {
    }
    // SpcBsp: by the configuration string's date; DfuBsp: by the interface string's version;
    // any other mode is not current. versionText receives what was read.
    bool IsImageCurrent(DeviceMode mode, const DEVICEINFO* device, CString& versionText);
    // The selected device's boot loader string into the boot box; true when it runs DFU boot.
    bool ShowBootVersion();
    // The BSP's string into the BSP box (DFU interface string or the start of the SPC
    // configuration string). Always true.
    bool ShowBspVersion();

private:
    // Reads the device's interface string from the device itself and traces it; false after
    // saying why not.
    bool ReadInterfaceString(const DEVICEINFO& device, CString& text);

    CDfuEngineContext& m_ctx;
    CPrinterMode& m_mode;
    ISpcPrinterState* m_spcState;
    ISpcPrinterOps* m_spc;
};
