// The DFU-mode state machine of the simulated printer, driven through the backend interface the
// bus uses: downloads, uploads, polling, manifestation, errors and the wire transcript.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "dfu_wire.h"
#include "platform/win/clock.h"
#include "sim/dfu/sim_option.h"
#include "sim/markers/image_marker.h"

using namespace simtest;

namespace {

class DfuModeTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetTimeScale(1000); }
    void TearDown() override { platform::SetTimeScale(1); }

    sim::SimDfuPrinter Make(std::uint16_t transfer = 64, std::uint8_t attrs = 0x07)
    {
        auto c = Model("pelling");
        c.transferSize = transfer;
        c.attributes = attrs;
        return sim::SimDfuPrinter(c);
    }

    // Sends the image as the host does (block, GETSTATUS until dfuDNLOAD-IDLE), then the
    // zero-length block; returns false at the first unexpected answer.
    static bool Download(sim::SimDfuPrinter& p, const std::vector<std::uint8_t>& image, std::uint16_t block)
    {
        std::uint16_t n = 0;
        for (std::size_t off = 0; off < image.size(); off += block, ++n) {
            const auto end = std::min(image.size(), off + block);
            if (ClassOut(p, DFU_DNLOAD, n, {image.begin() + off, image.begin() + end}).status != 0)
                return false;
            Status s = GetStatus(p);
            while (s.usb == 0 && s.bState == static_cast<std::uint8_t>(DFU_STATE_dfuDNBUSY)) {
                Sleep(s.pollTimeout);
                s = GetStatus(p);
            }
            if (s.usb != 0 || s.bState != static_cast<std::uint8_t>(DFU_STATE_dfuDNLOAD_IDLE))
                return false;
        }
        return ClassOut(p, DFU_DNLOAD, n).status == 0;
    }
};

TEST_F(DfuModeTest, DownloadWritesFlashAndTheWireCarriesBlockNumbersAndData)
{
    auto p = Make(64);
    p.RecordTranscript(true);
    const auto image = Pattern(64 * 3, 5);  // exactly three blocks: the zero-length block is number 3
    ASSERT_TRUE(Download(p, image, 64));
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST_SYNC));

    std::vector<std::uint16_t> blocks;
    for (const auto& r : p.Transcript())
        if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 1) {
            blocks.push_back(r.setup.wValue);
            EXPECT_EQ(r.setup.wIndex, 0);
            EXPECT_EQ(r.data.size(), r.setup.wLength);
            if (r.setup.wValue < 3) {
                EXPECT_EQ(r.data, std::vector<std::uint8_t>(image.begin() + r.setup.wValue * 64,
                                                            image.begin() + (r.setup.wValue + 1) * 64));
            }
        }
    EXPECT_EQ(blocks, (std::vector<std::uint16_t>{0, 1, 2, 3}));

    // Manifestation (tolerant): MANIFEST with its poll time-out, then dfuIDLE; flash holds the image.
    Status s = GetStatus(p);
    EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST));
    Sleep(s.pollTimeout);
    s = GetStatus(p);
    EXPECT_EQ(s.bStatus, 0);
    EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));
    EXPECT_EQ(p.Flash(), image);
}

// A printer keeps no transcript unless a test asks for one: a program that downloads megabytes
// must not keep a copy of every block for its whole life.
TEST_F(DfuModeTest, TranscriptIsKeptOnlyWhileAskedFor)
{
    auto p = Make(64);
    ASSERT_TRUE(Download(p, Pattern(64 * 4, 1), 64));
    EXPECT_TRUE(p.Transcript().empty()) << "off by default";
    p.RecordTranscript(true);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST_SYNC));
    ASSERT_EQ(p.Transcript().size(), 1u);
    EXPECT_EQ(p.Transcript()[0].setup.bRequest, static_cast<std::uint8_t>(DFU_GETSTATE));
    p.RecordTranscript(false);
    GetState(p);
    EXPECT_EQ(p.Transcript().size(), 1u) << "turned off again: nothing more is kept";
    p.ClearTranscript();
    EXPECT_TRUE(p.Transcript().empty());
}

