// The download engine: block layout and numbering, GETSTATUS polling, the way to dfuIDLE,
// manifestation, failures, the shared image, removal while busy and the cancel.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tests/support/engine_fixture.h"
#include "platform/ui/prompter.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace dfutest {
namespace {

// Fixture over the fake driver: devices are plugged into the fake, the table is refreshed to list
// them, and StartDfuDownload runs either on the test thread or on a worker.
class DfuDownload : public EngineFixture {
protected:
    // Plugging alone does not list a device; the refresh gives it a row and a record.
    FakeDevice& PlugListed(FakeDevice d = {})
    {
        FakeDevice& dev = Plug(std::move(d));
        EXPECT_TRUE(table.RefreshDeviceList());
        return dev;
    }
    // Returns -1 when no row holds a record with that path.
    int RowOf(const std::string& path)
    {
        for (int i = 0; i < view.RowCount(); ++i)
            if (view.RowRecord(i) && view.RowRecord(i)->m_strPath == path.c_str()) return i;
        return -1;
    }
    // Checked after every download: no worker counted, no image held and no driver handle left
    // open.
    void ExpectIdleEngine()
    {
        EXPECT_EQ(state.m_nDownloadsRunning, 0u);
        EXPECT_EQ(ctx.images.Count(), 0u);
        EXPECT_EQ(driver.OpenHandles(), 0);
    }
    // Starts the download on a worker, as the workflows do.
    HANDLE StartAsync(const std::string& file, std::atomic<int>& result)
    {
        // file is copied into the thread, but result is captured by reference, so the caller must
        // keep it alive until the returned thread handle has been waited on.
        return platform::StartThread([this, file, &result] {
            result = download.StartDfuDownload(file.c_str()) ? 1 : 0;
            return DWORD{0};
        });
    }
};

// One layout case: image length, the device's wTransferSize and bMaxPacketSize0, the expected
// DNLOAD sequence and the expected start line of the trace.
struct LayoutCase {
    const char* name;
    std::size_t content;
    USHORT transferSize;
    BYTE maxPacket0;
    std::vector<std::pair<unsigned, unsigned>> dnloads;  // (block number, wLength), zero-length included
    const char* startLine;
};

TEST_F(DfuDownload, BlocksFollowTheBlockSizeAndEndWithANumberedZeroLengthBlock)
{
    // Ten bytes with a 32-byte transfer size and a 64-byte bMaxPacketSize0 give one 64-byte
    // packet, so the smaller transfer size is raised to the control packet size; 600 bytes at 256
    // give 256, 256 and 600 - 512 = 88, then block 3 with no data.
    const LayoutCase cases[] = {
        {"three blocks", 3 * 256, 256, 64, {{0, 256}, {1, 256}, {2, 256}, {3, 0}}, ": start downloading 3 256-byte packets."},
        {"suffix only", 0, 256, 64, {{0, 0}}, ": start downloading 0 256-byte packets."},
        {"ten bytes", 10, 32, 64, {{0, 10}, {1, 0}}, ": start downloading 1 64-byte packets."},
        {"short last", 600, 256, 64, {{0, 256}, {1, 256}, {2, 88}, {3, 0}}, ": start downloading 3 256-byte packets."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice d;
        // Each case plugs its own path, so its log stays apart from the earlier cases.
        d.path = "\\\\?\\layout#" + std::to_string(++n);
        d.dfu.DfuFunctionalDescriptor.wTransferSize = c.transferSize;
        d.dd.bMaxPacketSize0 = c.maxPacket0;
        FakeDevice& dev = PlugListed(d);
        DEVICEINFO* rec = Record(0);
        const auto content = Pattern(c.content);
        EXPECT_TRUE(download.StartDfuDownload(WriteDfuFile("f.dfu", content).c_str()));

        std::vector<std::pair<unsigned, unsigned>> sent;
        // Each DNLOAD's wValue is its block number and its wLength the data length.
        for (const auto& r : driver.Log(dev.path, "DNLOAD")) sent.emplace_back(r.value, r.length);
        EXPECT_EQ(sent, c.dnloads);
        EXPECT_EQ(dev.received, content);  // the suffix is never sent
        EXPECT_TRUE(panel.Traced(dev.name + c.startLine));
        // Manifestation of a tolerant device: GETSTATE, two GETSTATUS, then the port cycle.
        const auto log = driver.Log(dev.path);
        // Only the last four requests are checked, since the table's own queries come before them
        // in the log.
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[log.size() - 4].op, "GETSTATE");
        EXPECT_EQ(log[log.size() - 3].op, "GETSTATUS");
        EXPECT_EQ(log[log.size() - 2].op, "GETSTATUS");
        EXPECT_EQ(log.back().op, "CYCLE");
        const FakeBar bar = view.Bar(rec);
        // The bar moves only with more than one data block: three blocks give four DNLOADs, an
        // upper limit of 3 and a last position of 2.
        if (c.dnloads.size() > 2) {
            EXPECT_EQ(bar.upper, static_cast<int>(c.dnloads.size() - 1));
            EXPECT_EQ(bar.positions.back(), static_cast<int>(c.dnloads.size() - 2));
        } else {
            EXPECT_TRUE(bar.positions.empty());  // one block: the bar is left alone
        }
        EXPECT_EQ(rec->m_dwResult, DFU_RESULT_OK);
        EXPECT_EQ(rec->m_hWorker, nullptr);
        ExpectIdleEngine();
        // The device is taken away so that it does not stay listed into the next case.
        platform::DisableDeviceInterface(dev.path);
    }
}

TEST_F(DfuDownload, BlockNumbersWrapAfter65534)
{
    FakeDevice d;
    d.dfu.DfuFunctionalDescriptor.wTransferSize = 8;
    d.dd.bMaxPacketSize0 = 8;
    FakeDevice& dev = PlugListed(d);
    // 8-byte blocks make 65536 data blocks plus the empty one, 65537 DNLOADs; numbers run 0 to
    // 65534, the next data block is numbered 0 again, and the empty block after it gets 1.
    ASSERT_TRUE(download.StartDfuDownload(WriteDfuFile("big.dfu", Pattern(65536 * 8)).c_str()));
    const auto dn = driver.Log(dev.path, "DNLOAD");
    ASSERT_EQ(dn.size(), 65537u);
    EXPECT_EQ(dn[65534].value, 65534u);
    EXPECT_EQ(dn[65535].value, 0u);
    EXPECT_EQ(dn[65535].length, 8u);
    EXPECT_EQ(dn[65536].value, 1u);  // the zero-length block
    EXPECT_EQ(dn[65536].length, 0u);
}

TEST_F(DfuDownload, BusyBlocksArePolledEveryPollTimeoutAndIdleIsTakenAtOnce)
{
    // A scale of 20 keeps the 200 ms poll gaps short in real time.
    platform::SetTimeScale(20);
    FakeDevice d;
    d.busyPolls = 3;
    d.pollTimeout = 200;
    FakeDevice& dev = PlugListed(d);
    ASSERT_TRUE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(256)).c_str()));
    const auto log = driver.Log(dev.path);
    const auto first = std::find_if(log.begin(), log.end(), [](const Request& r) { return r.op == "DNLOAD"; });
    ASSERT_NE(first, log.end());
    // DNLOAD, then three dfuDNBUSY answers 200 ms apart, then dfuDNLOAD-IDLE.
    ASSERT_EQ(driver.Log(dev.path, "GETSTATUS").size(), 4u + 2u);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ((first + i)->op, "GETSTATUS");
    // The first read comes right after the DNLOAD; only the reads after a busy answer wait, so the
    // gaps are checked from the second read on.
    for (int i = 2; i <= 4; ++i) EXPECT_GE((first + i)->atMs - (first + i - 1)->atMs, 200u) << i;

    // A device that asks for a long pause with every answer: only dfuDNBUSY is made to wait.
    platform::SetTimeScale(1000);
    FakeDevice slow;
    slow.path = "\\\\?\\slow";
    slow.pollTimeout = 600000;  // 10 minutes of the scaled clock, 0.6 s of real time
    Plug(slow);
    ASSERT_TRUE(table.RefreshDeviceList());
    view.Select(RowOf(slow.path));
    ASSERT_TRUE(download.StartDfuDownload(WriteDfuFile("g.dfu", Pattern(512)).c_str()));
    const auto dn = driver.Log(slow.path, "DNLOAD");
    // 512 bytes at 256 per block make two data blocks and the empty one.
    ASSERT_EQ(dn.size(), 3u);
    // All three went out within less than one poll timeout, so the timeout was not waited after
    // the idle answers.
    EXPECT_LT(dn[2].atMs - dn[0].atMs, 600000u);
}

