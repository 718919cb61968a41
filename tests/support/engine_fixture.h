#pragma once
// The upgrade engine, built as every host builds it, over the fake driver, with a real device
// table on a fake list view, the interface list of platform/win's registry and a scripted SPC
// printer (absent unless a test attaches it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dfu/dfu_download.h"
#include "dfu/dfu_engine_context.h"
#include "dfu/dfu_requests.h"
#include "dfu/dfu_suffix.h"
#include "tests/support/dfu_fakes.h"
#include "tests/support/fake_spc_printer.h"
#include "workflows/upgrade_engine.h"
#include "dfu/device_table.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "platform/win/sync.h"

namespace dfutest {

template <class Panel>
class EngineFixtureOf : public ::testing::Test {
protected:
    FakeDriver driver;
    Panel panel;
    FakeView view;
    FakeHost host;
    FakeHooks hooks;
    FakeSpcPrinter spc;
    std::filesystem::path m_dir;  // the host folder of the support images
    CUpgradeEngine engine{driver, panel, view, host, hooks, [this] { return CString(m_dir.string()); }, {}, {&spc, &spc}};
    EngineState& state = engine.State();
    CDfuRequests& requests = engine.Dfu().requests;
    CDeviceTable& table = engine.Table();
    CDfuEngineContext& ctx = engine.Engine();
    CDfuDownloadEngine& download = engine.Download();
    std::vector<std::string> m_paths;

    void SetUp() override
    {
        platform::SetTimeScale(1000);
        m_dir = std::filesystem::temp_directory_path() /
                ("kestrun_dfu_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        ctx.workers.JoinAll();
        for (const auto& p : m_paths) platform::DisableDeviceInterface(p);
        std::filesystem::remove_all(m_dir);
        platform::SetTimeScale(1);
    }

    // A device in the driver and in the interface list (not yet in the table).
    FakeDevice& Plug(FakeDevice d)
    {
        if (d.path.empty()) d.path = "\\\\?\\usb#vid_0a5c&pid_0304#" + std::to_string(m_paths.size() + 1) + "#{751b5747}";
        if (d.name.empty()) d.name = "\\Device\\USBPDO-" + std::to_string(m_paths.size() + 1);
        platform::DeviceInterfaceRecord r;
        r.classGuid = GUID_CLASS_VTUSB_DFU;
        r.path = d.path;
        r.properties[SPDRP_DRIVER] = Bytes("{36fc9e60}\\0001");
        r.properties[SPDRP_PHYSICAL_DEVICE_OBJECT_NAME] = Bytes(d.name);
        m_paths.push_back(d.path);
        FakeDevice& added = driver.Add(std::move(d));
        platform::EnableDeviceInterface(r);
        return added;
    }
    static std::vector<BYTE> Bytes(const std::string& s)
    {
        std::vector<BYTE> b(s.begin(), s.end());
        b.push_back(0);
        return b;
    }
    // Waits run on the scaled clock; this one lasts `seconds` of real time.
    static DWORD WaitReal(HANDLE h, double seconds = 20)
    {
        return WaitForSingleObject(h, static_cast<DWORD>(seconds * 1000 * platform::TimeScale()));
    }
    DEVICEINFO* Record(int row) { return view.RowRecord(row); }

    std::string WriteFile(const std::string& name, const std::vector<BYTE>& bytes)
    {
        const auto p = (m_dir / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // Content followed by a valid suffix.
    std::string WriteDfuFile(const std::string& name, const std::vector<BYTE>& content)
    {
        auto bytes = content;
        const auto suffix = BuildDfuSuffix(DfuTargetIds{0x0A5C, 0x0304, 3}, content.data(), content.size());
        bytes.insert(bytes.end(), suffix.begin(), suffix.end());
        return WriteFile(name, bytes);
    }
    static std::vector<BYTE> Pattern(std::size_t n)
    {
        std::vector<BYTE> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + 3);
        return v;
    }
};

using EngineFixture = EngineFixtureOf<FakePanel>;

}  // namespace dfutest
