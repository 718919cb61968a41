#pragma once
// The whole DFU chain in one process: simulated printers on the USB host, the bus driver, the
// plug-and-play manager loading vt-usb, the I/O manager, and user-mode calls on top.
#include "platform/usb/usb_host.h"
#include "platform/win/handles.h"
#include "tests/support/sim_bus_fixture.h"

namespace simtest {

class DfuChain : public SimBusFixture {
protected:
    static HANDLE Open(const std::string& path)
    {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // One control call on a fresh handle, as Halvex makes them.
    static BOOL Call(const std::string& path, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                     DWORD* bytes = nullptr)
    {
        HANDLE h = Open(path);
        if (h == INVALID_HANDLE_VALUE)
            return FALSE;
        DWORD n = 0;
        const BOOL ok = DeviceIoControl(h, code, in, inLength, out, outLength, &n, nullptr);
        CloseHandle(h);
        if (bytes)
            *bytes = n;
        return ok;
    }
};

}  // namespace simtest