TEST_F(DfuDownload, DeviceStuckInDownloadIdleIsNotAbortedAndFailsAfterFiveReads)
{
    FakeDevice d;
    // The device starts in dfuDNLOAD-IDLE and never leaves it.
    d.state = DFU_STATE_dfuDNLOAD_IDLE;
    FakeDevice& dev = PlugListed(d);
    EXPECT_FALSE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(300)).c_str()));
    // The state is read five times before the engine gives up, and no block is ever sent.
    EXPECT_EQ(driver.Log(dev.path, "GETSTATE").size(), 5u);
    EXPECT_TRUE(driver.Log(dev.path, "ABORT").empty());
    EXPECT_TRUE(driver.Log(dev.path, "DNLOAD").empty());
    const auto trace = panel.Trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "Device " + dev.name +
                                           ": Error clearing state of printer. Invalid State (Device is processing a "
                                           "download operation. Expecting DFU_DNLOAD requests.)");
    EXPECT_EQ(trace.back(), "Error in Download!");
    // The record keeps this result and the failure hook runs once.
    EXPECT_EQ(Record(0)->m_dwResult, 0x1234501Fu);
    EXPECT_EQ(hooks.bad, 1);
    ExpectIdleEngine();
}

TEST_F(DfuDownload, StateThatWasNeverReadIsNotNamed)
{
    FakeDevice d;
    // All five GETSTATE requests stall, so no state is ever read.
    d.stall["GETSTATE"] = 5;
    FakeDevice& dev = PlugListed(d);
    EXPECT_FALSE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(300)).c_str()));
    EXPECT_EQ(driver.Log(dev.path, "GETSTATE").size(), 5u) << "a stall is tried again, five reads in all";
    EXPECT_TRUE(driver.Log(dev.path, "DNLOAD").empty());
    const auto prompts = panel.Prompts();
    // One box for each stalled read.
    ASSERT_EQ(prompts.size(), 5u);
    EXPECT_EQ(prompts[0].text, "Command Get State Stalled.");
    const auto trace = panel.Trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "Device " + dev.name + ": Error clearing state of printer. Its state could not be read.");
    EXPECT_EQ(trace.back(), "Error in Download!");
    // Only that the result is not OK is checked here.
    EXPECT_NE(Record(0)->m_dwResult, DFU_RESULT_OK);
    ExpectIdleEngine();
}

