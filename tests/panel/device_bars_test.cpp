// The progress bars of the device list, as the user sees them: one over the "Progress" cell of
// every printer's row, whatever rows come, go or move, and none left over the list for a row that
// is gone, even for a moment and even while something still holds the row's record.
#include <QApplication>
#include <QProgressBar>
#include <QTableWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "dfu/dfu_suffix.h"
#include "platform/ui/backend_hooks.h"
#include "platform/win/clock.h"
#include "sim/system/simulated_system.h"
#include "tests/panel/panel_fixture.h"

namespace {

struct Box {
    int left, top, width, height;
    auto operator<=>(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b)
{
    return out << "(" << b.left << "," << b.top << " " << b.width << "x" << b.height << ")";
}

class DeviceListBarsTest : public PanelTest {
protected:
    static void SetUpTestSuite() { sim::InstallSimulatedSystem(); }
    static void TearDownTestSuite() { sim::RemoveSimulatedSystem(); }
    void TearDown() override
    {
        std::string error;
        platform::ui::RegisteredSimulator().unplug("all", error);
        platform::ui::PumpUntil([] { return platform::ui::RegisteredSimulator().settled(); }, 60000);
        PanelTest::TearDown();
        if (!m_file.empty()) std::filesystem::remove(m_file);
    }

    CListCtrl& List() { return panel->DeviceList(); }
    CDeviceTable& Table() { return panel->Engines().Table(); }
    int Rows() { return List().GetItemCount(); }
    bool WaitRows(int n)
    {
        return platform::ui::PumpUntil([&] { return Rows() == n && platform::ui::RegisteredSimulator().settled(); }, 20000) &&
               platform::ui::PumpUntil([&] { return Rows() == n; }, 20000);
    }
    void Plug(const char* spec)
    {
        std::string error;
        ASSERT_TRUE(platform::ui::RegisteredSimulator().attach(spec, error)) << error;
    }
    void Unplug(const char* which)
    {
        std::string error;
        ASSERT_TRUE(platform::ui::RegisteredSimulator().unplug(which, error)) << error;
    }
    void Replug(const char* which)
    {
        std::string error;
        ASSERT_TRUE(platform::ui::RegisteredSimulator().replug(which, error)) << error;
    }

    // Every progress bar over the device list that is drawn, or would be once the panel shows:
    // a bar whose window is on its way out but not hidden yet still counts.
    static std::vector<Box> DrawnBars()
    {
        std::vector<Box> bars;
        for (QWidget* w : QApplication::allWidgets()) {
            auto* bar = qobject_cast<QProgressBar*>(w);
            if (!bar) continue;
            QWidget* list = bar->parentWidget();
            while (list && !qobject_cast<QTableWidget*>(list)) list = list->parentWidget();
            if (!list || !bar->isVisibleTo(list)) continue;
            const QRect g = bar->geometry();
            bars.push_back({g.x(), g.y(), g.width(), g.height()});
        }
        std::sort(bars.begin(), bars.end());
        return bars;
    }
    // The "Progress" cells of the rows that hold a printer's record.
    std::vector<Box> PrinterCells()
    {
        std::vector<Box> cells;
        for (int row = 0; row < Rows(); ++row) {
            if (!reinterpret_cast<DEVICEINFO*>(List().GetItemData(row))) continue;
            RECT c{};
            EXPECT_TRUE(List().GetSubItemRect(row, kProgressColumn, LVIR_BOUNDS, c));
            cells.push_back({c.left, c.top, c.right - c.left, c.bottom - c.top});
        }
        std::sort(cells.begin(), cells.end());
        return cells;
    }
    void ExpectBarsOverPrinterRows(const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(DrawnBars(), PrinterCells());
        EXPECT_EQ(panel->Engines().View().ProgressBarCount(), PrinterCells().size());
    }

