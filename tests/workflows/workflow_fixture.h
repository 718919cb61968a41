#pragma once
// The workflows over the DFU engine on the fake driver and list view, with a panel that records
// its lamp and button events, and a scripted SPC printer.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>

#include "dfu/dfu_suffix.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "platform/win/thread.h"
#include "tests/support/dfu_fakes.h"
#include "workflows/advanced_downloads.h"

namespace dfutest {

class RecordingPanel : public FakePanel {
public:
    void SetBusyLamp(bool on) override
    {
        std::lock_guard lock(m_eventLock);
        events.push_back(on ? "lamp on" : "lamp off");
    }
    void EnableDownloadButtons(DownloadButtons which) override
    {
        std::lock_guard lock(m_eventLock);
        events.push_back(which == DownloadButtons::All ? "enable all" : which == DownloadButtons::BootAndBsp ? "enable boot+bsp" : "enable bsp+app");
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_eventLock);
        return events;
    }
    std::vector<std::string> PromptTexts()
    {
        std::vector<std::string> texts;
        for (const auto& p : Prompts()) texts.push_back(p.text);
        return texts;
    }

private:
    std::mutex m_eventLock;
    std::vector<std::string> events;
};

// The SPC printer as the workflows see it: a state the test sets and a log of what was asked.
class FakeSpcPrinter : public ISpcPrinterState, public ISpcPrinterOps {
public:
    bool IsPresent() override { return present; }
    bool IsNormalRuntime() override { return present && state == 0; }
    bool IsUpgradeIdle() override { return present && state == 2; }
    CString ConfigurationString() override { return config.c_str(); }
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
    DfuTargetIds DeviceIds() override { return ids; }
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

// The window's hooks answer the engine's suffix question from the panel's own flag; so do these.
class PanelFlagHooks : public FakeHooks {
public:
    explicit PanelFlagHooks(FakePanel& panel) : m_panel(panel) {}
    bool NoSuffixQuestion() override { return FakeHooks::NoSuffixQuestion() || m_panel.State().m_bNoSuffixQuestion != 0; }

private:
    FakePanel& m_panel;
};

class WorkflowFixture : public ::testing::Test {
protected:
    FakeDriver driver;
    RecordingPanel panel;
    FakeView view;
    FakeHost host;
    PanelFlagHooks hooks{panel};
    FakeSpcPrinter spc;
    CDfuRequests requests{panel, driver};
    CDeviceTable table{panel, view, host, requests};
    CDfuEngineContext ctx{panel, table, requests, hooks};
    CDfuDownloadEngine download{ctx};
    CDfuManualCommands manual{ctx};
    CPrinterMode mode{ctx, &spc};
    CPrinterWaits waits{ctx, mode, manual};
    std::filesystem::path m_dir;
    CBspMode bsp{ctx, mode, waits, manual, download, &spc, [this] { return CString(m_dir.string()); }};
    CImageVersions versions{ctx, mode, &spc, &spc};
    CAdvancedDownloads advanced{ctx, mode, waits, bsp, versions, manual, download, &spc, [this] { return CString(m_dir.string()); }};
    std::vector<std::string> m_paths;

    void SetUp() override
    {
        platform::SetTimeScale(1000);
        m_dir = std::filesystem::temp_directory_path() /
                ("kestrun_wf_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir / "firmware");
    }
    void TearDown() override
    {
        advanced.Stop();
        ctx.workers.JoinAll();
        for (const auto& p : m_paths) platform::DisableDeviceInterface(p);
        std::filesystem::remove_all(m_dir);
        platform::SetTimeScale(1);
    }

    // A device in the driver and in the interface list, then in the table.
    FakeDevice& Plug(FakeDevice d)
    {
        if (d.path.empty()) d.path = "\\\\?\\usb#vid_3e2a&pid_0204#" + std::to_string(m_paths.size() + 1) + "#{751b5747}";
        if (d.name.empty()) d.name = "\\Device\\USBPDO-" + std::to_string(m_paths.size() + 1);
        platform::DeviceInterfaceRecord r;
        r.classGuid = GUID_CLASS_VTUSB_DFU;
        r.path = d.path;
        r.properties[SPDRP_DRIVER] = Bytes("{36fc9e60}\\0001");
        r.properties[SPDRP_PHYSICAL_DEVICE_OBJECT_NAME] = Bytes(d.name);
        m_paths.push_back(d.path);
        FakeDevice& added = driver.Add(std::move(d));
        platform::EnableDeviceInterface(r);
        EXPECT_TRUE(table.RefreshDeviceList());
        view.ComboSelect(0);
        return added;
    }
    void Unplug(const std::string& path)
    {
        driver.SetPresent(path, false);
        platform::DisableDeviceInterface(path);
        table.OnDeviceRemoval(CString(path));
        waits.NotifyChange();
    }
    // A Tarrow printer in DFU mode; its interface string tells the boot loader ("BOOT") from the BSP.
    static FakeDevice TarrowDfu(const std::string& interfaceString)
    {
        FakeDevice d;
        d.dd.idVendor = 0x3E2A;
        d.dd.idProduct = 0x0204;
        d.dd.bcdDevice = 2;
        d.interfaceString = interfaceString;
        return d;
    }
    static FakeDevice RunTime()
    {
        FakeDevice d;
        d.dd.idProduct = 0x0308;
        d.dfu.InterfaceDescriptor.bInterfaceProtocol = 1;
        d.interfaceString = "Pelling RUN v2.10";
        return d;
    }
    static std::vector<BYTE> Bytes(const std::string& s)
    {
        std::vector<BYTE> b(s.begin(), s.end());
        b.push_back(0);
        return b;
    }
    std::string WriteFile(const std::string& name, const std::vector<BYTE>& bytes)
    {
        const auto p = (m_dir / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::string WriteDfuFile(const std::string& name, const std::vector<BYTE>& content)
    {
        auto bytes = content;
        const auto suffix = BuildDfuSuffix(DfuTargetIds{0xFFFF, 0xFFFF, 0xFFFF}, content.data(), content.size());
        bytes.insert(bytes.end(), suffix.begin(), suffix.end());
        return WriteFile(name, bytes);
    }
    static std::vector<BYTE> Pattern(std::size_t n, BYTE marker = 0xF9)
    {
        std::vector<BYTE> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + 3);
        if (n > 4) v[4] = marker;
        return v;
    }
    static DWORD WaitReal(HANDLE h, double seconds = 30)
    {
        return WaitForSingleObject(h, static_cast<DWORD>(seconds * 1000 * platform::TimeScale()));
    }
};

}  // namespace dfutest