TEST_F(DfuDownload, DeviceInErrorIsClearedThenDownloaded)
{
    FakeDevice d;
    // The device starts in dfuERROR with an unknown status.
    d.state = DFU_STATE_dfuERROR;
    d.status = DFU_STATUS_errUNKNOWN;
    FakeDevice& dev = PlugListed(d);
    EXPECT_TRUE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(300)).c_str()));
    auto log = driver.Log(dev.path);
    // Requests before the first GETSTATE are the table's own and are dropped from the log.
    log.erase(log.begin(), std::find_if(log.begin(), log.end(), [](const Request& r) { return r.op == "GETSTATE"; }));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].op, "GETSTATE");
    // A CLRSTATUS clears the error and the state is read again before the first block.
    EXPECT_EQ(log[1].op, "CLRSTATUS");
    EXPECT_EQ(log[2].op, "GETSTATE");
    EXPECT_EQ(log[3].op, "DNLOAD");
    EXPECT_EQ(dev.received, Pattern(300));
    // The success hook runs once for the cleared-then-downloaded device.
    EXPECT_EQ(hooks.good_, 1);
}

TEST_F(DfuDownload, MissingSuffixIsAskedOncePerCall)
{
    // Two listed devices, so the question can be seen to come once per call rather than once per
    // device.
    FakeDevice& a = PlugListed();
    FakeDevice b;
    b.path = "\\\\?\\second";
    Plug(b);
    ASSERT_TRUE(table.RefreshDeviceList());
    const std::string raw = WriteFile("raw.bin", Pattern(100));

    // No ends the call before any block goes out.
    panel.QueueAnswer(IDNO);
    EXPECT_FALSE(download.StartDfuDownload(raw.c_str()));
    EXPECT_TRUE(driver.Log(a.path, "DNLOAD").empty());

    EXPECT_TRUE(download.StartDfuDownload(raw.c_str()));  // Yes: the whole file goes to both
    const auto prompts = panel.Prompts();
    // Two boxes in all: one for the call answered No, one for the call answered Yes.
    ASSERT_EQ(prompts.size(), 2u);
    for (const auto& p : prompts) {
        EXPECT_EQ(p.text, "No DFU Suffix Detected. Continue?");
        EXPECT_EQ(p.type, MB_YESNO);
    }
    EXPECT_EQ(driver.Device(a.path).received, Pattern(100));
    EXPECT_EQ(driver.Device(b.path).received, Pattern(100));

    // With this hook set the question is skipped and the raw file goes out unasked, so the prompt
    // count stays at 2.
    hooks.noSuffixQuestion = true;
    EXPECT_TRUE(download.StartDfuDownload(raw.c_str()));
    EXPECT_EQ(panel.Prompts().size(), 2u);
}