    std::string m_file;
};

TEST_F(DeviceListBarsTest, BarsFollowTheirRowsAsPrintersLeaveAndComeBack)
{
    Plug("dfu:model=pelling,mode=dfu,count=3");
    ASSERT_TRUE(WaitRows(3));
    ExpectBarsOverPrinterRows("three printers");
    ASSERT_EQ(PrinterCells().size(), 3u);

    // The first printer's row goes; the two below move up and take their bars along.
    Unplug("1");
    ASSERT_TRUE(WaitRows(2));
    ExpectBarsOverPrinterRows("first pulled out");

    // Back again: its row comes last, with a bar of its own.
    Replug("1");
    ASSERT_TRUE(WaitRows(3));
    ExpectBarsOverPrinterRows("first plugged back in");

    Unplug("2");
    ASSERT_TRUE(WaitRows(2));
    ExpectBarsOverPrinterRows("middle pulled out");
}

TEST_F(DeviceListBarsTest, SpcRowsAboveMoveTheBarsDownAndBackUp)
{
    Plug("dfu:model=pelling,mode=dfu,count=2");
    ASSERT_TRUE(WaitRows(2));
    USB_DEVICE_DESCRIPTOR spc{};
    spc.idVendor = 0x3E2A;
    spc.idProduct = 0x0301;
    spc.bcdDevice = 1;
    Table().AddSpcDeviceRow(spc, "SPC printer", true);
    Table().AddSpcDeviceRow(spc, "SPC printer", true);
    ASSERT_EQ(Rows(), 4);
    ExpectBarsOverPrinterRows("two SPC rows inserted on top");
    Table().RemoveSpcRows();
    ASSERT_EQ(Rows(), 2);
    ExpectBarsOverPrinterRows("SPC rows gone");
}

// A download worker holds its printer's record while the printer re-enumerates; the row goes
// from the table, and its bar with it at once, not when the worker lets go or the window thread
// comes round to freeing the window.
TEST_F(DeviceListBarsTest, RowThatGoesTakesItsBarAtOnceWhileItsRecordIsStillHeld)
{
    Plug("dfu:model=pelling,mode=dfu,count=2");
    ASSERT_TRUE(WaitRows(2));
    auto held = Table().Hold(reinterpret_cast<DEVICEINFO*>(List().GetItemData(0)));
    ASSERT_TRUE(held);

    Table().RemoveDeviceRecord(held.get());  // on the window thread, as the removal broadcast runs
    ASSERT_EQ(Rows(), 1);
    ExpectBarsOverPrinterRows("row removed, nothing pumped since");

    // A rebuild empties the list while a record is still held, then lists the printers afresh.
    auto other = Table().Hold(reinterpret_cast<DEVICEINFO*>(List().GetItemData(0)));
    ASSERT_TRUE(other);
    ASSERT_TRUE(Table().RefreshDeviceList());
    ASSERT_EQ(Rows(), 0);
    ExpectBarsOverPrinterRows("list emptied for the rebuild");
    ASSERT_TRUE(platform::ui::PumpUntil([&] { return panel->TraceView().GetText().Find("2 devices connected") != -1; }, 20000));
    ASSERT_EQ(Rows(), 2);
    ExpectBarsOverPrinterRows("rebuilt");
    held.reset();
    other.reset();
    platform::ui::PumpPending();
    ExpectBarsOverPrinterRows("old records let go");
}

// The user's case: a download; the printer leaves and comes back on its run-time face. At no
// moment is a bar drawn where no printer's row is (a row may be without its bar for a while: the
// printer has left but the download has not let go of it yet), and the row that comes back has
// its bar.
TEST_F(DeviceListBarsTest, DownloadedPrinterLeavesAndComesBackWithItsBar)
{
    Plug("dfu:model=pelling,mode=dfu");
    ASSERT_TRUE(WaitRows(1));
    std::vector<BYTE> image(64 * 1024);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 7);
    const auto suffix = BuildDfuSuffix(DfuTargetIds{0x3E2A, 0x0304, 1}, image.data(), image.size());
    image.insert(image.end(), suffix.begin(), suffix.end());
    m_file = (std::filesystem::temp_directory_path() / ("kestrun_bars_" + std::to_string(::getpid()) + ".dfu")).string();
    std::ofstream(m_file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    panel->State().m_strFilePath = m_file.c_str();

    Click(IDC_DOWNLOAD);
    int checks = 0;
    bool left = false;
    const bool done = platform::ui::PumpUntil(
        [&] {
            ++checks;
            // While the worker still holds a printer that left, its row stays without a bar.
            const auto bars = DrawnBars(), cells = PrinterCells();
            EXPECT_TRUE(std::includes(cells.begin(), cells.end(), bars.begin(), bars.end()))
                << "check " << checks << ": a bar where no printer's row is: " << testing::PrintToString(bars) << " over "
                << testing::PrintToString(cells);
            left = left || Rows() == 0;
            return left && Rows() == 1 && platform::ui::RegisteredSimulator().settled();
        },
        60000);
    ASSERT_TRUE(done) << panel->TraceView().GetText().GetString();
    EXPECT_NE(panel->TraceView().GetText().Find("Download completed successfully..."), -1) << panel->TraceView().GetText().GetString();
    EXPECT_TRUE(prompter->Requests().empty());
    ExpectBarsOverPrinterRows("printer back on its run-time face");
    EXPECT_STREQ(List().GetItemText(0, 1), "RUN");
}

}  // namespace