TEST_F(DfuModeTest, UploadReadsFlashBackEndingWithAShortThenAnEmptyBlock)
{
    auto p = Make(64);
    const auto flash = Pattern(150, 9);
    p.SetFlash(flash);
    std::vector<std::uint8_t> got;
    std::vector<std::size_t> sizes;
    for (std::uint16_t block = 0; block < 10; ++block) {
        const Reply r = ClassIn(p, DFU_UPLOAD, 64, block);
        ASSERT_EQ(r.status, USBD_STATUS_SUCCESS);
        sizes.push_back(r.data.size());
        got.insert(got.end(), r.data.begin(), r.data.end());
        if (r.data.size() < 64)
            break;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 64, 22}));
    EXPECT_EQ(got, flash);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));

    // An image of whole blocks ends with an empty block.
    p.SetFlash(Pattern(128, 1));
    EXPECT_EQ(ClassIn(p, DFU_UPLOAD, 64).data.size(), 64u);
    EXPECT_EQ(ClassIn(p, DFU_UPLOAD, 64, 1).data.size(), 64u);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuUPLOAD_IDLE));
    EXPECT_EQ(ClassIn(p, DFU_UPLOAD, 64, 2).data.size(), 0u);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));
}

TEST_F(DfuModeTest, BusyBlocksAnswerDnbusyWithThePollTimeoutUntilItHasPassed)
{
    auto c = Model("pelling");
    c.transferSize = 64;
    c.busyPolls = 2;
    c.pollTimeout = 200;
    sim::SimDfuPrinter p(c);
    ASSERT_EQ(ClassOut(p, DFU_DNLOAD, 0, Pattern(10, 0)).status, 0);
    Status s = GetStatus(p);
    EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuDNBUSY));
    EXPECT_EQ(s.pollTimeout, 200u);
    Sleep(200);
    s = GetStatus(p);
    EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuDNBUSY));
    Sleep(200);
    s = GetStatus(p);
    EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuDNLOAD_IDLE));

    // Asking again before bwPollTimeout has passed breaks the protocol: stall and dfuERROR. On
    // the real clock the 200 ms cannot run out between two calls, however loaded the machine.
    platform::SetTimeScale(1);
    ASSERT_EQ(ClassOut(p, DFU_DNLOAD, 1, Pattern(10, 0)).status, 0);
    ASSERT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_dfuDNBUSY));
    EXPECT_EQ(GetStatus(p).usb, USBD_STATUS_STALL_PID);
    EXPECT_EQ(p.State(), DFU_STATE_dfuERROR);
}

struct IllegalCase {
    const char* name;
    DfuStateCode state;
    std::uint8_t type;
    DfuRequestCode request;
    std::uint16_t length;
};

TEST_F(DfuModeTest, RequestsOutsideTheStateTableStallAndLeaveDfuErrorUntilClrStatus)
{
    const IllegalCase cases[] = {
        {"zero-length DNLOAD in dfuIDLE", DFU_STATE_dfuIDLE, 0x21, DFU_DNLOAD, 0},
        {"CLRSTATUS in dfuIDLE", DFU_STATE_dfuIDLE, 0x21, DFU_CLRSTATUS, 0},
        {"DETACH in dfuIDLE", DFU_STATE_dfuIDLE, 0x21, DFU_DETACH, 0},
        {"UPLOAD in dfuDNLOAD-IDLE", DFU_STATE_dfuDNLOAD_IDLE, 0xA1, DFU_UPLOAD, 64},
        {"DNLOAD in dfuDNLOAD-SYNC", DFU_STATE_dfuDNLOAD_SYNC, 0x21, DFU_DNLOAD, 4},
        {"DNLOAD in dfuUPLOAD-IDLE", DFU_STATE_dfuUPLOAD_IDLE, 0x21, DFU_DNLOAD, 4},
        {"ABORT in dfuMANIFEST-SYNC", DFU_STATE_dfuMANIFEST_SYNC, 0x21, DFU_ABORT, 0},
        {"DNLOAD longer than wTransferSize", DFU_STATE_dfuIDLE, 0x21, DFU_DNLOAD, 65},
        {"GETSTATUS sent as OUT", DFU_STATE_dfuIDLE, 0x21, DFU_GETSTATUS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make(64);
        p.InjectState(c.state, DFU_STATUS_OK);
        const Reply r = Control(p, c.type, static_cast<std::uint8_t>(c.request), 0, 0, Pattern(c.length, 1), c.length);
        EXPECT_EQ(r.status, USBD_STATUS_STALL_PID);
        const Status s = GetStatus(p);
        EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuERROR));
        EXPECT_EQ(s.bStatus, static_cast<std::uint8_t>(DFU_STATUS_errSTALLEDPKT));
        EXPECT_EQ(ClassOut(p, DFU_ABORT).status, USBD_STATUS_STALL_PID);  // only CLRSTATUS leaves dfuERROR
        EXPECT_EQ(ClassOut(p, DFU_CLRSTATUS).status, 0);
        EXPECT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));
    }
}

