/*
 * Builds the workflow test fixture on the engine fixture. Its panel records lamp and
 * download-button calls as strings under a lock, so a test can compare their order even when
 * workflows run on other threads. Plug puts a fake device into the driver, rebuilds the table and
 * selects the first combo entry. Unplug undoes each of those steps and wakes any running wait.
 * Factories supply Tarrow DFU and run-time devices, WriteDfuFile appends a DFU suffix, and
 * WaitReal converts a time in seconds into a WaitForSingleObject timeout.
 */
#pragma once
// The engine fixture with a panel that records its lamp and button events, the printer's host
// folder with its firmware/ folder, and devices that enter the table as they are plugged.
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
#include "tests/support/engine_fixture.h"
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
    // Keeps only each prompt's text, dropping its caption, so a test can compare against a plain
    // list of strings.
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

class WorkflowFixture : public EngineFixtureOf<RecordingPanel> {
protected:
    using Base = EngineFixtureOf<RecordingPanel>;
    // These references are bound once, at construction, to the parts the base fixture's engine
    // owns.
    CDfuManualCommands& manual = engine.Manual();
    CPrinterMode& mode = engine.Mode();
    CPrinterWaits& waits = engine.Waits();
    CBspMode& bsp = engine.Bsp();
    CImageVersions& versions = engine.Versions();
    CAdvancedDownloads& advanced = engine.Advanced();

    void SetUp() override
    {
        Base::SetUp();
        std::filesystem::create_directories(m_dir / "firmware");
    }
    void TearDown() override
    {
        // Advanced downloads are stopped first, so their work ends before the base fixture tears
        // down what it uses.
        advanced.Stop();
        Base::TearDown();
    }

    // A device in the driver and in the interface list, then in the table.
    FakeDevice& Plug(FakeDevice d)
    {
        // An unnamed device gets a path numbered from the count in m_paths plus one; with m_paths
        // empty the path contains "#1#".
        if (d.path.empty()) d.path = "\\\\?\\usb#vid_3e2a&pid_0204#" + std::to_string(m_paths.size() + 1) + "#{751b5747}";
        FakeDevice& added = Base::Plug(std::move(d));
        EXPECT_TRUE(table.RefreshDeviceList());
        // Selects entry 0, so with several devices plugged, the first listed one is chosen, not
        // necessarily the new one.
        view.ComboSelect(0);
        return added;
    }
    void Unplug(const std::string& path)
    {
        driver.SetPresent(path, false);
        platform::DisableDeviceInterface(path);
        table.OnDeviceRemoval(CString(path));
        // NotifyChange comes last, after the driver, the interface list and the table all show the
        // device gone, so a woken wait sees it missing.
        waits.NotifyChange();
    }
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
    std::string WriteDfuFile(const std::string& name, const std::vector<BYTE>& content)
    {
        auto bytes = content;
        // The suffix is built over the content alone, with 0xFFFF for each target id, and then
        // appended.
        const auto suffix = BuildDfuSuffix(DfuTargetIds{0xFFFF, 0xFFFF, 0xFFFF}, content.data(), content.size());
        bytes.insert(bytes.end(), suffix.begin(), suffix.end());
        return WriteFile(name, bytes);
    }
    static std::vector<BYTE> Pattern(std::size_t n, BYTE marker = 0xF9)
    {
        std::vector<BYTE> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + 3);
        // The marker goes to byte 4 only when n > 4; Pattern(4) has none.
        if (n > 4) v[4] = marker;
        return v;
    }
    static DWORD WaitReal(HANDLE h, double seconds = 30)
    {
        // For example, 30 seconds at a time scale of 1 gives 30000 ms; at a scale of 20 it gives
        // 600000 ms.
        return WaitForSingleObject(h, static_cast<DWORD>(seconds * 1000 * platform::TimeScale()));
    }
};

}  // namespace dfutest
