// A recorded session played back on the USB host: the printer answers what it recorded, moves to
// its next device when the recording says it left, and a host that asks anything else gets one
// line naming the request and stalls from then on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "platform/win/sha256.h"
#include "sim/replay/replay_session.h"

namespace {

using namespace platform::usb;

// What the host hears: the devices present now, and every arrival.
class Bus : public UsbHotplugListener {
public:
    // Keeps the device for Only and its location for Arrivals, so a device that has since left
    // still shows in the arrival list, in arrival order.
    void DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& d) override
    {
        std::lock_guard lock(m_lock);
        m_present.push_back(d);
        m_arrivals.push_back(d->Location());
    }
    // std::erase matches by shared_ptr identity; only m_present shrinks, so Arrivals still names a
    // device after it has left.
    void DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& d) override
    {
        std::lock_guard lock(m_lock);
        std::erase(m_present, d);
    }
    // WaitIdle first, so arrivals and departures the host has queued are seen; returns null for
    // zero devices and also for two or more, so a caller never picks one of several by chance.
    std::shared_ptr<UsbDeviceBackend> Only()
    {
        UsbHost::Instance().WaitIdle();
        std::lock_guard lock(m_lock);
        return m_present.size() == 1 ? m_present.front() : nullptr;
    }
    // Returns a copy made under the lock, so the caller reads it without holding m_lock while
    // hotplug callbacks keep coming.
    std::vector<std::string> Arrivals()
    {
        UsbHost::Instance().WaitIdle();
        std::lock_guard lock(m_lock);
        return m_arrivals;
    }

private:
    // Guards both vectors: the listener callbacks and the test's reads can run on different
    // threads.
    std::mutex m_lock;
    std::vector<std::shared_ptr<UsbDeviceBackend>> m_present;
    std::vector<std::string> m_arrivals;
};

// Standard setup packets as bmRequestType, bRequest, wValue, wIndex, wLength: GET_DESCRIPTOR for
// the 18-byte device descriptor, then the DFU class requests GETSTATUS (6 bytes back) and GETSTATE
// (1 byte back).
const USB_DEFAULT_PIPE_SETUP_PACKET kDeviceDescriptor{0x80, 6, 0x0100, 0, 18};
const USB_DEFAULT_PIPE_SETUP_PACKET kGetStatus{0xA1, 3, 0, 0, 6};
const USB_DEFAULT_PIPE_SETUP_PACKET kGetState{0xA1, 5, 0, 0, 1};
// kBlock is recorded in full and kBigBlock only by digest; their sizes, 4 and 5, become the
// wLength of the two download requests.
const std::vector<std::uint8_t> kBlock{1, 2, 3, 4};
const std::vector<std::uint8_t> kBigBlock{9, 8, 7, 6, 5};

class ReplayTest : public ::testing::Test {
protected:
    // Every test's hotplug events land in m_bus from the first Plug on.
    void SetUp() override { UsbHost::Instance().SetListener(&m_bus); }
    // Unplugs a session still running, then waits so its departure callbacks reach m_bus before
    // the listener is removed; the time scale is reset because one test changes it.
    void TearDown() override
    {
        if (m_session)
            m_session->Unplug();
        UsbHost::Instance().WaitIdle();
        UsbHost::Instance().SetListener(nullptr);
        platform::SetTimeScale(1);
    }

