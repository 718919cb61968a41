// The presence monitor, the descriptor cache it fills, the report reader and the state waits.
#include <algorithm>

#include "spc/spc_vocabulary.h"
#include "tests/spc/spc_fixture.h"

namespace spctest {
namespace {

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(SpcDeviceTest, PrinterPresentAtStartIsEnumeratedWithoutSettlingAndPathsTakeTheDashForm)
{
    StartOnPrinter();
    auto trace = m_panel->TraceTexts();
    EXPECT_TRUE(Contains(trace, "SPC Class USB Device Detected ..."));
    EXPECT_TRUE(Contains(trace, kFunctional4));
    EXPECT_FALSE(Contains(trace, "SPC Class USB Device Detected.. Waiting For Enumeration"));
    EXPECT_TRUE(m_panel->WaitForRows(1, 0, kLong));
    EXPECT_TRUE(m_spc->IsPresent());
    EXPECT_TRUE(m_spc->IsNormalRuntime());
    // Only the '-' form opens: every kept path and every instance path switched to it.
    EXPECT_EQ(m_spc->MainPath(), "\\\\.\\qrnft-0");
    EXPECT_EQ(m_spc->CurrentPath()[SPC_PATH_FORM_CHAR], '-');
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(m_spc->Cache().instances[i].path[SPC_PATH_FORM_CHAR], '-');
    EXPECT_EQ(m_spc->DownloadInterfaceIndex(), 2);
    EXPECT_EQ(m_spc->FeatureNumbers(), (std::vector<WORD>{1, 2, 108, 5}));

    // The greeting after enumeration went to interface 1 through instance 1.
    bool greeted = false;
    for (const auto& w : m_printer->Wire())
        greeted |= w.setup.bmRequestType == 0x41 && w.setup.bRequest == 0 && w.setup.wIndex == 1 &&
                   w.data == std::vector<std::uint8_t>{0, 0, 0, 0, 2, 0, 0xFF, 0};
    EXPECT_TRUE(greeted);
}

// Three instances whose configurations are 41, 41 and 25 bytes, the download interface first,
// the marker on instance 1, a manufacturer string of 60 characters.
TEST_F(SpcDeviceTest, DescriptorCacheCombinesInstancesAndChoosesMainAndDownloadInterfaces)
{
    sim::SimSpcConfig c;
    c.manufacturer = std::string(60, 'Q');
    c.interfaces = {
        {108, sim::SpcEndpoint::BulkOut, "First download", true, 6},                         // 9 + 9 + 7 + 10 + 6
        {1, sim::SpcEndpoint::InterruptIn, std::string(SPC_MAIN_MARKER) + " Main", true, 6},  // 41
        {0, sim::SpcEndpoint::BulkOut, "Plain", false, 0},                                    // 9 + 9 + 7
    };
    Plug(c);
    StartPanel();
    ASSERT_NE(m_panel->WaitForTrace("SPC Class USB Device Functional # of Features: 3", kLong), 0u);

    EXPECT_EQ(m_spc->MainPath(), "\\\\.\\qrnft-1");
    EXPECT_EQ(m_spc->DownloadInterfaceIndex(), 0);
    EXPECT_EQ(std::string(m_spc->Cache().manufacturer), std::string(49, 'Q'));
    m_spc->DumpDescriptors();
    auto trace = m_panel->TraceTexts();
    EXPECT_TRUE(Contains(trace, "Total Length      = 89"));
    EXPECT_TRUE(Contains(trace, "Num Interfaces    = 3"));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Functional Descriptor"), 2);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "EndPoint Descriptor"), 3);
    BYTE device[18];
    m_spc->GetDeviceDescriptor(device);
    EXPECT_EQ(device[8] | device[9] << 8, 0x3E2A);
}

TEST_F(SpcDeviceTest, HighestInstanceWithFeature108WinsAndNoMarkerKeepsTheMainPath)
{
    sim::SimSpcConfig c;
    c.interfaces = {
        {1, sim::SpcEndpoint::InterruptIn, "Main without marker", true, 0},
        {108, sim::SpcEndpoint::BulkOut, "Download A", true, 0},
        {108, sim::SpcEndpoint::BulkOut, "Download B", true, 0},
    };
    Plug(c);
    StartPanel();
    ASSERT_NE(m_panel->WaitForTrace("SPC Class USB Device Functional # of Features: 3", kLong), 0u);
    EXPECT_EQ(m_spc->DownloadInterfaceIndex(), 2);
    EXPECT_EQ(m_spc->MainPath(), "\\\\.\\qrnft-0");
}

// Two printers on their SPC face: the first is served as if alone, the second is named once.
TEST_F(SpcDeviceTest, OneSpcPrinterIsServedAndEachFurtherOneIsNamedOnce)
{
    sim::SimSpcConfig first;
    first.serial = "SPCFIRST0001";
    sim::SimSpcConfig second;
    second.serial = "SPCSECOND002";
    Plug(first);
    const auto other = sim::PlugSpcPrinter(second);
    platform::usb::WaitForUsbBus();
    StartPanel();
    ASSERT_NE(m_panel->WaitForTrace("Device in Normal Run time mode", kLong), 0u) << ::testing::PrintToString(m_panel->TraceTexts());
    EXPECT_TRUE(m_panel->WaitForRows(1, 0, kLong));
    EXPECT_EQ(m_spc->InstanceCount(), 4u);
    EXPECT_EQ(m_spc->MainPath(), "\\\\.\\qrnft-0");
    EXPECT_EQ(m_spc->DownloadInterfaceIndex(), 2);
    EXPECT_EQ(std::string(m_spc->Cache().serialNumber), "SPCFIRST0001");
    // A re-enumeration of the served printer (after a port reset) does not name the other again.
    m_spc->ResetDevice();
    ASSERT_NE(m_panel->WaitForTrace(kFunctional4, kLong, 2), 0u) << ::testing::PrintToString(m_panel->TraceTexts());
    ASSERT_NE(m_panel->WaitForTrace("Device in Normal Run time mode", kLong, 2), 0u);
    const auto trace = m_panel->TraceTexts();
    EXPECT_TRUE(Contains(trace, "Another SPC printer is attached: Pelling SPC, serial SPCSECOND002 (\\\\.\\qrnft-4). One SPC "
                                "printer is served at a time."));
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& l) { return l.rfind("Another SPC printer", 0) == 0; }), 1);
}

