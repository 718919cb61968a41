// A DFU printer whose new image runs its SPC face: with a handler installed it stops answering and
// hands itself over once its lock is free, whichever way the image took effect; without one it
// comes back on its DFU run-time face.
#include <gtest/gtest.h>

#include "dfu_wire.h"
#include "platform/win/clock.h"
#include "sim/markers/image_marker.h"

using namespace simtest;

namespace {

// Blocks, each followed by GETSTATUS, then the zero-length block and one GETSTATUS (dfuMANIFEST).
bool DownloadAndStartManifest(sim::SimDfuPrinter& p, const std::vector<std::uint8_t>& image)
{
    std::uint16_t n = 0;
    for (std::size_t off = 0; off < image.size(); off += 64, ++n) {
        const auto end = std::min(image.size(), off + 64);
        if (ClassOut(p, DFU_DNLOAD, n, {image.begin() + off, image.begin() + end}).status != 0 ||
            GetStatus(p).bState != static_cast<std::uint8_t>(DFU_STATE_dfuDNLOAD_IDLE))
            return false;
    }
    return ClassOut(p, DFU_DNLOAD, n).status == 0 &&
           GetStatus(p).bState == static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST);
}

TEST(DfuLeaveForSpc, TheImageDecidesAndTheHandlerTakesOverWithTheLockFree)
{
    platform::SetTimeScale(1000);
    struct Case {
        const char* name;
        std::uint8_t attrs;  // 0x07 tolerant: a port reset applies the image; 0x09 restarts by itself
        sim::ImageAction action;
        const char* version;
        bool handler;
        bool leaves;
        const char* appAfter;
    };
    const Case cases[] = {
        {"switch at the reset", 0x07, sim::ImageAction::SwitchDfuToSpc, "3.50", true, true, "3.50"},
        {"switch restarting by itself", 0x09, sim::ImageAction::SwitchDfuToSpc, "3.50", true, true, "3.50"},
        {"switch without a version", 0x07, sim::ImageAction::SwitchDfuToSpc, "", true, true, "2.10"},
        {"switch with nobody to plug the SPC face", 0x07, sim::ImageAction::SwitchDfuToSpc, "3.50", false, false, "3.50"},
        {"application image", 0x07, sim::ImageAction::Application, "2.60", true, false, "2.60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Model("pelling");
        config.transferSize = 64;
        config.attributes = c.attrs;
        auto p = std::make_shared<sim::SimDfuPrinter>(config);
        int calls = 0;
        std::string appSeen;
        if (c.handler)
            p->SetLeaveForSpc([&](const std::shared_ptr<sim::SimDfuPrinter>& printer) {
                ++calls;
                EXPECT_EQ(printer, p);
                EXPECT_FALSE(printer->Present());
                appSeen = printer->Config().appVersion;  // would deadlock if the lock were still held
            });
        std::vector<std::uint8_t> image = Pattern(150, 4);
        const std::string marker = *sim::EncodeImageMarker({c.action, c.version, ""});
        image.insert(image.begin() + 60, marker.begin(), marker.end());  // straddles two blocks
        ASSERT_TRUE(DownloadAndStartManifest(*p, image));

        const Status s = GetStatus(*p);  // manifestation ends here
        if (c.attrs & DFU_ATTR_BIT_MANIFESTATION_TOLERANT) {
            EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));
            EXPECT_EQ(calls, 0);  // nothing happens before the reset
            EXPECT_EQ(p->ResetPort(), USBD_STATUS_SUCCESS);
        }
        EXPECT_EQ(calls, c.leaves ? 1 : 0);
        EXPECT_EQ(p->Present(), !c.leaves);
        EXPECT_EQ(p->Config().appVersion, c.appAfter);
        if (c.leaves) {
            EXPECT_EQ(appSeen, c.appAfter);
            EXPECT_EQ(GetStatus(*p).usb, USBD_STATUS_DEVICE_GONE);
            EXPECT_EQ(p->ResetPort(), USBD_STATUS_DEVICE_GONE);
            EXPECT_EQ(calls, 1);
        } else {
            EXPECT_EQ(p->Face(), sim::PrinterFace::DfuRuntime);
            EXPECT_EQ(p->InterfaceString(), std::string("Pelling RUN v") + c.appAfter);
        }
    }
    platform::SetTimeScale(1);
}

}  // namespace