TEST_F(DfuModeTest, AbortReturnsToIdleAndDropsAPartialDownload)
{
    auto p = Make(64);
    p.SetFlash(Pattern(20, 3));
    ASSERT_EQ(ClassOut(p, DFU_DNLOAD, 0, Pattern(64, 0)).status, 0);
    ASSERT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_dfuDNLOAD_IDLE));
    EXPECT_EQ(ClassOut(p, DFU_ABORT).status, 0);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));
    EXPECT_EQ(p.Flash(), Pattern(20, 3));
}

TEST_F(DfuModeTest, NonTolerantPrinterWaitsForResetThenRunsWhatTheImageSays)
{
    struct Case {
        const char* name;
        sim::ImageAction action;
        const char* version;
        sim::PrinterFace face;
        const char* interfaceText;
    };
    const Case cases[] = {
        {"application", sim::ImageAction::Application, "2.50", sim::PrinterFace::DfuRuntime, "Pelling RUN v2.50"},
        {"BSP", sim::ImageAction::Bsp, "11", sim::PrinterFace::DfuMode, "Pelling DFU v11"},
        {"BSP flush", sim::ImageAction::FlushBsp, "", sim::PrinterFace::DfuMode, "Pelling BOOT v02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make(64, DFU_ATTR_BIT_CAN_DNLOAD | DFU_ATTR_BIT_CAN_UPLOAD);
        const std::string marker = *sim::EncodeImageMarker({c.action, c.version, ""});
        std::vector<std::uint8_t> image = Pattern(100, 2);
        image.insert(image.begin() + 10, marker.begin(), marker.end());
        ASSERT_TRUE(Download(p, image, 64));
        Status s = GetStatus(p);
        ASSERT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST));
        Sleep(s.pollTimeout);
        EXPECT_EQ(GetState(p), 0xFF);  // dfuMANIFEST-WAIT-RESET answers nothing
        EXPECT_EQ(p.State(), DFU_STATE_dfuMANIFEST_WAIT_RESET);
        EXPECT_EQ(p.ResetPort(), USBD_STATUS_SUCCESS);
        EXPECT_EQ(p.Face(), c.face);
        EXPECT_EQ(p.InterfaceString(), c.interfaceText);
        EXPECT_EQ(p.Enumerations(), 1u);
        EXPECT_EQ(p.Flash(), image);
    }
}

TEST_F(DfuModeTest, ResetDuringManifestationLeavesTheFirmwareInvalid)
{
    auto c = Model("pelling");
    c.transferSize = 64;
    c.manifestTimeout = 60000;
    sim::SimDfuPrinter p(c);
    ASSERT_TRUE(Download(p, Pattern(70, 1), 64));
    ASSERT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST));
    p.ResetPort();
    EXPECT_EQ(p.Face(), sim::PrinterFace::DfuMode);
    const Status s = GetStatus(p);
    EXPECT_EQ(s.bState, static_cast<std::uint8_t>(DFU_STATE_dfuERROR));
    EXPECT_EQ(s.bStatus, static_cast<std::uint8_t>(DFU_STATUS_errFIRMWARE));
}

