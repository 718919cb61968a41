#pragma once
// A scripted SPC printer for the workflows: a state the test sets and a log of what was asked.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "workflows/device_mode.h"
#include "spc/spc_printer.h"

namespace dfutest {

// The SPC printer as the workflows see it: a state the test sets and a log of what was asked.
class FakeSpcPrinter : public ISpcPrinterState, public ISpcPrinterOps {
public:
    bool IsPresent() const override { return present; }
    bool IsNormalRuntime() const override { return present && state == 0; }
    bool IsUpgradeIdle() const override { return present && state == 2; }
    CString ConfigurationString() const override { return config.c_str(); }
    bool Detach() override
    {
        Log("detach");
        return detachOk;
    }
    bool WaitForState(DWORD s) override
    {
        Log("wait " + std::to_string(s));
        return waitReaches;
    }
    bool WaitForStateBlocking(DWORD s) override
    {
        Log("wait-blocking " + std::to_string(s));
        return state == s;
    }
    bool DownloadFile(const CString& path) override
    {
        Log("download " + std::filesystem::path(path.str()).filename().string());
        if (onDownload) onDownload(path.str());
        return downloadTaken;
    }
    void SendFeatureCommand(BYTE seq, BYTE param, BYTE command, BYTE iface) override
    {
        Log("feature " + std::to_string(seq) + "," + std::to_string(param) + "," + std::to_string(command) + "," + std::to_string(iface));
    }
    CString TraceStrings() override { return config.c_str(); }
    USB_DEVICE_DESCRIPTOR DeviceDescriptor() const override
    {
        USB_DEVICE_DESCRIPTOR d{};
        d.idVendor = ids.idVendor;
        d.idProduct = ids.idProduct;
        d.bcdDevice = ids.bcdDevice;
        return d;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(m_lock);
        return calls;
    }

    std::atomic<bool> present{false};
    std::atomic<DWORD> state{0};
    std::string config = "Tarrow R1.20 2011-03-14";
    DfuTargetIds ids{0x3E2A, 0x0202, 2};  // its cached device descriptor's (a Tarrow's)
    bool detachOk = true;
    std::atomic<bool> downloadTaken{true};  // what DownloadFile says of the printer
    std::atomic<bool> waitReaches{true};    // what WaitForState found
    std::function<void(const std::string&)> onDownload;

private:
    void Log(const std::string& call)
    {
        std::lock_guard lock(m_lock);
        calls.push_back(call);
    }
    std::mutex m_lock;
    std::vector<std::string> calls;
};

}  // namespace dfutest