TEST_F(DfuDownload, SuffixIsCheckedOnTheBytesReadAndALargeImageGoesWhole)
{
    FakeDevice d;
    d.dfu.DfuFunctionalDescriptor.wTransferSize = 4096;
    FakeDevice& dev = PlugListed(d);
    // Beyond 2 MiB the image lives in memory of its own kind; the device gets it byte for byte.
    const auto content = Pattern((std::size_t{3} << 20) + 100);
    auto bytes = content;
    // The suffix is built by hand rather than through WriteDfuFile, so one of its bytes can be
    // flipped before the file is written.
    const auto suffix = BuildDfuSuffix(DfuTargetIds{0x0A5C, 0x0304, 3}, content.data(), content.size());
    bytes.insert(bytes.end(), suffix.begin(), suffix.end());

    // One bit off in the last byte of the CRC: refused, the byte named, nothing sent.
    bytes.back() ^= 0x01;
    EXPECT_FALSE(download.StartDfuDownload(WriteFile("damaged.dfu", bytes).c_str()));
    EXPECT_EQ(panel.Prompts().back().text, "DFU Suffix check failed. See Debug box");
    const auto trace = panel.Trace();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
        // Offset 15 is the last of the suffix's 16 bytes, where the flipped bit sits.
        return line.rfind("DFU Suffix Mismatch at offset(15):", 0) == 0;
    }));
    EXPECT_TRUE(driver.Log(dev.path, "DNLOAD").empty());
    ExpectIdleEngine();

    // Flipping the bit back restores a valid suffix for the second call.
    bytes.back() ^= 0x01;
    EXPECT_TRUE(download.StartDfuDownload(WriteFile("whole.dfu", bytes).c_str()));
    // (3 << 20) + 100 = 3145828 bytes at 4096 per block are 768 full blocks, one of 100 and the
    // empty one, 770 in all.
    EXPECT_EQ(driver.Log(dev.path, "DNLOAD").size(), content.size() / 4096 + 2);  // a short last block, the empty one
    EXPECT_EQ(dev.received, content);
    ExpectIdleEngine();
}

TEST_F(DfuDownload, ManifestationFollowsTheToleranceAndDetachBits)
{
    // Per attribute set: the GETSTATUS reads counted from the empty block on, and whether the port
    // is cycled at the end.
    struct Case {
        BYTE attributes;
        int statusReadsAfterZeroBlock;
        bool cycled;
    } cases[] = {
        {DFU_ATTR_BIT_CAN_DNLOAD | DFU_ATTR_BIT_MANIFESTATION_TOLERANT | DFU_ATTR_BIT_WILL_DETACH, 2, true},
        {DFU_ATTR_BIT_CAN_DNLOAD, 1, true},
        {DFU_ATTR_BIT_CAN_DNLOAD | DFU_ATTR_BIT_WILL_DETACH, 1, false},
    };
    int n = 0;
    // Tolerant devices read status twice after the empty block and the others once; only the set
    // with WILL_DETACH and without MANIFESTATION_TOLERANT ends without a CYCLE.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attributes));
        FakeDevice d;
        d.path = "\\\\?\\manifest#" + std::to_string(++n);
        d.dfu.DfuFunctionalDescriptor.bmAttributes = c.attributes;
        d.manifestTimeout = 50;
        PlugListed(d);
        EXPECT_TRUE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(10)).c_str()));
        const auto log = driver.Log(d.path);
        // Counting starts at the empty DNLOAD, so the data block's polls are left out.
        auto zero = std::find_if(log.begin(), log.end(), [](const Request& r) { return r.op == "DNLOAD" && r.length == 0; });
        ASSERT_NE(zero, log.end());
        EXPECT_EQ(std::count_if(zero, log.end(), [](const Request& r) { return r.op == "GETSTATUS"; }), c.statusReadsAfterZeroBlock);
        EXPECT_EQ(log.back().op == "CYCLE", c.cycled);
        platform::DisableDeviceInterface(d.path);
    }
}