// Out of the bus a printer has no power: replugged, it comes back as from power-up on the face it
// left on, never in the middle of what it was doing, and its flash holds only what a completed
// download wrote.
TEST_F(DfuModeTest, ReplugAfterAnyStateIsAPowerUp)
{
    struct Case {
        const char* name;
        const char* mode;  // dfu, boot or runtime
        std::function<void(sim::SimDfuPrinter&)> before;  // leaves the printer somewhere, still plugged in
        DfuStateCode stateAfter;
        const char* interfaceAfter;
    };
    const Case cases[] = {
        {"vanished in the middle of a download", "dfu",
         [](sim::SimDfuPrinter& p) {
             p.VanishAtBlock(2);
             ClassOut(p, DFU_DNLOAD, 0, Pattern(64, 9));
             GetStatus(p);
             ClassOut(p, DFU_DNLOAD, 1, Pattern(64, 9));
             GetStatus(p);
             EXPECT_EQ(ClassOut(p, DFU_DNLOAD, 2, Pattern(64, 9)).status, USBD_STATUS_DEVICE_GONE);
         },
         DFU_STATE_dfuIDLE, "Pelling DFU v10"},
        {"pulled out in dfuDNLOAD-IDLE", "dfu",
         [](sim::SimDfuPrinter& p) {
             ClassOut(p, DFU_DNLOAD, 0, Pattern(64, 9));
             EXPECT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_dfuDNLOAD_IDLE));
         },
         DFU_STATE_dfuIDLE, "Pelling DFU v10"},
        {"pulled out in dfuERROR", "dfu", [](sim::SimDfuPrinter& p) { p.InjectState(DFU_STATE_dfuERROR, DFU_STATUS_errWRITE); },
         DFU_STATE_dfuIDLE, "Pelling DFU v10"},
        {"pulled out in the middle of an upload", "dfu",
         [](sim::SimDfuPrinter& p) { EXPECT_EQ(ClassIn(p, DFU_UPLOAD, 64).data.size(), 64u); }, DFU_STATE_dfuIDLE,
         "Pelling DFU v10"},
        {"boot loader in the middle of a download", "boot", [](sim::SimDfuPrinter& p) { ClassOut(p, DFU_DNLOAD, 0, Pattern(64, 9)); },
         DFU_STATE_dfuIDLE, "Pelling BOOT v02"},
        {"run-time face between DETACH and the reset", "runtime",
         [](sim::SimDfuPrinter& p) { ClassOut(p, DFU_DETACH, 5000); }, DFU_STATE_appIDLE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sim::SimDfuConfig> configs;
        std::string error;
        ASSERT_TRUE(sim::ParseSimSpec(std::string("dfu:model=pelling,mode=") + c.mode, configs, error)) << error;
        sim::SimDfuConfig config = configs.at(0);
        config.transferSize = 64;
        sim::SimDfuPrinter p(config);
        const auto flash = p.Flash();
        const auto face = p.Face();
        c.before(p);
        p.SetPresent(false);  // what UnplugPrinter does; a vanished printer is out already
        p.SetPresent(true);   // what ReplugPrinter does
        EXPECT_EQ(p.State(), c.stateAfter);
        EXPECT_EQ(p.Status(), DFU_STATUS_OK);
        EXPECT_EQ(p.Face(), face) << "back on the face it left on";
        if (c.interfaceAfter) {
            EXPECT_EQ(p.InterfaceString(), c.interfaceAfter);
        }
        EXPECT_EQ(p.Flash(), flash) << "a download cut short wrote nothing";
        if (face != sim::PrinterFace::DfuMode) continue;
        // A whole new download goes through from block 0, and an upload starts at the beginning.
        const auto image = Pattern(150, 4);
        ASSERT_TRUE(Download(p, image, 64));
        const Status manifest = GetStatus(p);
        EXPECT_EQ(manifest.bState, static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST));
        Sleep(manifest.pollTimeout);
        EXPECT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));
        EXPECT_EQ(p.Flash(), image);
    }
}

// Out of the bus the printer has no power and its clock stands still: manifestation it had not
// finished when it lost power does not finish while it is out, however long that is, and the
// firmware is invalid when it comes back. One that finished before takes effect.
TEST_F(DfuModeTest, PowerLostDuringManifestationLeavesTheFirmwareInvalid)
{
    struct Case {
        const char* name;
        int statusPolls;  // GETSTATUS after the zero-length block before the power goes
        bool waitOutManifestation;  // before pulling it out
        DfuStateCode state;
        DfuStatusCode status;
        bool imageTaken;
    };
    const Case cases[] = {
        {"in dfuMANIFEST-SYNC", 0, false, DFU_STATE_dfuERROR, DFU_STATUS_errFIRMWARE, false},
        {"in dfuMANIFEST", 1, false, DFU_STATE_dfuERROR, DFU_STATUS_errFIRMWARE, false},
        {"after manifestation ended", 1, true, DFU_STATE_appIDLE, DFU_STATUS_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Model("pelling");
        config.transferSize = 64;
        config.manifestTimeout = 60000;
        sim::SimDfuPrinter p(config);
        const auto before = p.Flash();
        const auto image = Pattern(150, 5);
        ASSERT_TRUE(Download(p, image, 64));
        for (int i = 0; i < c.statusPolls; ++i)
            EXPECT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST));
        if (c.waitOutManifestation) Sleep(config.manifestTimeout);
        p.SetPresent(false);
        Sleep(2 * config.manifestTimeout);  // off the bus longer than manifestation takes
        p.SetPresent(true);
        EXPECT_EQ(p.State(), c.state);
        EXPECT_EQ(p.Status(), c.status);
        EXPECT_EQ(p.Flash(), c.imageTaken ? image : before);
        EXPECT_EQ(p.Face(), c.imageTaken ? sim::PrinterFace::DfuRuntime : sim::PrinterFace::DfuMode);
    }
}