    // Numbers events from 1 in recording order; these are the numbers a divergence line names. The
    // returned reference points into the vector, so finish with it before the next Add, whose
    // push_back may reallocate.
    RecordedEvent& Add(RecordedKind kind, unsigned device)
    {
        RecordedEvent e;
        e.kind = kind;
        e.number = m_recording.events.size() + 1;
        e.device = device;
        m_recording.events.push_back(e);
        return m_recording.events.back();
    }
    // transferred is the count of bytes the printer returned; an empty 'in' stands for a request
    // with no data stage back.
    RecordedEvent& Control(unsigned device, USB_DEFAULT_PIPE_SETUP_PACKET setup, std::vector<std::uint8_t> in = {})
    {
        auto& e = Add(RecordedKind::Control, device);
        e.setup = setup;
        e.transferred = static_cast<std::uint32_t>(in.size());
        e.in = std::move(in);
        return e;
    }
    // wLength is the block size, e.g. 5 for kBigBlock. Kept data lets a mismatch name the first
    // differing byte; otherwise only the SHA-256 hex digest is stored and a mismatch can only be
    // reported against it. transferred is set again because Control set it to zero.
    RecordedEvent& Download(unsigned device, const std::vector<std::uint8_t>& data, bool kept)
    {
        auto& e = Control(device, {0x21, 1, 0, 0, static_cast<USHORT>(data.size())});
        e.out.length = static_cast<std::uint32_t>(data.size());
        e.out.kept = kept;
        if (kept)
            e.out.bytes = data;
        else
            e.out.sha256 = platform::Sha256Hex(data.data(), data.size());
        e.transferred = e.out.length;
        return e;
    }
    // Every arrival here is printer 1; location is what the device's Location() later reports.
    void Arrive(unsigned device, const char* location)
    {
        auto& e = Add(RecordedKind::Arrived, device);
        e.printer = 1;
        e.location = location;
    }
    // A printer in DFU mode takes two blocks and resets into its run-time face, which stays.
    void RecordDownload()
    {
        // Event numbers: 1 arrival, 2 descriptor, 3 and 4 the blocks, 5 GETSTATUS, 6 reset, 7
        // left, 8 second arrival, 9 its descriptor, 10 end. The divergence lines in the tests
        // count the same way.
        Arrive(1, "Port_#0001.Hub_#0001");
        Control(1, kDeviceDescriptor, std::vector<std::uint8_t>(18, 0x11));
        Download(1, kBlock, true);
        Download(1, kBigBlock, false);
        Control(1, kGetStatus, {0, 0, 0, 0, 5, 0});
        Add(RecordedKind::ResetPort, 1);
        // After the reset the first device leaves and a second comes at another hub, so the replay
        // must swap devices between the reset and request 9.
        Add(RecordedKind::Left, 1);
        Arrive(2, "Port_#0001.Hub_#0002");
        Control(2, kDeviceDescriptor, std::vector<std::uint8_t>(18, 0x22));
        // End closes device 2's part; a request it did not record becomes a beyond-the-end
        // divergence.
        Add(RecordedKind::End, 2);
    }
    void Play(bool timing = false)
    {
        // "session.json" is only the name printed in divergence lines; timing defaults off, so
        // recorded delays are ignored.
        m_session = sim::ReplaySession::FromRecording(m_recording, "session.json", timing);
        m_session->Plug();
    }
    static USBD_STATUS Ask(UsbDeviceBackend& d, USB_DEFAULT_PIPE_SETUP_PACKET setup, std::vector<std::uint8_t> data = {})
    {
        // Resizing to wLength pads or cuts the OUT data and gives IN requests a zeroed buffer; the
        // byte count in n is dropped.
        data.resize(setup.wLength);
        ULONG n = 0;
        return d.ControlTransfer(setup, data.data(), n);
    }
    // The host's side of the recorded download, with 'change' applied at step 'at' (0: none).
    std::vector<USBD_STATUS> Host(int at, const std::function<USBD_STATUS(UsbDeviceBackend&)>& change = {})
    {
        std::vector<USBD_STATUS> s;
        auto d = m_bus.Only();
        // Empty when not exactly one device is present, so callers that check for five results
        // fail rather than crash.
        if (!d)
            return s;
        // Step i+1 replays recorded request i+2: at=4 replaces GETSTATUS, which is request 5, and
        // at=5 replaces the reset, request 6.
        const std::function<USBD_STATUS(UsbDeviceBackend&)> steps[] = {
            [](auto& d) { return Ask(d, kDeviceDescriptor); },
            [](auto& d) { return Ask(d, {0x21, 1, 0, 0, 4}, kBlock); },
            [](auto& d) { return Ask(d, {0x21, 1, 0, 0, 5}, kBigBlock); },
            [](auto& d) { return Ask(d, kGetStatus); },
            [](auto& d) { return d.ResetPort(); },
        };
        // All five steps run even after a change, so the caller sees every later step stall.
        for (int i = 0; i < 5; ++i)
            s.push_back(i + 1 == at ? change(*d) : steps[i](*d));
        return s;
    }