TEST_F(DfuDownload, WorkerFailuresEndWithTheirMessageAndResult)
{
    // Each case holds a fault to install, the trace text expected after the device name, and the
    // result the record must be left with.
    struct Case {
        const char* name;
        std::function<void(FakeDevice&)> fault;
        std::string message;  // after "Device NAME: "
        DWORD result;
    } cases[] = {
        {"block stalls", [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "GETSTATUS") d.stall["DNLOAD"] = 1; }; },
         "Failed to download block (1)", 0},
        {"status error", [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "DNLOAD") d.status = DFU_STATUS_errWRITE; }; },
         "Invalid Status (Device is unable to write memory.)", DfuUnexpectedState(3)},
        {"getstatus fails", [](FakeDevice& d) { d.stall["GETSTATUS"] = 1; }, "failed to Getstatus for block (0)", 0},
        {"unexpected state", [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "DNLOAD") d.state = DFU_STATE_dfuIDLE; }; },
         std::string("expect (DNBUSY or DNLOAD_IDLE) but got (") + DfuStateText(DFU_STATE_dfuIDLE) + ").",
         DfuUnexpectedState(DFU_STATE_dfuIDLE)},
        {"zero-length stalls", [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "GETSTATUS" && d.received.size() == 300) d.stall["DNLOAD"] = 1; }; },
         "Failed to download a zero-length packet", 0},
        {"not present", [](FakeDevice& d) { d.present = false; }, "Device not present", DFU_RESULT_NOT_PRESENT},
        {"leaves between open and GETSTATE", [](FakeDevice& d) { d.leavesOnOpen = true; }, "Device not present",
         DFU_RESULT_NOT_PRESENT},
        {"leaves during the blocks", [](FakeDevice& d) { d.onRequest = [&d](const Request& r) { if (r.op == "GETSTATUS") d.present = false; }; },
         "Failed to download block (1)", DFU_RESULT_NOT_PRESENT},
    };
    int n = 0;
    // The 300-byte image is one 256-byte block and one of 44, then the empty one; the zero-length
    // case stalls the DNLOAD sent once all 300 bytes are in.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice d;
        d.path = "\\\\?\\fail#" + std::to_string(++n);
        d.name = "NAME";
        d.dfu.DfuFunctionalDescriptor.wTransferSize = 256;
        PlugListed(d);
        // The fault goes into the fake driver's own entry, not into the local copy that was
        // plugged.
        FakeDevice& dev = driver.Device(d.path);
        {
            // The fault is set under the driver's lock, as is its removal after the case.
            std::lock_guard<std::mutex> lock(driver.Lock());
            c.fault(dev);
        }
        // The trace is cleared so the last two lines checked belong to this case alone.
        panel.ClearTrace();
        const std::size_t prompts = panel.Prompts().size();
        EXPECT_FALSE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(300)).c_str()));
        EXPECT_EQ(panel.Prompts().size(), prompts) << "the trace line is the one message, no box";
        EXPECT_LE(driver.Log(d.path, "GETSTATE").size(), 1u) << "a device that left is not asked again";
        const auto trace = panel.Trace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[trace.size() - 2], "Device NAME: " + c.message);
        EXPECT_EQ(trace.back(), "Error in Download!");
        // A device that left ends with NOT_PRESENT even when the message names a block, as in the
        // last case.
        EXPECT_EQ(Record(0)->m_dwResult, c.result);
        ExpectIdleEngine();
        {
            std::lock_guard<std::mutex> lock(driver.Lock());
            dev.onRequest = nullptr;
        }
        // Taken away so that it does not stay listed into the next case.
        platform::DisableDeviceInterface(d.path);
    }
}

TEST_F(DfuDownload, RefusalsBeforeAnyWorker)
{
    FakeDevice run;
    run.dd.idProduct = 0x0308;  // a run-time face
    FakeDevice& r = PlugListed(run);
    EXPECT_FALSE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(10)).c_str()));
    EXPECT_TRUE(panel.Traced("Device " + r.name + " with PID 0x308 is not in DFU mode - Ignored!"));
    EXPECT_TRUE(driver.Log(r.path).size() <= 6u);  // only the table's queries (the serial number's included)

    // An empty path is refused with a box of its own.
    EXPECT_FALSE(download.StartDfuDownload(""));
    EXPECT_EQ(panel.Prompts().back().text, "Empty selected file - Abort");

    // A file that vanished: a clear message, nothing started.
    EXPECT_FALSE(download.StartDfuDownload((m_dir / "gone.dfu").string().c_str()));
    EXPECT_EQ(panel.Prompts().back().text, "File cannot be opened, please verify it exists and retry.");
    EXPECT_EQ(panel.Prompts().back().caption, "Error");
    // A file whose length does not fit the 32-bit image length (sparse: no disk space used).
    const auto huge = m_dir / "huge.dfu";
    std::ofstream(huge).put('x');
    std::error_code ec;
    // 2^32 + 16 bytes lie 16 past the 32-bit range; when the file system refuses the resize, the
    // check is skipped rather than failed.
    std::filesystem::resize_file(huge, (1ull << 32) + 16, ec);
    if (!ec) {
        EXPECT_FALSE(download.StartDfuDownload(huge.string().c_str()));
        EXPECT_EQ(panel.Prompts().back().text, "File " + huge.string() + " is too large to download - Abort");
    }
    ExpectIdleEngine();

    // Transfer size above 4096: asked; No ends the call.
    FakeDevice big;
    big.path = "\\\\?\\big";
    big.name = "BIG";
    big.dfu.DfuFunctionalDescriptor.wTransferSize = 8192;
    Plug(big);
    ASSERT_TRUE(table.RefreshDeviceList());
    // The new device's row is selected so that the call works on it.
    view.Select(RowOf(big.path));
    // No is queued as the answer to the transfer-size question.
    panel.QueueAnswer(IDNO);
    EXPECT_FALSE(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(10)).c_str()));
    EXPECT_EQ(panel.Prompts().back().text, "BIG: Transfer size (8192) in DFU Func Descriptor is bigger than (4096). Continue?");
    EXPECT_TRUE(driver.Log(big.path, "DNLOAD").empty());
    ExpectIdleEngine();
}

