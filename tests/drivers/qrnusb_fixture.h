#pragma once
// qrnusb as the system runs it: the PnP manager loads qrnusb.so for each vendor SPC interface of
// a simulated SPC printer on the real USB bus, and the test opens the DOS links as the panel does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/spc_ioctl.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/devio/devio.h"
#include "sim/spc/sim_spc_attach.h"

namespace spctest {

struct CallResult {
    bool ok = false;
    DWORD error = 0;
    DWORD bytes = 0;
};

inline HANDLE OpenInstance(unsigned digit)
{
    std::string path = SPC_PATH_DASH_FORM;
    path[SPC_PATH_DIGIT_CHAR] = static_cast<char>('0' + digit);
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

inline CallResult Call(HANDLE h, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength)
{
    CallResult r;
    r.ok = DeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &r.bytes, nullptr) != FALSE;
    r.error = r.ok ? 0 : GetLastError();
    return r;
}

class QrnusbChain : public ::testing::Test {
protected:
    void SetUp() override { platform::usb::StartUsbBus(); }
    void TearDown() override
    {
        for (HANDLE h : m_handles) CloseHandle(h);
        sim::UnplugAllSpcPrinters();
        platform::usb::WaitForUsbBus();
        platform::usb::StopUsbBus();
    }
    // Plugs the printer in and opens every one of its instances.
    void Plug(const sim::SimSpcConfig& config = {})
    {
        m_printer = sim::PlugSpcPrinter(config);
        ASSERT_TRUE(m_printer);
        platform::usb::WaitForUsbBus();
        for (unsigned i = 0; i < m_printer->Config().interfaces.size(); ++i) {
            HANDLE h = OpenInstance(i);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << "instance " << i << " error " << GetLastError();
            m_handles.push_back(h);
        }
        m_printer->ClearWire();
    }
    HANDLE Instance(unsigned i) const { return m_handles.at(i); }

    std::shared_ptr<sim::SimSpcPrinter> m_printer;
    std::vector<HANDLE> m_handles;
};

}  // namespace spctest