TEST_F(SpcDeviceTest, StatusItemsSetTheStateWordAndEventsAreAcknowledged)
{
    StartOnPrinter();
    const int rows = m_panel->RowsAdded();
    // First item without a state, second with Upgrade Idle.
    m_printer->QueueReport({0, 0, 0, 0, 8, 0, 2, 0xFE, 3, 0xFF, 0x7F, 3, 2, 0});
    ASSERT_NE(m_panel->WaitForTrace("Device in Upgrade Idle mode", kLong), 0u);
    EXPECT_EQ(m_spc->StateWord(), 2);
    EXPECT_TRUE(m_spc->IsUpgradeIdle());

    // Items that all say "no state" leave it; a report of another interface is not walked.
    m_printer->QueueReport({0, 0, 0, 0, 5, 0, 1, 0xFE, 3, 0x04, 0x00});
    m_printer->QueueReport({0, 0, 0, 0, 8, 0, 2, 0xFE, 3, 0xFF, 0x7F, 3, 0xFF, 0x7F});
    ASSERT_NE(m_panel->WaitForTrace("Device in Upgrade Idle mode", kLong, 2), 0u);
    EXPECT_EQ(m_spc->StateWord(), 2);
    EXPECT_TRUE(m_panel->WaitForRows(rows + 2, 0, kLong));

    m_printer->ClearWire();
    m_printer->RaiseEvent(3, 9);
    ASSERT_TRUE(m_printer->WaitFor(
        [](const sim::SimSpcPrinter& p) {
            for (const auto& w : p.Wire())
                if (w.setup.bRequest == 1 && w.setup.bmRequestType == 0x41) return true;
            return false;
        },
        kLong));
    for (const auto& w : m_printer->Wire()) {
        if (w.setup.bRequest != 1 || w.setup.bmRequestType != 0x41) continue;
        EXPECT_EQ(w.setup.wIndex, 3);
        EXPECT_EQ(w.setup.wValue, 0);
        EXPECT_EQ(w.data, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 9}));
    }
    EXPECT_TRUE(m_panel->Messages().empty());
}

TEST_F(SpcDeviceTest, PrinterPluggedInLaterSettlesFiveSecondsAndFollowsUnplugAndReplug)
{
    StartPanel();
    // The monitor must have looked once and found nothing, so that the printer arrives later.
    for (int i = 0; i < 5000 && !m_spc->WasAbsent(); ++i) Sleep(1);
    ASSERT_TRUE(m_spc->WasAbsent());
    Plug();
    const auto detected = m_panel->WaitForTrace("SPC Class USB Device Detected.. Waiting For Enumeration", kLong);
    ASSERT_NE(detected, 0u);
    EXPECT_NE(m_panel->TimeOf("SPC Class USB Device Detected ..."), 0u);
    const auto functional = m_panel->WaitForTrace(kFunctional4, kLong);
    ASSERT_NE(functional, 0u);
    EXPECT_GE(functional - detected, 5000u);
    ASSERT_NE(m_panel->WaitForTrace("Device in Normal Run time mode", kLong), 0u);

    const auto unplugged = platform::ScaledNowMs();
    sim::UnplugSpcPrinter(m_printer);
    ASSERT_NE(m_panel->WaitForTrace("Device Removed", kLong), 0u);
    EXPECT_TRUE(m_panel->WaitForRows(0, 1, kLong));
    EXPECT_FALSE(m_spc->IsPresent());  // cleared before the line is traced

    const int rows = m_panel->RowsAdded();
    sim::ReplugSpcPrinter(m_printer);
    const auto back = m_panel->WaitForTrace("SPC Class USB Device Detected..Waiting Enumeration", kLong);
    ASSERT_NE(back, 0u);
    EXPECT_GE(back - unplugged, 5000u);  // re-detection waits for timer 3000
    ASSERT_NE(m_panel->WaitForTrace("Device in Normal Run time mode", kLong, 2), 0u);
    EXPECT_TRUE(m_panel->WaitForRows(rows + 1, 1, kLong));
    EXPECT_TRUE(m_spc->IsPresent());
}