// Back-to-back downloads, each from a thread of its own as the program's workers make them (the
// threads stay, so each may have its own allocator arena), keep the printer's memory flat: one
// staging buffer per printer, reused, not a new one per download left to each thread's allocator.
TEST_F(DfuModeTest, MemoryStaysFlatOverManyDownloads)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine, so the resident size says nothing "
                    "of how the printer reuses its buffers; the plain and ThreadSanitizer stages measure it";
#endif
    const auto residentMiB = [] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * sysconf(_SC_PAGESIZE) / (1 << 20);
    };
    auto config = Model("pelling");
    config.transferSize = 4096;
    sim::SimDfuPrinter p(config);
    const auto image = Pattern(8u << 20, 6);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> workers;
    long settled = 0;
    for (int round = 1; round <= 30; ++round) {
        std::promise<bool> finished;
        std::future<bool> ok = finished.get_future();
        workers.emplace_back([&, done = std::move(finished)]() mutable {
            bool good = Download(p, image, 4096);
            Status s = GetStatus(p);
            Sleep(s.pollTimeout);
            good = good && s.bState == static_cast<std::uint8_t>(DFU_STATE_dfuMANIFEST) &&
                   GetStatus(p).bState == static_cast<std::uint8_t>(DFU_STATE_dfuIDLE);
            done.set_value(good);
            released.wait();
        });
        const bool good = ok.get();
        EXPECT_TRUE(good) << "download " << round;
        if (!good) break;
        if (round == 3) settled = residentMiB();
    }
    release.set_value();
    for (auto& w : workers) w.join();
    EXPECT_EQ(p.Flash(), image);
    EXPECT_LE(residentMiB() - settled, 24) << "MiB grown from download 3 to download 30";
}

TEST_F(DfuModeTest, InjectedFaults)
{
    auto p = Make(64);
    p.StallNext(DFU_GETSTATUS, 2);
    EXPECT_EQ(GetStatus(p).usb, USBD_STATUS_STALL_PID);
    EXPECT_EQ(GetStatus(p).usb, USBD_STATUS_STALL_PID);
    EXPECT_EQ(GetStatus(p).bStatus, static_cast<std::uint8_t>(DFU_STATUS_errSTALLEDPKT));

    p.InjectState(DFU_STATE_dfuDNLOAD_IDLE, DFU_STATUS_OK);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuDNLOAD_IDLE));

    // Faults named in the configuration act from the first request.
    auto c = Model("pelling");
    c.stallRequest = DFU_GETSTATE;
    c.stallCount = 1;
    sim::SimDfuPrinter r(c);
    EXPECT_EQ(GetState(r), 0xFF);
    EXPECT_EQ(ClassOut(r, DFU_CLRSTATUS).status, 0);
    EXPECT_EQ(GetState(r), static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));

    auto q = Make(64);
    q.VanishAtBlock(1);
    EXPECT_EQ(ClassOut(q, DFU_DNLOAD, 0, Pattern(64, 0)).status, 0);
    EXPECT_EQ(GetStatus(q).bState, static_cast<std::uint8_t>(DFU_STATE_dfuDNLOAD_IDLE));
    EXPECT_EQ(ClassOut(q, DFU_DNLOAD, 1, Pattern(64, 0)).status, USBD_STATUS_DEVICE_GONE);
    EXPECT_FALSE(q.Present());
    EXPECT_EQ(GetStatus(q).usb, USBD_STATUS_DEVICE_GONE);
}

}  // namespace
