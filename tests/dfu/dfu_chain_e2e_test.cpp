// The DFU engine end to end: device table, request layer, Halvex, the I/O manager, vt-usb, the
// bus and simulated printers, with broadcasts driving arrival and removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dfu/dfu_download.h"
#include "dfu/dfu_engine.h"
#include "dfu/dfu_upload.h"
#include "dfu/dfu_suffix.h"
#include "tests/support/dfu_fakes.h"
#include "dfuif/halvex.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"
#include "sim/dfu/sim_attach.h"
#include "tests/support/sim_bus_fixture.h"

namespace dfutest {
namespace {

class DfuEndToEnd : public simtest::SimBusFixture {
protected:
    CHalvex halvex;
    CHalvexDriver<CHalvex> driver{halvex};
    FakePanel panel;
    FakeView view;
    FakeHost host;
    FakeHooks hooks;
    // The engine is built from the members declared above it, so they must stay before it; the
    // references below alias its parts for the tests.
    CDfuEngine engine{driver, panel, view, host, hooks};
    EngineState& state = engine.state;
    CDfuRequests& requests = engine.requests;
    CDeviceTable& table = engine.table;
    CDfuEngineContext& ctx = engine.ctx;
    CDfuDownloadEngine& download = engine.download;
    HWND window = nullptr;
    std::filesystem::path dir;

    HANDLE windowThread = nullptr;
    HANDLE windowReady = nullptr;