TEST_F(SpcDeviceTest, WaitForStateNeverReachedShowsTheReplugBoxAfter26SecondsAndReturnsFalse)
{
    StartOnPrinter();
    bool result = false;
    const auto start = platform::ScaledNowMs();
    HANDLE h = Run([&] { result = m_spc->WaitForState(2); });
    ASSERT_TRUE(Finished(h));
    const auto shown = m_panel->WaitForMessage("Error: Please unplug and replug USB cable, then click OK", 0);
    ASSERT_NE(shown, 0u);
    EXPECT_GE(shown - start, 26000u);
    EXPECT_LT(shown - start, 40000u);
    EXPECT_FALSE(result) << "the box is no arrival";

    // Reached: both forms return true at once, without a box.
    m_printer->QueueReport({0, 0, 0, 0, 5, 0, 2, 0xFE, 3, 2, 0});
    ASSERT_NE(m_panel->WaitForTrace("Device in Upgrade Idle mode", kLong), 0u);
    bool reached = false;
    h = Run([&] { reached = m_spc->WaitForStateBlocking(2); });
    ASSERT_TRUE(Finished(h));
    EXPECT_TRUE(reached);
    reached = false;
    h = Run([&] { reached = m_spc->WaitForState(2); });
    ASSERT_TRUE(Finished(h));
    EXPECT_TRUE(reached);
    EXPECT_EQ(m_panel->Messages().size(), 1u);
}

// A printer that restarted its USB side by itself (no reset of this host's) fails every read until
// it is configured again: the reader retries at a pace instead of spinning on the failures.
TEST_F(SpcDeviceTest, ReportReadsThatKeepFailingAreRetriedAtAPace)
{
    StartOnPrinter();
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return p.PendingReads() == 1; }, kLong));
    ASSERT_EQ(m_printer->ResetPort(), USBD_STATUS_SUCCESS);  // nobody configures it again
    const auto before = m_printer->ReportReads();
    Sleep(2000);
    const auto reads = m_printer->ReportReads() - before;
    EXPECT_GE(reads, 2u) << "the reader goes on trying";
    EXPECT_LE(reads, 30u) << "one retry at once, then one each 100 ms";
    EXPECT_TRUE(m_spc->IsPresent());
}

// A status poll still out when the printer is forgotten (here for the reset this host issued)
// leaves the poll timer off while the printer is away; the next enumeration arms it again.
TEST_F(SpcDeviceTest, AStatusPollOutWhenThePrinterIsForgottenDoesNotReArmItsTimer)
{
    sim::SimSpcConfig config;
    config.statusPollDelayMs = 3000;
    StartOnPrinter(config);
    ASSERT_TRUE(Eventually([&] { return m_spc->IsPolling(); }));
    m_spc->ResetDevice();
    ASSERT_TRUE(Eventually([&] { return !m_spc->IsPresent() && m_spc->IsTimerArmed(SPC_TIMER_REDETECT); }));
    ASSERT_TRUE(m_spc->IsPolling()) << "the poll must still be out when the printer is forgotten";
    ASSERT_TRUE(Eventually([&] { return !m_spc->IsPolling(); }));
    EXPECT_FALSE(m_spc->IsTimerArmed(SPC_TIMER_STATUS_POLL));
    ASSERT_FALSE(m_spc->IsPresent()) << "re-detection takes 10 s; the poll ended within 3 s";

    ASSERT_NE(m_panel->WaitForTrace("Device in Normal Run time mode", kLong, 2), 0u);
    EXPECT_TRUE(m_spc->IsTimerArmed(SPC_TIMER_STATUS_POLL) || m_spc->IsPolling());
}

TEST_F(SpcDeviceTest, ShutdownJoinsEveryThreadAndCancelsThePendingReportRead)
{
    const auto before = platform::RunningThreadCount();
    StartOnPrinter();
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return p.PendingReads() == 1; }, kLong));
    m_spc->Shutdown();
    EXPECT_EQ(m_printer->PendingReads(), 0);
    m_panel.reset();
    EXPECT_TRUE(ThreadsBackTo(before));
}

}  // namespace
}  // namespace spctest