// A device whose download pauses at a block until the test lets it go on.
struct Gate {
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Gate()
    {
        CloseHandle(reached);
        CloseHandle(release);
    }
    std::atomic<int> arrived{0};
    int needed = 1;  // devices that must reach their block before `reached` is set
    // DNLOADs with that block number but no data pass through without being held.
    void Arm(FakeDevice& d, unsigned block)
    {
        d.onRequest = [this, block](const Request& r) {
            if (r.op == "DNLOAD" && r.value == block && r.length > 0) {
                // The device whose arrival makes the count reach needed sets the event, so reached
                // means every one of them is held.
                if (++arrived == needed) SetEvent(reached);
                WaitForSingleObject(release, INFINITE);  // a cancellation point of the worker
            }
        };
    }
};

TEST_F(DfuDownload, SharedImageIsOneBufferForAllDevicesAndASecondStartIsRefused)
{
    Gate gate;
    // reached waits until all three workers hold at block 1.
    gate.needed = 3;
    for (int i = 0; i < 3; ++i) {
        FakeDevice d;
        d.path = "\\\\?\\multi#" + std::to_string(i);
        d.name = "M" + std::to_string(i);
        gate.Arm(Plug(d), 1);
    }
    ASSERT_TRUE(table.RefreshDeviceList());
    const std::string file = WriteDfuFile("f.dfu", Pattern(3000));
    std::atomic<int> result{-1};
    HANDLE t = StartAsync(file, result);
    ASSERT_EQ(WaitReal(gate.reached), WAIT_OBJECT_0);
    {
        platform::CsLock lock(state.lock);
        // One image for the three devices, seen while all of them are held mid-download.
        EXPECT_EQ(ctx.images.Count(), 1u);
        EXPECT_EQ(Record(0)->m_pImage, Record(2)->m_pImage);
    }
    // The first device is busy: a second call stops there.
    EXPECT_FALSE(download.StartDfuDownload(file.c_str()));
    EXPECT_EQ(panel.Prompts().back().text, "An upgrade is already in progress for device M0 - Abort");
    // Releasing the gate lets the three workers finish their blocks.
    SetEvent(gate.release);
    ASSERT_EQ(WaitReal(t), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(result, 1);
    // The workers are waited on as well before their received bytes are read.
    ctx.workers.WaitAll();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(driver.Device("\\\\?\\multi#" + std::to_string(i)).received, Pattern(3000));
    ExpectIdleEngine();
}

TEST_F(DfuDownload, UnplugWhileBusyKeepsTheRecordUntilTheWorkerEnds)
{
    Gate gate;
    FakeDevice& dev = PlugListed();
    // The download is held at block 2.
    gate.Arm(dev, 2);
    DEVICEINFO* rec = Record(0);
    std::atomic<int> result{-1};
    HANDLE t = StartAsync(WriteDfuFile("f.dfu", Pattern(2000)), result);
    ASSERT_EQ(WaitReal(gate.reached), WAIT_OBJECT_0);

    // Presence is dropped in the driver before the table is told of the removal.
    driver.SetPresent(dev.path, false);
    CString lower(dev.path);
    // The removal is handed the path in lower case.
    table.OnDeviceRemoval(lower.MakeLower());
    // The record is only marked, since its worker still runs.
    EXPECT_EQ(rec->m_bRemovePending, 1);
    EXPECT_EQ(view.RowCount(), 1);  // only the bar went
    EXPECT_FALSE(view.HasBar(rec));
    EXPECT_EQ(view.Disposed(), 0);

    SetEvent(gate.release);
    ASSERT_EQ(WaitReal(t), WAIT_OBJECT_0);
    CloseHandle(t);
    // The held worker fails once released, and only then are the row and combo entry removed and
    // the record disposed.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(panel.Traced("Error in Download!"));
    EXPECT_EQ(view.RowCount(), 0);
    EXPECT_TRUE(view.Combo().empty());
    EXPECT_EQ(view.Disposed(), 1);
    ExpectIdleEngine();
}

TEST_F(DfuDownload, CancelEndsTheWorkerAtOnceAndUndoesItsBookkeeping)
{
    Gate gate;
    FakeDevice& dev = PlugListed();
    gate.Arm(dev, 1);
    DEVICEINFO* rec = Record(0);
    std::atomic<int> result{-1};
    HANDLE t = StartAsync(WriteDfuFile("f.dfu", Pattern(2000)), result);
    ASSERT_EQ(WaitReal(gate.reached), WAIT_OBJECT_0);
    {
        platform::CsLock lock(state.lock);  // the starter counts the worker under the lock
        ASSERT_EQ(state.m_nDownloadsRunning, 1u);
    }

    // The cancel comes from the test thread while the worker is held inside the block-1 request.
    ctx.CancelDeviceOperation(*rec);
    EXPECT_EQ(rec->m_hWorker, nullptr);
    EXPECT_EQ(rec->m_bDownloading, 0);
    // Cancelling clears the worker handle, the download flag and the result at once, before the
    // thread has been waited on.
    EXPECT_EQ(rec->m_dwResult, 0u);
    ASSERT_EQ(WaitReal(t), WAIT_OBJECT_0);
    CloseHandle(t);
    ctx.workers.JoinAll();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(panel.Traced("Error in Download!"));  // the cancelled worker reports nothing
    // Two DNLOADs: block 0 and the held block 1, which was logged before it was held.
    EXPECT_EQ(driver.Log(dev.path, "DNLOAD").size(), 2u);  // and sends nothing more
    ExpectIdleEngine();
}

// The call's answer and the loop's count follow every device it started: a failure is not hidden
// behind a later device that went well or was skipped.
TEST_F(DfuDownload, SuccessOnlyWhenEveryStartedDeviceSucceeded)
{
    // Per case: whether the first device stalls its first status read, whether the last one is on
    // its run-time face, and the call's expected answer.
    struct Case {
        const char* name;
        bool firstFails;
        bool lastSkipped;  // the last chosen device is on its run-time face
        bool ok;
    } cases[] = {
        {"first fails, last skipped", true, true, false},
        {"first fails, last succeeds", true, false, false},
        {"first succeeds, last skipped", false, true, true},
        {"both succeed", false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice first;
        first.path = "\\\\?\\every#" + std::to_string(++n) + "a";
        // One stalled GETSTATUS fails the first device right after its first 256-byte block.
        if (c.firstFails) first.stall["GETSTATUS"] = 1;
        FakeDevice last;
        last.path = "\\\\?\\every#" + std::to_string(n) + "b";
        // PID 0x308 makes the call skip this device, as in RefusalsBeforeAnyWorker.
        if (c.lastSkipped) last.dd.idProduct = 0x0308;
        Plug(first);
        Plug(last);
        ASSERT_TRUE(table.RefreshDeviceList());
        if (c.lastSkipped) {
            // A stale success from an earlier download must not speak for it.
            platform::CsLock lock(state.lock);
            Record(RowOf(last.path))->m_dwResult = DFU_RESULT_OK;
        }
        // Hook counts are taken before the call, so exactly one of good and bad must move for this
        // call.
        const int good = hooks.good_, bad = hooks.bad;
        EXPECT_EQ(download.StartDfuDownload(WriteDfuFile("f.dfu", Pattern(300)).c_str()), c.ok);
        EXPECT_EQ(hooks.good_ - good, c.ok ? 1 : 0);
        EXPECT_EQ(hooks.bad - bad, c.ok ? 0 : 1);
        // The call has waited for every worker it started: the failing one stopped after its
        // first block of 256 bytes.
        EXPECT_EQ(driver.Device(first.path).received.size(), c.firstFails ? 256u : 300u);
        ExpectIdleEngine();
        platform::DisableDeviceInterface(first.path);
        platform::DisableDeviceInterface(last.path);
    }
}

// A download cancelled at any block: the worker may be between a status read and the copy of its
// next block when the cancel comes, so the image stays until the worker has ended (run under
// AddressSanitizer, a copy from a freed image is a fault of its own).
TEST_F(DfuDownload, CancelAtEveryBlockKeepsTheImageUntilTheWorkerEnds)
{
    // 150 blocks of 64 bytes, with one cancel at each block in turn.
    constexpr DWORD kBlock = 64;
    constexpr unsigned kBlocks = 150;  // past 100, most blocks move no progress bar
    FakeDevice d;
    d.dfu.DfuFunctionalDescriptor.wTransferSize = kBlock;
    // A bMaxPacketSize0 of 8 leaves the 64-byte transfer size as the block size.
    d.dd.bMaxPacketSize0 = 8;
    FakeDevice& dev = PlugListed(d);
    DEVICEINFO* rec = Record(0);
    const std::string file = WriteDfuFile("f.dfu", Pattern(kBlocks * kBlock));
    for (unsigned block = 0; block < kBlocks; ++block) {
        SCOPED_TRACE(block);
        // The worker is held inside the status read after the block, where no cancellation point
        // can end it, until the cancel is done.
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, cancelled = false;
        {
            std::lock_guard<std::mutex> lock(driver.Lock());
            dev.onRequest = [&, block](const Request& r) {
                // Held only at the status read after this pass's block: for block 0 once 64 bytes
                // are in, for block 149 once 9600 are.
                if (r.op != "GETSTATUS" || driver.Device(dev.path).received.size() != (block + 1) * kBlock) return;
                std::unique_lock<std::mutex> hold(m);
                inside = true;
                cv.notify_all();
                cv.wait(hold, [&] { return cancelled; });
            };
        }
        std::atomic<int> result{-1};
        HANDLE t = StartAsync(file, result);
        {
            std::unique_lock<std::mutex> hold(m);
            // Waits up to 20 s for the worker to be inside the held read.
            ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(20), [&] { return inside; }));
        }
        ctx.CancelDeviceOperation(*rec);
        {
            platform::CsLock lock(state.lock);
            // Checked after the cancel while the worker is still held.
            EXPECT_EQ(ctx.images.Count(), 1u) << "the image went while its worker still ran";
        }
        {
            std::lock_guard<std::mutex> hold(m);
            // Set under the mutex before the notify, so the held read cannot miss it.
            cancelled = true;
        }
        cv.notify_all();
        ASSERT_EQ(WaitReal(t), WAIT_OBJECT_0);
        CloseHandle(t);
        ctx.workers.JoinAll();
        EXPECT_EQ(result, 0);
        // The cancelled worker leaves no error line.
        EXPECT_FALSE(panel.Traced("Error in Download!"));
        {
            // The fake is put back to dfuIDLE with nothing received, so the next pass starts from
            // the same device state.
            std::lock_guard<std::mutex> lock(driver.Lock());
            dev.onRequest = nullptr;
            dev.state = DFU_STATE_dfuIDLE;
            dev.received.clear();
        }
        ExpectIdleEngine();
    }
}