    void SetUp() override
    {
        SimBusFixture::SetUp();
        // The panel's window thread: broadcasts are sent to its window and handled there, while
        // the bus and the workers go on.
        windowReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The window is created on this thread because its messages are pumped only here; window
        // is written inside the thread and read only after windowReady is set.
        windowThread = platform::StartThread([this] {
            window = platform::CreateMessageWindow([this](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                // Device-change broadcasts go to the table, and the table's answer is what the
                // window procedure returns.
                if (msg == WM_DEVICECHANGE) return table.OnDeviceChange(static_cast<UINT>(w), static_cast<DWORD_PTR>(l));
                if (msg == WM_CLOSE) {
                    DestroyWindow(hwnd);
                    PostQuitMessage(0);
                }
                return 0;
            });
            SetEvent(windowReady);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
            return DWORD{0};
        });
        // Monitoring needs the window handle, so SetUp blocks until the thread has created it.
        ASSERT_EQ(WaitForSingleObject(windowReady, INFINITE), WAIT_OBJECT_0);
        ASSERT_EQ(table.StartDeviceMonitoring(window), 1);
        // Each test gets a directory named after itself, so the image files of different tests
        // never meet.
        dir = std::filesystem::temp_directory_path() /
              ("kestrun_dfu_e2e_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        // Workers are joined before the bus fixture tears down, so no worker is still issuing
        // requests when it does.
        ctx.workers.JoinAll();
        SimBusFixture::TearDown();
        // WM_CLOSE reaches the window procedure, which destroys the window and posts the quit that
        // ends GetMessageA, so the wait below returns.
        PostMessageA(window, WM_CLOSE, 0, 0);
        WaitForSingleObject(windowThread, INFINITE);
        CloseHandle(windowThread);
        CloseHandle(windowReady);
        std::filesystem::remove_all(dir);
    }

    // Runs fn on a worker, as the workflows run StartDfuDownload.
    static void RunOnWorker(const std::function<void()>& fn)
    {
        // Capturing fn by reference holds only because this function waits for the thread before
        // it returns.
        HANDLE t = platform::StartThread([&] {
            fn();
            return DWORD{0};
        });
        // The 60 s limit follows the clock's scale: at a time scale of 20 the wait is 1,200,000
        // ms.
        ASSERT_EQ(WaitForSingleObject(t, static_cast<DWORD>(60000 * platform::TimeScale())), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    // Every broadcast delivered and every arrival's row shown.
    void Settle()
    {
        platform::usb::WaitForUsbBus();
        table.WaitArrivalQueries();
    }
    std::string DfuFile(const std::vector<BYTE>& content, const sim::SimDfuConfig& c)
    {
        auto bytes = content;
        // The suffix carries the config's vendor id, DFU product id and bcdDevice, so the file
        // matches the printer plugged with that config.
        const auto suffix = BuildDfuSuffix(DfuTargetIds{c.vendorId, c.dfuProductId, c.bcdDevice}, content.data(), content.size());
        bytes.insert(bytes.end(), suffix.begin(), suffix.end());
        // Every call writes the same image.dfu, so a later call replaces the earlier file.
        const auto p = (dir / "image.dfu").string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static std::vector<BYTE> Pattern(std::size_t n)
    {
        std::vector<BYTE> v(n);
        // Bytes step by 13 and wrap at 256, so i = 20 gives 261, stored as 5, and no two
        // neighbouring blocks are alike.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 13 + 1);
        return v;
    }
};

TEST_F(DfuEndToEnd, DownloadWritesTheFlashAndThePrinterComesBackInRunTime)
{
    auto c = Config();
    c.transferSize = 256;
    auto printer = Plug(c);
    Settle();
    ASSERT_EQ(view.RowCount(), 1);  // listed by the arrival broadcast
    EXPECT_EQ(view.RowText(0, 1), "DFU");
    // Three full blocks of the 256-byte transfer size set above, which the trace line below must
    // name.
    const auto content = Pattern(3 * 256);
    const std::string file = DfuFile(content, c);
    bool ok = false;
    RunOnWorker([&] { ok = download.StartDfuDownload(file.c_str()); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(printer->Flash(), content);
    const auto trace = panel.Trace();
    EXPECT_NE(std::find_if(trace.begin(), trace.end(), [](const std::string& l) { return l.find(": start downloading 3 256-byte packets.") != std::string::npos; }), trace.end());

    // The port cycle: the DFU face left and the run-time face arrived.
    Settle();
    ASSERT_EQ(view.RowCount(), 1);
    EXPECT_EQ(view.RowText(0, 1), "RUN");
    // After the cycle the row's fourth column shows the run-time face's product id.
    EXPECT_EQ(view.RowText(0, 3), "0x308");
    // The download counter the worker raised has been brought back down by the time the call
    // returns.
    EXPECT_EQ(state.m_nDownloadsRunning, 0u);
}

// Through Halvex, vt-usb and the bus: requests on a handle whose printer was pulled out say the
// device is gone, whether the driver is still there or already removed, and show no box.
TEST_F(DfuEndToEnd, RequestsToAPrinterThatLeftSayNotPresent)
{
    auto printer = Plug(Config());
    Settle();  // the arrival's own queries are done: what follows is this test's alone
    // The prompt count is taken now, so only boxes raised by the requests below are compared at
    // the end.
    const std::size_t before = panel.Prompts().size();
    const auto paths = simtest::DfuPaths();
    ASSERT_EQ(paths.size(), 1u);
    CDfuDeviceHandle h(requests);
    // The handle is opened while the printer is present and stays open across the unplug.
    ASSERT_EQ(requests.OpenDfuDevice(paths[0].c_str(), h.Ref()), DFU_RESULT_OK);
    sim::UnplugPrinter(printer);
    // Pass 0 runs right after the unplug; the bus wait at the end of it lets the removal land
    // before pass 1 repeats the same requests.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "just pulled out" : "after the removal");
        USB_DEVICE_DESCRIPTOR dd{};
        EXPECT_EQ(requests.DfuGetDeviceDescriptor(h.Get(), dd), DFU_RESULT_NOT_PRESENT);
        // Nothing is filled into the zeroed descriptor when the request fails.
        EXPECT_EQ(dd.idVendor, 0);
        UCHAR state = 0;
        EXPECT_EQ(requests.DfuGetState(h.Get(), state), DFU_RESULT_NOT_PRESENT);
        platform::usb::WaitForUsbBus();
    }
    EXPECT_EQ(panel.Prompts().size(), before) << "no box for a device that left";
}

TEST_F(DfuEndToEnd, UnplugDuringADownloadRemovesTheRecordAfterTheWorker)
{
    auto c = Config();
    c.transferSize = 64;
    auto printer = Plug(c);
    Settle();
    ASSERT_EQ(view.RowCount(), 1);
    // The printer leaves the bus at block 3 of the ten 64-byte blocks, in the middle of the
    // download.
    printer->VanishAtBlock(3);
    const std::string file = DfuFile(Pattern(64 * 10), c);
    // ok starts true so that the check below proves the call really returned false.
    bool ok = true;
    RunOnWorker([&] { ok = download.StartDfuDownload(file.c_str()); });
    // Settling lets the removal broadcast be handled before the row, combo and record checks.
    Settle();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(panel.Traced("Error in Download!"));
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_TRUE(view.Combo().empty());
    EXPECT_TRUE(table.ListedRecords().empty());
    EXPECT_EQ(state.m_nDownloadsRunning, 0u);
    // The image the download held is released along with the record.
    EXPECT_EQ(ctx.images.Count(), 0u);
}

// Upload dialog that ignores everything but the last status text, which the upload test reads.
class NullUploadView : public IUploadDialogView {
public:
    void SetStatus(const CString& t) override { status = t.str(); }
    void EnableUpload(bool) override {}
    void EnableSaveAs(bool) override {}
    void SetProgressRange(int, int) override {}
    void SetProgress(int) override {}
    void SetCompareText(const CString&) override {}
    void SetReferencePath(const CString&) override {}
    void SetScroll(int, int) override {}
    int ScrollPos() override { return 0; }
    int ScrollLimit() override { return 0; }
    void ShowReference(const CString&) override {}
    void ShowDevice(const std::vector<HexRun>&) override {}
    std::string status;
};

TEST_F(DfuEndToEnd, UploadReadsTheFlashBack)
{
    auto c = Config();
    c.transferSize = 64;
    // 1000 bytes in 64-byte packets are 15 full packets and one of 40, the 16 packets named in the
    // trace line checked below.
    c.flashSize = 1000;
    auto printer = Plug(c);
    Settle();
    ASSERT_EQ(view.RowCount(), 1);
    NullUploadView dialog;
    // The session holds the first row's record through the table for as long as it runs.
    CDfuUploadSession session(ctx, table.Hold(view.RowRecord(0)), dialog);
    session.OnUploadButton();
    // The upload runs on a worker; the 20 s wait is scaled like the clock.
    ASSERT_TRUE(session.WaitForWorker(static_cast<DWORD>(20000 * platform::TimeScale())));
    EXPECT_EQ(dialog.status, "Firmware upload complete");
    ASSERT_EQ(session.Images().DeviceLength(), 1000u);
    const auto flash = printer->Flash();
    // The whole flash is compared byte for byte with the device buffer read back.
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), session.Images().DeviceBufferConst()));
    const auto trace = panel.Trace();
    EXPECT_NE(std::find_if(trace.begin(), trace.end(), [](const std::string& l) { return l.find(": 16 packets uploaded successfully!") != std::string::npos; }), trace.end());
}

}  // namespace
}  // namespace dfutest
