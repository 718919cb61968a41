// The SPC detach as the host lives it: CSpcDevice detaches and then only waits; the printer comes
// back by itself, on its SPC face in upgrade idle or on its DFU face, as its model says, and the
// host finds it there without resetting the port.
#include <algorithm>

#include "sim/dfu/sim_attach.h"
#include "tests/spc/spc_fixture.h"

namespace spctest {
namespace {

bool Has(const std::vector<Line>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.text == text; });
}

TEST_F(SpcDeviceTest, APellingDetachedByTheHostComesBackInUpgradeIdleOnItsOwn)
{
    sim::SimSpcConfig config;
    config.model = "pelling";
    StartOnPrinter(config);
    HANDLE h = Run([&] {
        EXPECT_TRUE(m_spc->Detach());
        EXPECT_TRUE(m_spc->WaitForState(SPC_STATE_UPGRADE_IDLE));
    });
    ASSERT_TRUE(Finished(h));
    EXPECT_TRUE(m_panel->Messages().empty()) << ::testing::PrintToString(m_panel->TraceTexts());
    EXPECT_TRUE(m_spc->IsUpgradeIdle());
    EXPECT_EQ(m_printer->State(), SPC_STATE_UPGRADE_IDLE);
    // The port was never reset by the host: the printer re-enumerated by itself, and the host read
    // the BSP's configuration string afresh.
    EXPECT_TRUE(Has(m_panel->Trace(), "Please wait for upgrade idle status from device"));
    EXPECT_EQ(std::string(m_spc->Cache().configurationString), "Pelling BSP v10 2010-05-10");
    EXPECT_TRUE(sim::AttachedPrinters().empty());
}

TEST_F(SpcDeviceTest, ATarrowDetachedByTheHostLeavesItsSpcFaceForDfuMode)
{
    sim::SimSpcConfig config;
    config.model = "tarrow";
    StartOnPrinter(config);
    HANDLE h = Run([&] { EXPECT_TRUE(m_spc->Detach()); });
    ASSERT_TRUE(Finished(h));
    // The DFU face arrives once the printer's own restart time has passed.
    std::shared_ptr<sim::SimDfuPrinter> dfu;
    for (int i = 0; i < 6000 && !dfu; ++i) {
        const auto faces = sim::AttachedPrinters();
        if (!faces.empty()) dfu = faces.front();
        else Sleep(100);  // 10 ms real
    }
    ASSERT_TRUE(dfu);
    EXPECT_EQ(dfu->InterfaceString(), "Tarrow DFU v08");
    EXPECT_EQ(dfu->Location(), m_printer->Location());
    platform::usb::WaitForUsbBus();
    EXPECT_TRUE(sim::AttachedSpcPrinters().empty());
    EXPECT_TRUE(m_panel->Messages().empty()) << ::testing::PrintToString(m_panel->TraceTexts());
}

}  // namespace
}  // namespace spctest