    // Waits (generously) for an answer; a replay that never gives it is pulled out, which ends
    // the request, so the test fails instead of hanging.
    template <typename T>
    bool Within(std::future<T>& answer)
    {
        if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
            return true;
        // Unplugging ends the blocked request, so wait() returns and the test can report the
        // failure.
        m_session->Unplug();
        answer.wait();
        return false;
    }

    Bus m_bus;
    UsbRecording m_recording;
    std::shared_ptr<sim::ReplaySession> m_session;
};

TEST_F(ReplayTest, AnswersWhatWasRecordedAndBringsTheNextDeviceWhenTheFirstLeft)
{
    RecordDownload();
    Play();
    auto first = m_bus.Only();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Location(), "Port_#0001.Hub_#0001");
    // The reset at step 5 is what lets the replay move on to the Left and the second arrival.
    EXPECT_EQ(Host(0), std::vector<USBD_STATUS>(5, USBD_STATUS_SUCCESS));
    const auto arrivals = m_bus.Arrivals();
    // Two arrivals although only one device is present now: the first one's stays after it left.
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[1], "Port_#0001.Hub_#0002");
    auto second = m_bus.Only();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // The device that left answers nothing more; the next one answers its own part.
    EXPECT_EQ(Ask(*first, kDeviceDescriptor), USBD_STATUS_DEVICE_GONE);
    // Not finished: device 2's recorded descriptor, request 9, has not been asked yet.
    EXPECT_FALSE(m_session->Finished());
    std::vector<std::uint8_t> descriptor(18);
    ULONG n = 0;
    EXPECT_EQ(second->ControlTransfer(kDeviceDescriptor, descriptor.data(), n), USBD_STATUS_SUCCESS);
    EXPECT_EQ(descriptor, std::vector<std::uint8_t>(18, 0x22));
    EXPECT_EQ(n, 18u);
    // Finished once request 9 is answered; the End event needs no request of its own.
    EXPECT_TRUE(m_session->Finished());
    EXPECT_EQ(m_session->Divergence(), "");
}

