// The panel wired to the DFU engine over the simulated bus: the device list follows printers
// being plugged in and pulled out, and a button reaches its engine.
#include "platform/ui/backend_hooks.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"
#include "sim/system/simulated_system.h"
#include "tests/panel/panel_fixture.h"

namespace {

class WiredPanelTest : public PanelTest {
protected:
    static void SetUpTestSuite() { sim::InstallSimulatedSystem(); }
    static void TearDownTestSuite() { sim::RemoveSimulatedSystem(); }
    void TearDown() override
    {
        std::string error;
        platform::ui::RegisteredSimulator().unplug("all", error);
        platform::ui::PumpPending();
        PanelTest::TearDown();
    }

    int Rows() { return panel->DeviceList().GetItemCount(); }
    // Broadcasts reach the window thread as sent messages: pump until the list has n rows.
    bool WaitRows(int n)
    {
        for (int i = 0; i < 500 && Rows() != n; ++i) {
            platform::ui::PumpPending();
            Sleep(10);
        }
        return Rows() == n;
    }
    void Plug(const char* spec)
    {
        std::string error;
        ASSERT_TRUE(platform::ui::RegisteredSimulator().attach(spec, error)) << error;
    }
};

TEST_F(WiredPanelTest, RowPerPrinterFollowsArrivalAndRemoval)
{
    ASSERT_EQ(Rows(), 0);
    Plug("dfu:model=pelling,mode=dfu");
    ASSERT_TRUE(WaitRows(1));
    // Name, Mode, VID, PID, BCD(ID) of a Pelling in DFU mode.
    EXPECT_NE(panel->DeviceList().GetItemText(0, 0).Find(" is functional ("), -1) << panel->DeviceList().GetItemText(0, 0).GetString();
    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 1), "DFU");
    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 2), "0x3e2a");
    EXPECT_STREQ(panel->DeviceList().GetItemText(0, 3), "0x304");
    EXPECT_EQ(panel->DeviceListing().GetCount(), 1);
    EXPECT_EQ(panel->DeviceListing().GetCurSel(), 0);

    Plug("dfu:model=pelling,mode=dfu");
    ASSERT_TRUE(WaitRows(2));
    EXPECT_EQ(panel->DeviceListing().GetCount(), 2);

    std::string error;
    ASSERT_TRUE(platform::ui::RegisteredSimulator().unplug("1", error)) << error;
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(panel->DeviceListing().GetCount(), 1);
    ASSERT_TRUE(platform::ui::RegisteredSimulator().replug("1", error)) << error;
    ASSERT_TRUE(WaitRows(2));
}

TEST_F(WiredPanelTest, RebuildOnShowListsPresentPrintersAndTracesCount)
{
    Plug("dfu:model=pelling,mode=dfu");
    ASSERT_TRUE(WaitRows(1));
    panel->ShowWindow(SW_HIDE);  // every show-window notification rebuilds
    // The rows come back as the printers answer on their workers; the window thread goes on.
    ASSERT_TRUE(platform::ui::PumpUntil([&] { return panel->TraceView().GetText().Find("1 device connected") != -1; }, 20000));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(panel->DeviceListing().GetCount(), 1);
    EXPECT_NE(panel->TraceView().GetText().Find("1 device connected"), -1) << panel->TraceView().GetText().GetString();
}

TEST_F(WiredPanelTest, GetStateShowsTheDfuStateOfTheComboDevice)
{
    Plug("dfu:model=pelling,mode=dfu");
    ASSERT_TRUE(WaitRows(1));
    Click(IDC_GET_STATE);
    CString state;
    panel->GetDlgItemText(IDC_STATE_TEXT, state);
    EXPECT_STREQ(state, "0x02");  // dfuIDLE
    EXPECT_TRUE(prompter->Requests().empty());
}

TEST_F(WiredPanelTest, GetStateWithoutADeviceSaysSo)
{
    Click(IDC_GET_STATE);
    auto requests = prompter->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "Device Not Present");
}

// The window thread joins a worker that lets go of the last share of a record whose printer left
// (a download thread at quit): the record's disposal must not wait for the window thread, or the
// program hangs at exit. Its progress bar goes once the window thread is free again.
TEST_F(WiredPanelTest, LastShareLetGoOnAWorkerTheWindowThreadJoinsEndsWithoutIt)
{
    Plug("dfu:model=pelling,mode=dfu");
    ASSERT_TRUE(WaitRows(1));
    CDeviceTable& table = panel->Engines().Table();
    auto held = table.Hold(table.GetComboDevice());
    ASSERT_TRUE(held);
    ASSERT_EQ(panel->Engines().View().ProgressBarCount(), 1u);

    HANDLE letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Job {
        std::shared_ptr<DEVICEINFO> record;
        HANDLE letGo;
    };
    auto* job = new Job{std::move(held), letGo};
    HANDLE worker = platform::StartThread([job] {
        std::unique_ptr<Job> mine(job);
        WaitForSingleObject(mine->letGo, INFINITE);
        mine->record.reset();  // the last share, once the printer has left the table
        return DWORD{0};
    });

    // The printer leaves: the table forgets the record, the worker's share is the last one.
    table.RemoveDeviceRecord(job->record.get());
    ASSERT_EQ(Rows(), 0);
    SetEvent(letGo);
    // The window thread (this one) joins without pumping, as shutdown does.
    EXPECT_EQ(WaitForSingleObject(worker, static_cast<DWORD>(20000 * platform::TimeScale())), WAIT_OBJECT_0)
        << "the worker waited for the window thread while it was joining the worker";
    CloseHandle(worker);
    CloseHandle(letGo);
    platform::ui::PumpPending();
    EXPECT_EQ(panel->Engines().View().ProgressBarCount(), 0u);
}

}  // namespace
