/*
 * Tests the platform's Win32 device-I/O layer: CreateFileA, DeviceIoControl, ReadFile, WriteFile,
 * CancelIo and CloseHandle are routed to a DeviceProvider that the test registers, and the SetupDi
 * enumeration and WM_DEVICECHANGE broadcasts are driven by EnableDeviceInterface and
 * DisableDeviceInterface. FakeProvider opens only "\\.\fake0" and hands out FakeFile objects that
 * all share one FakeState. Reads wait in that state's queue until a test calls Feed, or until a
 * cancel completes them with ERROR_OPERATION_ABORTED. The DeviceIo fixture registers the provider
 * for each test and checks that OpenHandleCount is back at its starting value afterwards, so every
 * handle a test opens must also be closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/win/devio/devio.h"
#include "platform/win/windows.h"

namespace {

using platform::DeviceFile;

// The only control code FakeFile answers with success; kFail makes it return ERROR_GEN_FAILURE and
// any other code gets ERROR_INVALID_FUNCTION.
constexpr DWORD kEcho = 0x100;
constexpr DWORD kFail = 0x104;
// The two classes differ only in their first field, so filtering on kClassA must leave out every
// kClassB record.
constexpr GUID kClassA{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kClassB{0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// The fake device: reads wait until the test feeds data; writes are recorded.
struct FakeState {
    // A read the device has accepted but not completed; buffer points into the caller's memory and
    // is written only when Feed completes the read.
    struct PendingRead {
        BYTE* buffer;
        DWORD length;
        DeviceFile::Completion done;
    };
    // Guards reads, written and both counters; tests read closes and ioctls without the lock, and
    // only after the calls that change them have returned.
    std::mutex mutex;
    std::deque<PendingRead> reads;
    std::vector<BYTE> written;
    int closes = 0;
    int ioctls = 0;

    std::size_t PendingReads()
    {
        std::lock_guard lock(mutex);
        return reads.size();
    }
    // Completes the oldest pending read with at most its length of data and returns false if no
    // read is waiting; feeding {1, 2, 3} into an 8-byte read copies 3 bytes and reports 3.
    bool Feed(const std::vector<BYTE>& data)
    {
        std::unique_lock lock(mutex);
        if (reads.empty()) return false;
        auto r = std::move(reads.front());
        reads.pop_front();
        // The lock is dropped before done runs, so a completion that calls back into Read or
        // PendingReads does not block on the non-recursive mutex this thread still holds.
        lock.unlock();
        DWORD n = std::min<DWORD>(r.length, static_cast<DWORD>(data.size()));
        std::memcpy(r.buffer, data.data(), n);
        r.done(ERROR_SUCCESS, n);
        return true;
    }
    void CancelAll()
    {
        // The queue is swapped out under the lock and completed outside it, for the same reason as
        // in Feed; any read queued by a completion goes into the new queue and is not cancelled.
        std::deque<PendingRead> cancelled;
        {
            std::lock_guard lock(mutex);
            cancelled.swap(reads);
        }
        for (auto& r : cancelled) r.done(ERROR_OPERATION_ABORTED, 0);
    }
};

class FakeFile : public DeviceFile {
public:
    explicit FakeFile(FakeState& s) : m_s(s) {}
    // Every call is counted, failing ones included, before the code is checked; the count tells a
    // test whether a call reached the device at all.
    DWORD Ioctl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD& returned) override
    {
        {
            std::lock_guard lock(m_s.mutex);
            ++m_s.ioctls;
        }
        if (code == kFail) return ERROR_GEN_FAILURE;
        if (code != kEcho) return ERROR_INVALID_FUNCTION;
        // Echo copies the shorter of input and output: 6 bytes in with a 4-byte output gives
        // returned 4 and "abcd".
        returned = std::min(inLength, outLength);
        std::memcpy(out, in, returned);
        return ERROR_SUCCESS;
    }
    // Read never completes by itself; the request stays in FakeState until Feed or CancelAll takes
    // it.
    void Read(void* buffer, DWORD length, Completion done) override
    {
        std::lock_guard lock(m_s.mutex);
        m_s.reads.push_back({static_cast<BYTE*>(buffer), length, std::move(done)});
    }
    // Writes are recorded and completed at once, inside the call.
    void Write(const void* buffer, DWORD length, Completion done) override
    {
        {
            std::lock_guard lock(m_s.mutex);
            auto* b = static_cast<const BYTE*>(buffer);
            m_s.written.insert(m_s.written.end(), b, b + length);
        }
        done(ERROR_SUCCESS, length);
    }
    // Aborts every pending read in the shared state, not only the reads of this file.
    void CancelPending() override { m_s.CancelAll(); }
    // Close only counts; it leaves pending reads to CancelPending.
    void Close() override
    {
        std::lock_guard lock(m_s.mutex);
        ++m_s.closes;
    }

private:
    FakeState& m_s;
};

class FakeProvider : public platform::DeviceProvider {
public:
    // Access and creation flags are ignored; only the path chooses between success,
    // ERROR_ACCESS_DENIED and ERROR_FILE_NOT_FOUND.
    DWORD Open(const std::string& path, DWORD, DWORD, std::unique_ptr<DeviceFile>& file) override
    {
        if (path == "\\\\.\\locked0") return ERROR_ACCESS_DENIED;
        if (path != "\\\\.\\fake0") return ERROR_FILE_NOT_FOUND;
        file = std::make_unique<FakeFile>(state);
        return ERROR_SUCCESS;
    }
    FakeState state;
};

class DeviceIo : public ::testing::Test {
protected:
    // The count is taken before the provider is registered, so the check in TearDown catches any
    // handle a test leaves open.
    void SetUp() override
    {
        m_handlesBefore = platform::OpenHandleCount();
        platform::RegisterDeviceProvider(&provider);
    }
    void TearDown() override
    {
        platform::UnregisterDeviceProvider(&provider);
        EXPECT_EQ(platform::OpenHandleCount(), m_handlesBefore);
    }
    // With flags 0 the handle is synchronous and reads block; FILE_FLAG_OVERLAPPED makes reads
    // return ERROR_IO_PENDING instead.
    HANDLE Open(DWORD flags = 0)
    {
        return CreateFileA("\\\\.\\fake0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }
    FakeProvider provider;

private:
    std::size_t m_handlesBefore = 0;
};

TEST_F(DeviceIo, OpenControlAndCloseReportErrorsAsWin32Does)
{
    // Clears the last error so that a value left over from earlier cannot satisfy the checks
    // below.
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA("\\\\.\\locked0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char in[] = "abcdef";
    char out[4] = {};
    // Starts at a nonzero value so the checks show that the layer wrote it: 4 after the echo, 0
    // after the failing call.
    DWORD returned = 99;
    ASSERT_TRUE(DeviceIoControl(h, kEcho, in, 6, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(std::string(out, 4), "abcd");

    EXPECT_FALSE(DeviceIoControl(h, kFail, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(returned, 0u);

    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(provider.state.closes, 1);
    // The closed handle is rejected before it reaches the device, which is why ioctls is still 2.
    EXPECT_FALSE(DeviceIoControl(h, kEcho, in, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(provider.state.ioctls, 2);
}

TEST_F(DeviceIo, OverlappedReadPendsUntilTheDeviceCompletesIt)
{
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);  // set: the read must reset it
    OVERLAPPED ov{};
    ov.hEvent = event;
    BYTE buffer[8] = {};
    DWORD n = 77;
    // The device holds the read, so the call returns FALSE with ERROR_IO_PENDING and resets the
    // event.
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // With bWait FALSE an unfinished read reports ERROR_IO_INCOMPLETE instead of waiting.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // Feeds from another thread while this one blocks in GetOverlappedResult with bWait TRUE; an
    // exit code of 1 would mean Feed found no pending read.
    HANDLE feeder = platform::StartThread([&] { return provider.state.Feed({1, 2, 3}) ? DWORD{0} : DWORD{1}; });
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    WaitForSingleObject(feeder, INFINITE);

    // A write the device finishes at once still sets the event and reports its bytes directly.
    ResetEvent(event);
    const BYTE data[] = {9, 8};
    ASSERT_TRUE(WriteFile(h, data, 2, &n, &ov));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(provider.state.written, (std::vector<BYTE>{9, 8}));

    // Without an OVERLAPPED an overlapped handle cannot read.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(feeder);
    CloseHandle(event);
    CloseHandle(h);
}

TEST_F(DeviceIo, CancelIoAndClosingTheLastHandleAbortPendingReads)
{
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    OVERLAPPED ov{};
    ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    BYTE buffer[4];
    DWORD n = 0;
    // CancelIo aborts the pending read, but the handle stays open, so the device sees no close.
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &ov));
    ASSERT_TRUE(CancelIo(h));
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(provider.state.closes, 0);

    // A second read on the same OVERLAPPED; closing the last handle must abort it, set its event
    // and leave ERROR_OPERATION_ABORTED in Internal.
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &ov));
    EXPECT_EQ(provider.state.PendingReads(), 1u);
    CloseHandle(h);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(provider.state.PendingReads(), 0u);
    EXPECT_EQ(provider.state.closes, 1);
    CloseHandle(ov.hEvent);
}

TEST_F(DeviceIo, PlainReadBlocksAndACancelledReaderAbortsItsRead)
{
    HANDLE h = Open();
    BYTE got[4] = {};
    DWORD n = 0;
    // On the synchronous handle ReadFile blocks; the thread returns 0 on success or the last error
    // on failure.
    HANDLE reader = platform::StartThread([&] { return ReadFile(h, got, sizeof got, &n, nullptr) ? DWORD{0} : GetLastError(); });
    while (provider.state.PendingReads() == 0) Sleep(1);
    EXPECT_EQ(WaitForSingleObject(reader, 0), WAIT_TIMEOUT);
    provider.state.Feed({5, 6});
    ASSERT_EQ(WaitForSingleObject(reader, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(reader, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(n, 2u);
    CloseHandle(reader);

    // A worker cancelled while blocked in a read leaves with its read cancelled, not left behind.
    reader = platform::StartThread([&] {
        BYTE local[4];
        DWORD m = 0;
        ReadFile(h, local, sizeof local, &m, nullptr);
        return DWORD{0};
    });
    while (provider.state.PendingReads() == 0) Sleep(1);
    // The thread ends with exit code 42 instead of the lambda's 0, and its read is removed from
    // the queue instead of being left pending.
    platform::CancelThread(reader, 42);
    ASSERT_EQ(WaitForSingleObject(reader, 10000), WAIT_OBJECT_0);
    GetExitCodeThread(reader, &code);
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(provider.state.PendingReads(), 0u);
    CloseHandle(reader);
    CloseHandle(h);
}

TEST_F(DeviceIo, ControlCallIsACancellationPoint)
{
    HANDLE h = Open();
    std::atomic<bool> go{false};
    HANDLE worker = platform::StartThread([&] {
        go.wait(false);  // no platform wait here: the control call must be what notices the cancel
        DWORD r;
        char b = 0;
        DeviceIoControl(h, kEcho, &b, 1, &b, 1, &r, nullptr);
        return DWORD{0};
    });
    // The cancel is requested before the worker is released, so it is already pending when the
    // worker calls DeviceIoControl; ioctls staying 0 shows the call left before it reached the
    // device.
    platform::CancelThread(worker, 7);
    go = true;
    go.notify_one();
    ASSERT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(provider.state.ioctls, 0);
    CloseHandle(worker);
    CloseHandle(h);
}

// Builds one interface record with a NUL-terminated description and a 4-byte address of {3, 0, 0,
// 0}; any other property, such as SPDRP_DRIVER, is absent.
platform::DeviceInterfaceRecord Record(const GUID& g, const std::string& path, const std::string& desc)
{
    platform::DeviceInterfaceRecord r;
    r.classGuid = g;
    r.path = path;
    r.properties[SPDRP_DEVICEDESC] = std::vector<BYTE>(desc.begin(), desc.end());
    r.properties[SPDRP_DEVICEDESC].push_back(0);
    r.properties[SPDRP_ADDRESS] = {3, 0, 0, 0};
    return r;
}

// Walks the two-call size protocol: a null buffer yields the required size with
// ERROR_INSUFFICIENT_BUFFER, one byte short fails the same way, and the exact size succeeds and
// fills devInfo.
std::string DetailPath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, SP_DEVINFO_DATA* devInfo)
{
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Storage made of max_align_t keeps the struct cast aligned; the added element covers the part
    // of required left over by the division.
    std::vector<std::max_align_t> storage(required / sizeof(std::max_align_t) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    // cbSize must be the fixed size of the struct, not the size of the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, devInfo));
    return detail->DevicePath;
}

TEST(DeviceInterfaces, SetupDiListsASnapshotOfOneClassWithPathsAndProperties)
{
    std::size_t handles = platform::OpenHandleCount();
    ASSERT_TRUE(platform::EnableDeviceInterface(Record(kClassA, "\\\\?\\a#1", "First")));
    ASSERT_TRUE(platform::EnableDeviceInterface(Record(kClassB, "\\\\?\\b#1", "Other")));
    ASSERT_TRUE(platform::EnableDeviceInterface(Record(kClassA, "\\\\?\\a#2", "Second")));
    // A path that is already enabled is rejected even when the description is different.
    EXPECT_FALSE(platform::EnableDeviceInterface(Record(kClassA, "\\\\?\\a#2", "Again")));

    HDEVINFO set = SetupDiGetClassDevsA(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(platform::DisableDeviceInterface("\\\\?\\a#1"));  // the set keeps what it saw

    std::vector<std::string> paths, descriptions;
    SP_DEVICE_INTERFACE_DATA iface{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    DWORD i = 0;
    // Enumerates by index until the call fails, which must end with ERROR_NO_MORE_ITEMS; a#1 is
    // still listed because the set was taken before it was disabled.
    for (; SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, i, &iface); ++i) {
        EXPECT_EQ(iface.InterfaceClassGuid, kClassA);
        SP_DEVINFO_DATA dev{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
        paths.push_back(DetailPath(set, iface, &dev));

        DWORD type = 0, required = 0;
        // The size query fails with ERROR_INSUFFICIENT_BUFFER and sets required, including the
        // terminating NUL.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_DEVICEDESC, &type, nullptr, 0, &required));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> value(required);
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_DEVICEDESC, &type, value.data(), required, nullptr));
        EXPECT_EQ(type, REG_SZ);
        descriptions.push_back(reinterpret_cast<const char*>(value.data()));

        BYTE address[4];
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_ADDRESS, &type, address, 4, &required));
        EXPECT_EQ(address[0], 3);
        // The record has no SPDRP_DRIVER property, so the query fails with ERROR_INVALID_DATA.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_DRIVER, nullptr, address, 4, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(paths, (std::vector<std::string>{"\\\\?\\a#1", "\\\\?\\a#2"}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"First", "Second"}));
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // A fresh set no longer contains a#1, so index 0 is a#2 and index 1 fails.
    set = SetupDiGetClassDevsA(&kClassA, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 0, &iface));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClassA, 1, &iface));
    SetupDiDestroyDeviceInfoList(set);

    // Every class: the devices walk with SetupDiEnumDeviceInfo.
    set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    SP_DEVINFO_DATA dev{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    DWORD count = 0;
    while (SetupDiEnumDeviceInfo(set, count, &dev)) ++count;
    // Across all classes the devices left are a#2 and b#1.
    EXPECT_EQ(count, 2u);
    SetupDiDestroyDeviceInfoList(set);

    platform::DisableDeviceInterface("\\\\?\\a#2");
    platform::DisableDeviceInterface("\\\\?\\b#1");
    // Disabling a path that is no longer enabled fails.
    EXPECT_FALSE(platform::DisableDeviceInterface("\\\\?\\b#1"));
    // Every set has been destroyed, so no handle remains from them.
    EXPECT_EQ(platform::OpenHandleCount(), handles);
}

// One WM_DEVICECHANGE as it was delivered: the wParam event, the device type, the interface path,
// and how many kClassA interfaces were present at the moment of the call.
struct Seen {
    WPARAM event;
    DWORD type;
    std::string name;
    std::size_t listedDuringCall;
};

// Registers w for interface notifications of class g only, delivered as window messages.
HDEVNOTIFY Register(HWND w, const GUID& g)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = g;
    return RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

TEST(DeviceInterfaces, ArrivalAndRemovalReachTheRegisteredWindowOnItsOwnThread)
{
    std::vector<Seen> seen;
    // The handler lists interfaces while the broadcast is in progress: no lock may be held by the sender.
    HWND w = platform::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m != WM_DEVICECHANGE) return 0;
        auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lp);
        seen.push_back({wp, r->dbcc_devicetype, r->dbcc_name, platform::PresentDeviceInterfaces(kClassA).size()});
        return TRUE;
    });
    HDEVNOTIFY n = Register(w, kClassA);
    ASSERT_NE(n, nullptr);

    // A window whose thread has ended (destroyed meanwhile) must not hold up the broadcast.
    HWND gone = nullptr;
    HDEVNOTIFY goneReg = nullptr;
    // The thread creates and registers a window and then exits, leaving a registration whose
    // window thread is gone.
    HANDLE t = platform::StartThread([&] {
        gone = platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        goneReg = Register(gone, kClassA);
        return DWORD{0};
    });
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);

    // The thread id of this message loop, so the changer can end it with WM_QUIT.
    DWORD me = GetCurrentThreadId();
    // The kClassB changes are filtered out; only the kClassA arrival and removal should reach w
    // through this thread's message loop.
    HANDLE changer = platform::StartThread([&] {
        platform::EnableDeviceInterface(Record(kClassB, "\\\\?\\b#9", "not ours"));
        platform::EnableDeviceInterface(Record(kClassA, "\\\\?\\a#9", "ours"));
        platform::DisableDeviceInterface("\\\\?\\a#9");
        platform::DisableDeviceInterface("\\\\?\\b#9");
        PostThreadMessage(me, WM_QUIT, 0, 0);
        return DWORD{0};
    });
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    WaitForSingleObject(changer, INFINITE);
    CloseHandle(changer);

    // Exactly two messages arrive; a count of 1 during the arrival and 0 during the removal shows
    // the interface list had already changed before each broadcast went out.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, DBT_DEVICEARRIVAL);
    EXPECT_EQ(seen[0].type, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(seen[0].name, "\\\\?\\a#9");
    EXPECT_EQ(seen[0].listedDuringCall, 1u);
    EXPECT_EQ(seen[1].event, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(seen[1].listedDuringCall, 0u);

    EXPECT_TRUE(UnregisterDeviceNotification(n));
    EXPECT_TRUE(UnregisterDeviceNotification(goneReg));
    // A registration that has already been removed cannot be unregistered a second time.
    EXPECT_FALSE(UnregisterDeviceNotification(n));
    // The count stays at 2 once the registration is gone.
    platform::EnableDeviceInterface(Record(kClassA, "\\\\?\\a#10", "after"));
    platform::DisableDeviceInterface("\\\\?\\a#10");
    EXPECT_EQ(seen.size(), 2u);
    DestroyWindow(w);
}

}  // namespace