TEST_F(ReplayTest, AHostThatAsksOtherwiseGetsOneLineAndStallsFromThenOn)
{
    // 'line' is a prefix of the expected divergence; in the digest case it stops at "SHA-256 "
    // because the digest comes next.
    const struct {
        const char* what;
        int at;
        std::function<USBD_STATUS(UsbDeviceBackend&)> change;
        std::string line;
    } cases[] = {
        {"another request", 4, [](auto& d) { return Ask(d, kGetState); },
         "replay: request 5 of session.json differs: recorded control a1 03 0000 0000 0006, came control a1 05 0000 0000 "
         "0001; the printer stalls from now on"},
        {"other kept data", 2, [](auto& d) { return Ask(d, {0x21, 1, 0, 0, 4}, {1, 2, 3, 5}); },
         "replay: request 3 of session.json differs: recorded control 21 01 0000 0000 0004 with its 4 bytes, came the "
         "same request with other data (first difference at byte 3); the printer stalls from now on"},
        {"other data where only the digest was kept", 3, [](auto& d) { return Ask(d, {0x21, 1, 0, 0, 5}, {9, 8, 7, 6, 0}); },
         "replay: request 4 of session.json differs: recorded control 21 01 0000 0000 0005 with data of SHA-256 "},
        {"a request of another kind", 5, [](auto& d) { return d.CyclePort(); },
         "replay: request 6 of session.json differs: recorded reset port, came cycle port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh recording per case, so Add numbers from 1 again and each case's request numbers
        // match RecordDownload.
        m_recording = {};
        RecordDownload();
        Play();
        const auto s = Host(c.at, c.change);
        ASSERT_EQ(s.size(), 5u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(s[i], i + 1 < c.at ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID) << "step " << i + 1;
        // rfind at position 0 succeeds only when the divergence starts with c.line.
        EXPECT_EQ(m_session->Divergence().rfind(c.line, 0), 0u) << m_session->Divergence();
        EXPECT_FALSE(m_session->Finished());
        // Unplug and wait before the next case, so its Play finds no device left over and Host's
        // Only sees just the new one.
        m_session->Unplug();
        UsbHost::Instance().WaitIdle();
    }
}

TEST_F(ReplayTest, ARequestBeyondTheEndIsADivergenceToo)
{
    RecordDownload();
    Play();
    // Runs the whole recorded download, so only device 2 and its request 9 are left.
    Host(0);
    auto second = m_bus.Only();
    ASSERT_TRUE(second);
    EXPECT_EQ(Ask(*second, kDeviceDescriptor), USBD_STATUS_SUCCESS);
    // Device 2 recorded only its descriptor, so GETSTATUS comes after everything it has, and it
    // stalls.
    EXPECT_EQ(Ask(*second, kGetStatus), USBD_STATUS_STALL_PID);
    EXPECT_EQ(m_session->Divergence(),
              "replay: request beyond the end of session.json (device 2 answered all recorded after request 9): "
              "recorded nothing more, came control a1 03 0000 0000 0006; the printer stalls from now on");
    // Even a request that matches the recording now stalls: the divergence is final.
    EXPECT_EQ(Ask(*second, kDeviceDescriptor), USBD_STATUS_STALL_PID);
}

TEST_F(ReplayTest, AReadIsAnsweredOnlyAfterTheRequestsRecordedBeforeItAndACancelledOneWaitsForTheAbort)
{
    Arrive(1, "Port_#0003.Hub_#0001");
    auto& report = Add(RecordedKind::Bulk, 1);
    report.endpoint = 0x81;
    report.length = 8;
    report.in = {7, 7};
    report.transferred = 2;
    report.after = 1;  // came once the vendor request below had been answered
    Control(1, {0x40, 9, 0, 0, 0});
    auto& cancelled = Add(RecordedKind::Bulk, 1);
    cancelled.endpoint = 0x81;
    cancelled.length = 8;
    cancelled.status = USBD_STATUS_CANCELED;
    cancelled.after = 1;
    Add(RecordedKind::End, 1);
    Play();
    auto d = m_bus.Only();
    ASSERT_TRUE(d);
    // Captures the shared_ptr by value, so the device outlives the lambda's thread even if the bus
    // drops it.
    const auto read = [d] {
        std::uint8_t buffer[8] = {};
        ULONG n = 0;
        const USBD_STATUS s = d->BulkOrInterruptTransfer(0x81, buffer, 8, n);
        return std::make_pair(s, n);
    };
    auto first = std::async(std::launch::async, read);
    // The read stays blocked because the vendor request recorded before its answer has not come
    // yet.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Answering the vendor request releases the first read with its two recorded bytes.
    EXPECT_EQ(Ask(*d, {0x40, 9, 0, 0, 0}), USBD_STATUS_SUCCESS);
    ASSERT_TRUE(Within(first));
    EXPECT_EQ(first.get(), std::make_pair(USBD_STATUS_SUCCESS, ULONG{2}));

    // The second read matches the cancelled one: it has no answer and must wait for the host to
    // end it.
    auto second = std::async(std::launch::async, read);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The abort is what completes the blocked read, with the recorded cancelled status.
    d->AbortEndpoint(0x81);
    ASSERT_TRUE(Within(second));
    EXPECT_EQ(second.get().first, USBD_STATUS_CANCELED);
    // Finished: both reads and the request between them are matched, and the End needs nothing
    // more.
    EXPECT_TRUE(m_session->Finished());
}

// The printer answered the report a block caused before the block's own answer came back: the
// replay must not hand the host that report before the host has sent the block.
TEST_F(ReplayTest, AReportRecordedBeforeItsBlocksAnswerWaitsForTheBlockToBeSent)
{
    Arrive(1, "Port_#0006.Hub_#0001");
    auto& report = Add(RecordedKind::Bulk, 1);
    report.endpoint = 0x81;
    report.length = 8;
    report.in = {4, 0};
    report.transferred = 2;
    // afterOut ties the report to an OUT transfer, not to a control request, so a control request
    // alone would not release it.
    report.afterOut = 1;
    auto& block = Add(RecordedKind::Bulk, 1);
    block.endpoint = 0x03;
    block.length = 4;
    block.out.length = 4;
    block.out.kept = true;
    block.out.bytes = kBlock;
    block.transferred = 4;
    block.afterOut = 1;
    Add(RecordedKind::End, 1);
    Play();
    auto d = m_bus.Only();
    ASSERT_TRUE(d);
    auto read = std::async(std::launch::async, [d] {
        std::uint8_t buffer[8] = {};
        ULONG n = 0;
        return d->BulkOrInterruptTransfer(0x81, buffer, 8, n);
    });
    // Blocked because the block it answers has not been sent yet.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    std::vector<std::uint8_t> data = kBlock;
    ULONG n = 0;
    // The OUT block carries the recorded bytes, so it matches and releases the waiting read.
    EXPECT_EQ(d->BulkOrInterruptTransfer(0x03, data.data(), 4, n), USBD_STATUS_SUCCESS);
    ASSERT_TRUE(Within(read));
    EXPECT_EQ(read.get(), USBD_STATUS_SUCCESS);
    EXPECT_TRUE(m_session->Finished());
}

TEST_F(ReplayTest, StatusPollsMayComeMoreOrLessOftenThanRecordedButNothingElse)
{
    // The poll is a vendor IN request of 32 bytes; the command is a vendor OUT request with 8 data
    // bytes.
    const USB_DEFAULT_PIPE_SETUP_PACKET poll{0xC1, 1, 0x00FF, 0, 32}, command{0x41, 2, 0, 1, 8};
    Arrive(1, "Port_#0005.Hub_#0001");
    Control(1, poll, std::vector<std::uint8_t>(32, 1));
    Control(1, command).out.bytes.assign(8, 0x5A);
    // Control returned a reference into the events, so the length is set through back(), the same
    // event.
    m_recording.events.back().out.length = 8;
    Control(1, poll, std::vector<std::uint8_t>(32, 2));
    Control(1, poll, std::vector<std::uint8_t>(32, 3));
    Control(1, kGetState, {2});
    Add(RecordedKind::Left, 1);
    Play();
    auto d = m_bus.Only();
    ASSERT_TRUE(d);
    const auto pollAnswer = [&] {
        std::vector<std::uint8_t> reply(32);
        ULONG n = 0;
        EXPECT_EQ(d->ControlTransfer(poll, reply.data(), n), USBD_STATUS_SUCCESS);
        return reply[0];
    };
    // Two polls before the command where one was recorded, one after it where two were: each
    // answered as the printer answered a poll; the command and the request after still must match.
    EXPECT_EQ(pollAnswer(), 1);
    // The extra poll gets the same answer as the poll recorded before the command.
    EXPECT_EQ(pollAnswer(), 1);
    EXPECT_EQ(Ask(*d, command, std::vector<std::uint8_t>(8, 0x5A)), USBD_STATUS_SUCCESS);
    // One poll after the command gets the first answer recorded there, 2; the recorded 3 is never
    // given.
    EXPECT_EQ(pollAnswer(), 2);
    EXPECT_EQ(Ask(*d, kGetState), USBD_STATUS_SUCCESS);
    EXPECT_EQ(m_session->Divergence(), "");
    // With its last request answered the device left, though a recorded poll was never asked.
    EXPECT_EQ(Ask(*d, kGetState), USBD_STATUS_DEVICE_GONE);
    EXPECT_TRUE(m_session->Finished());

    // Other vendor data is no poll: it diverges.
    m_session->Unplug();
    UsbHost::Instance().WaitIdle();
    Play();
    d = m_bus.Only();
    ASSERT_TRUE(d);
    // Only the data differs, 0x5B instead of 0x5A, so the command is checked in full and not let
    // through as a poll.
    EXPECT_EQ(Ask(*d, command, std::vector<std::uint8_t>(8, 0x5B)), USBD_STATUS_STALL_PID);
    EXPECT_NE(m_session->Divergence().find("differs: recorded control 41 02 0000 0001 0008 with its 8 bytes"),
              std::string::npos)
        << m_session->Divergence();
}

// The host's poll timer may fall behind the recording's (a loaded machine): a report recorded
// after a command and two polls waits for the command, not for polls the host never sends.
TEST_F(ReplayTest, AReportWaitsForTheCommandsBeforeItNotForTheRecordedPolls)
{
    // wLength 0: a vendor command with no data stage.
    const USB_DEFAULT_PIPE_SETUP_PACKET poll{0xC1, 1, 0x00FF, 0, 32}, command{0x41, 2, 0, 1, 0};
    Arrive(1, "Port_#0007.Hub_#0001");
    Control(1, command);
    Control(1, poll, std::vector<std::uint8_t>(32, 1));
    Control(1, poll, std::vector<std::uint8_t>(32, 2));
    auto& report = Add(RecordedKind::Bulk, 1);
    report.endpoint = 0x81;
    report.length = 8;
    report.in = {5};
    report.transferred = 1;
    // Though after counts three recorded requests, the command and two polls, the test expects the
    // command alone to release the report.
    report.after = 3;
    Add(RecordedKind::End, 1);
    Play();
    auto d = m_bus.Only();
    ASSERT_TRUE(d);
    auto read = std::async(std::launch::async, [d] {
        std::uint8_t buffer[8] = {};
        ULONG n = 0;
        return d->BulkOrInterruptTransfer(0x81, buffer, 8, n);
    });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "before the command";
    EXPECT_EQ(Ask(*d, command), USBD_STATUS_SUCCESS);
    ASSERT_TRUE(Within(read));
    EXPECT_EQ(read.get(), USBD_STATUS_SUCCESS);
    // No divergence, though the two recorded polls never came.
    EXPECT_EQ(m_session->Divergence(), "");
}

TEST_F(ReplayTest, WithTimingEachAnswerWaitsItsRecordedDelayOnTheScaledClock)
{
    // A time scale of 10 turns the recorded 2 s into 200 ms of real time.
    platform::SetTimeScale(10);
    const struct {
        bool timing;
        std::uint64_t delayUs;
    } cases[] = {{true, 2'000'000}, {false, 3'600'000'000}};  // 2 s: 200 ms at this scale; an hour
    for (const auto& c : cases) {
        m_recording = {};
        Arrive(1, "Port_#0004.Hub_#0001");
        // The delay belongs to this request's answer; End follows, so the request is the session's
        // last.
        Control(1, kGetStatus, {0, 0, 0, 0, 2, 0}).delayUs = c.delayUs;
        Add(RecordedKind::End, 1);
        Play(c.timing);
        auto d = m_bus.Only();
        ASSERT_TRUE(d);
        const auto start = std::chrono::steady_clock::now();
        // Asked on another thread so Within can pull the session out if the answer never comes.
        auto answer = std::async(std::launch::async, [d] { return Ask(*d, kGetStatus); });
        // Without timing=1 even an hour recorded is answered at once.
        ASSERT_TRUE(Within(answer));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer.get(), USBD_STATUS_SUCCESS);
        if (c.timing) {
            // Only a lower bound is checked, since a busy machine can always answer later.
            EXPECT_GE(took, std::chrono::milliseconds(200));
        }
        // Each case gets its own session, so the first must be gone before the second Play.
        m_session->Unplug();
        UsbHost::Instance().WaitIdle();
    }
}

}  // namespace