// A chosen printer unplugged while the missing-suffix question waits for the user: its record is
// still safe to read, it gets a line of its own, and the other chosen printer gets the file.
TEST_F(DfuDownload, ChosenDeviceGoneDuringTheQuestionGetsItsOwnLine)
{
    FakeDevice a;
    a.path = "\\\\?\\gone#a";
    a.name = "GONE";
    FakeDevice b;
    b.path = "\\\\?\\gone#b";
    b.name = "STAYS";
    Plug(a);
    Plug(b);
    ASSERT_TRUE(table.RefreshDeviceList());
    // The removal is made from inside the question, after the chosen devices were taken and before
    // any block is sent.
    panel.onPrompt = [&](const std::string& text) {
        if (text != "No DFU Suffix Detected. Continue?") return;
        driver.SetPresent(a.path, false);
        platform::DisableDeviceInterface(a.path);
        CString lower(a.path.c_str());
        table.OnDeviceRemoval(lower.MakeLower());
    };
    EXPECT_TRUE(download.StartDfuDownload(WriteFile("raw.bin", Pattern(100)).c_str()));
    panel.onPrompt = nullptr;
    // The departed printer gets this line instead of an error, and the call still succeeds for the
    // other.
    EXPECT_TRUE(panel.Traced("Device GONE is no longer connected - Ignored!"));
    EXPECT_TRUE(driver.Log(a.path, "DNLOAD").empty());
    EXPECT_EQ(driver.Device(b.path).received, Pattern(100));
    // Only the remaining printer's row is left.
    EXPECT_EQ(view.RowCount(), 1);
    ExpectIdleEngine();
}

}  // namespace
}  // namespace dfutest
