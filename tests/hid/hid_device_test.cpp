/*
 * Exercises the HID layer: the report descriptor parser alone, then CHIDDevice, CBrantor and
 * CHIDLoopbackDevice against a simulated device that the SimDeviceTest fixture attaches, and
 * CThreadEx's stop path. Most fixture tests call Attach, open the device at the fixture's path for
 * its message window, act on it, and check what the simulator logged (Written, Features, pending
 * reads) or what the window received. The copy tests count open handles to show that copies share
 * one handle, which closes only when the last owner lets go. The reader tests start ReadReports,
 * feed or fail input through the simulator, and end with CancelReadReports.
 */
#include <gtest/gtest.h>

#include "hid/brantor.h"
#include "hid/loopback_device.h"
#include "hid_fixture.h"
#include "platform/win/windows.h"

namespace {

using hidtest::SimDeviceTest;

// Report size 8 bits, so counts 7 and 15 are bytes; each kind's length is its longest report plus
// the ID byte, 15 + 1 = 16 in and 3 + 1 = 4 out, since ID 2 is still in effect for the nested
// output report.
TEST(ReportDescriptor, SizesTheLongestReportOfEachKindWithItsIdByte)
{
    // Two input reports with IDs (7 and 15 data bytes), one output report of 3 bytes, no feature.
    const std::vector<BYTE> d{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,        // consumer page, usage 1
                              0x85, 0x01, 0x75, 0x08, 0x95, 0x07, 0x81, 0x02,  // ID 1: 7 bytes in
                              0x85, 0x02, 0x95, 0x0F, 0x81, 0x02,              // ID 2: 15 bytes in
                              0xA1, 0x02, 0x95, 0x03, 0x91, 0x02, 0xC0,        // nested: 3 bytes out
                              0xC0};
    auto s = platform::hid::ParseReportDescriptor(d);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.usagePage, 0x0C);
    EXPECT_EQ(s.usage, 1);
    EXPECT_EQ(s.inputLength, 16);
    EXPECT_EQ(s.outputLength, 4);
    EXPECT_EQ(s.featureLength, 0);
    EXPECT_EQ(s.collections, 2);
    EXPECT_FALSE(platform::hid::ParseReportDescriptor({0x05, 0x0C, 0xA1, 0x01}).valid);  // collection left open
    EXPECT_FALSE(platform::hid::ParseReportDescriptor({0x95}).valid);                    // item cut short
}

TEST(ReportDescriptor, AReportLongerThanALengthHoldsMakesTheDescriptorUnusable)
{
    struct Case {
        std::vector<BYTE> sizeAndCount;  // global items before one feature main item
        bool valid;
        USHORT featureLength;
    };
    // Counts are little-endian: 0x97 F1 FF 07 00 is 524273 one-bit fields against the 65534 * 8 =
    // 524272 bits of the largest case, and size 16 times count 0x10000000 is 2^32 bits.
    const Case cases[] = {
        {{0x75, 0x08, 0x96, 0xFE, 0xFF}, true, 0xFFFF},                 // 65534 bytes and the ID byte: the most
        {{0x75, 0x08, 0x96, 0xFF, 0xFF}, false, 0},                     // 65535 bytes: the length was cut to 0
        {{0x75, 0x01, 0x97, 0xF1, 0xFF, 0x07, 0x00}, false, 0},         // one bit more than the most
        {{0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x01}, false, 0},         // 2^32 - 1 bits came back as 1 byte
        {{0x75, 0x10, 0x97, 0x00, 0x00, 0x00, 0x10}, false, 0},         // 2^32 bits wrapped to none
    };
    for (const auto& c : cases) {
        // Vendor usage page 0xFF00, usage 1 and an open application collection; each case's global
        // items follow, then one feature main item and the end of the collection.
        std::vector<BYTE> d{0x06, 0x00, 0xFF, 0x0A, 0x01, 0x00, 0xA1, 0x01};
        for (BYTE b : c.sizeAndCount) d.push_back(b);
        for (BYTE b : {0xB1, 0x02, 0xC0}) d.push_back(b);
        const auto s = platform::hid::ParseReportDescriptor(d);
        SCOPED_TRACE(testing::PrintToString(c.sizeAndCount));
        EXPECT_EQ(s.valid, c.valid);
        EXPECT_EQ(s.featureLength, c.featureLength);
    }
}

// Every identity field is set to a distinct value so that each getter is checked against a field
// of its own.
TEST_F(SimDeviceTest, DeviceFoundThroughSetupApiReportsItsIdentityCapsAndStrings)
{
    sim::SimHidConfig c;
    c.vendorId = 0x0ABC;
    c.productId = 0x0123;
    c.version = 0x0207;
    c.usagePage = 0xFF01;
    c.usage = 0x0002;
    c.inputLength = 9;
    c.outputLength = 17;
    c.featureLength = 33;
    c.manufacturer = "M\xE9ka";  // a Windows-1252 character survives the 16-bit round trip
    // Even when the product string request fails, the getter returns an empty string rather than
    // null.
    c.product = std::nullopt;     // the device fails the product string request
    c.properties.description = "Sim HID";
    c.properties.address = 0x0305;
    c.properties.driverKey = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0042";
    Attach(c);
    auto device = hidtest::OpenDevice<CHIDDevice>(path, window);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetVendorID(), 0x0ABC);
    EXPECT_EQ(device->GetProductID(), 0x0123);
    EXPECT_EQ(device->GetVersion(), 0x0207);
    EXPECT_EQ(device->GetTopLevelUsagePage(), 0xFF01);
    EXPECT_EQ(device->GetTopLevelUsage(), 0x0002);
    EXPECT_EQ(device->GetInputReportMaxSize(), 9);
    EXPECT_EQ(device->GetOutputReportMaxSize(), 17);
    EXPECT_EQ(device->GetFeatureReportMaxSize(), 33);
    EXPECT_STREQ(device->GetManufacturerString(), "M\xE9ka");
    ASSERT_NE(device->GetProductString(), nullptr);
    EXPECT_STREQ(device->GetProductString(), "");
    EXPECT_STREQ(device->GetSerialNumberString(), "0001");
    EXPECT_STREQ(device->GetDeviceDesc(), "Sim HID");
    EXPECT_STREQ(device->GetDeviceClass(), "HIDClass");
    EXPECT_EQ(device->GetDevicePath(), path);
    // Only the low byte of the configured address is reported: 0x0305 gives 0x05.
    EXPECT_EQ(device->GetDeviceAddress(), 0x05);
    EXPECT_EQ(*device->GetInterfaceGUID(), CHIDDevice::HidInterfaceGuid);
    EXPECT_EQ(*device->GetClassGUID(), CHIDDevice::HidClassGuid);

    // The driver key finds the same device again among all present devices.
    char key[] = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0042";
    char other[] = "no such key";
    EXPECT_EQ(device->SetDeviceInfo(key), 1);
    EXPECT_STREQ(device->GetDeviceDesc(), "Sim HID");
    EXPECT_EQ(device->SetDeviceInfo(other), 0);
}

TEST_F(SimDeviceTest, ObjectsWithoutSetupDataHaveNoAddressAndEmptyTexts)
{
    Attach();
    // A device object built from a bare handle has no setup data, so the address is 0 and the
    // description and path are empty.
    HANDLE h = CGenericDevice::Open(path.c_str());
    CHIDDevice byHandle(h, nullptr, nullptr, window, TRUE);
    EXPECT_EQ(byHandle.GetDeviceAddress(), 0);
    EXPECT_STREQ(byHandle.GetDeviceDesc(), "");
    EXPECT_STREQ(byHandle.GetDevicePath(), "");
    // 0x1234 is the vendor id the fixture's default Attach gives the simulated device.
    EXPECT_EQ(byHandle.GetVendorID(), 0x1234);  // the HID view needs only the handle

    CHIDLoopbackDevice none(window);
    EXPECT_EQ(none.GetDeviceAddress(), 0);
    EXPECT_EQ(none.GetHandle(), nullptr);
}

// Two copies, one made by construction and one by assignment, must share one handle: it has to
// stay usable through each of them until the last owner releases it.
TEST_F(SimDeviceTest, CopiesShareTextsAndTheHandleWhichClosesOnceAfterTheLast)
{
    Attach();
    std::size_t before = platform::OpenHandleCount();
    auto original = hidtest::OpenDevice<CBrantor>(path, window);
    ASSERT_TRUE(original);
    auto copy = std::make_unique<CBrantor>(*original);
    // Starts empty so that the assignment replaces nothing but an unopened object.
    CBrantor assigned(nullptr, nullptr, nullptr, nullptr, FALSE);
    assigned = *copy;
    EXPECT_EQ(copy->GetProductString(), original->GetProductString());  // shared, not duplicated
    EXPECT_EQ(copy->GetHandle(), original->GetHandle());
    HANDLE shared = original->GetHandle();

    original.reset();
    EXPECT_STREQ(copy->GetDevicePath(), path.c_str());
    EXPECT_TRUE(copy->Ack(0, 1, 2));  // the handle is still open for the copies
    copy.reset();
    EXPECT_TRUE(assigned.EnableDevice(0));
    // The two writes are Ack from the copy and EnableDevice(0) from 'assigned', both output
    // reports, on the handle 'original' opened.
    EXPECT_EQ(sim->Written().size(), 2u);
    // Assigning an empty object drops the last reference to the shared handle, which is then
    // closed.
    assigned = CBrantor(nullptr, nullptr, nullptr, nullptr, FALSE);  // the last owner lets go
    HIDD_ATTRIBUTES a{sizeof a, 0, 0, 0};
    EXPECT_FALSE(HidD_GetAttributes(shared, &a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(platform::OpenHandleCount(), before + 3);  // just the reader's events of 'assigned'
}

// A row for the command test: 'feature' chooses whether the report must show up in the simulator's
// feature log or its write log, and 'bytes' gives the leading bytes of the 64-byte report.
struct Command {
    const char* name;
    std::function<BOOL(CBrantor&)> send;
    bool feature;
    std::vector<BYTE> bytes;
};

// Byte order in the table: Ack puts its third argument before its second, CalculateCRC sends the
// value little-endian (0x12345678 as 78 56 34 12), and a first argument of 1 routes the report as
// a feature.
TEST_F(SimDeviceTest, CommandsGoOutAsWholeReportsOutputOrFeature)
{
    Attach();
    auto device = hidtest::OpenDevice<CBrantor>(path, window);
    ASSERT_TRUE(device);
    const Command commands[] = {
        {"Ack(0, 5, 9)", [](CBrantor& d) { return d.Ack(0, 5, 9); }, false, {0x01, 0x09, 0x05}},
        {"CalculateCRC(1, v)", [](CBrantor& d) { return d.CalculateCRC(1, 0x12345678); }, true, {0x08, 0x78, 0x56, 0x34, 0x12}},
        {"CalculateCRC(0, v)", [](CBrantor& d) { return d.CalculateCRC(0, 0xA1B2C3D4); }, false, {0x08, 0xD4, 0xC3, 0xB2, 0xA1}},
        {"EnableDevice(1)", [](CBrantor& d) { return d.EnableDevice(1); }, true, {0x02, 0x00}},
        {"DisableDevice(0)", [](CBrantor& d) { return d.DisableDevice(0); }, false, {0x03, 0x00}},
        {"SelfTest(2, 7)", [](CBrantor& d) { return d.SelfTest(2, 7); }, false, {0x04, 0x07}},  // only 1 means feature
        {"RequestGATReport(1)", [](CBrantor& d) { return d.RequestGATReport(1); }, true, {0x05, 0x00}},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        std::size_t writes = sim->Written().size(), features = sim->Features().size();
        ASSERT_TRUE(c.send(*device));
        // The log is copied, so the size check compares against the count taken before the call.
        auto sent = c.feature ? sim->Features() : sim->Written();
        ASSERT_EQ(sent.size(), (c.feature ? features : writes) + 1);
        ASSERT_EQ(sent.back().size(), 64u);
        std::vector<BYTE> expected = c.bytes;
        expected.resize(64, 0);
        EXPECT_EQ(sent.back(), expected);
    }
    // FailNext fails only the next operation of that kind, so each Ack returns FALSE once, on the
    // write path for 0 and on the feature path for 1.
    sim->FailNext(sim::SimHidOp::Write, ERROR_GEN_FAILURE);
    EXPECT_FALSE(device->Ack(0, 1, 1));
    sim->FailNext(sim::SimHidOp::SetFeature, ERROR_GEN_FAILURE);
    EXPECT_FALSE(device->Ack(1, 1, 1));
}

// Report 0x08 is not taken by CBrantor and reaches the window raw, 0x06 arrives parsed, and after
// the injected read failure the reader keeps going and delivers 0x11.
TEST_F(SimDeviceTest, ReaderPassesTakenReportsParsedAndOthersRaw)
{
    Attach();
    auto device = hidtest::OpenDevice<CBrantor>(path, window);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ReadReports());
    EXPECT_FALSE(device->ReadReports());  // a second start while running is refused

    sim->SendInput({0x08, 0xAA, 0xBB});
    sim->SendInput({0x06, 0x03});
    sim->FailNext(sim::SimHidOp::Read, ERROR_GEN_FAILURE);  // a failed read is started again
    sim->SendInput({0x11, 0x22});
    ASSERT_TRUE(hidtest::PumpUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received[0].message, WM_HID_REPORT_RECEIVED);
    EXPECT_EQ(received[0].report, (std::vector<BYTE>{0x08, 0xAA, 0xBB}));
    // dataLength counts the bytes after the report ID: 3 bytes sent give 2.
    EXPECT_EQ(received[0].dataLength, 2u);
    EXPECT_EQ(received[1].message, WM_BRANTOR_REPORT_PARSED);
    EXPECT_EQ(received[1].statusBits, 3);
    EXPECT_EQ(received[2].message, WM_HID_REPORT_RECEIVED);
    EXPECT_EQ(received[2].report[0], 0x11);
    device->CancelReadReports();
}

TEST_F(SimDeviceTest, StopEndsABlockedReaderAtOnceAndCancelsItsRead)
{
    Attach();
    auto device = hidtest::OpenDevice<CHIDDevice>(path, window);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ReadReports());
    // Waiting for a pending read ensures the reader is blocked inside the read when the cancel
    // comes.
    ASSERT_TRUE(sim->WaitForPendingRead(10000));
    DWORD start = GetTickCount();
    device->CancelReadReports();
    // The cancel must return well short of the 5000-tick give-up that CThreadEx applies to a
    // thread that ignores its stop.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(sim->PendingReads(), 0u);
    ASSERT_TRUE(device->ReadReports());  // and it can read again
    ASSERT_TRUE(sim->WaitForPendingRead(10000));
}

TEST_F(SimDeviceTest, AVanishedDeviceLeavesTheReaderWaitingToBeStopped)
{
    Attach();
    auto device = hidtest::OpenDevice<CHIDDevice>(path, window);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ReadReports());
    ASSERT_TRUE(sim->WaitForPendingRead(10000));
    // Detach removes the device while a read is still pending; writes then fail, and the reader
    // stops only when CancelReadReports is called.
    sim->Detach();
    EXPECT_FALSE(device->WriteReport(std::vector<BYTE>(64).data()));
    device->CancelReadReports();
    sim.reset();
}

// A thread that ignores its stop event: Stop gives up after 5 s and ends it, never leaving it running.
class Stubborn : public CThreadEx {
public:
    // Manual-reset and never signalled, so Run blocks for good unless the thread is ended from
    // outside.
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ~Stubborn() override
    {
        // Stop comes before CloseHandle, so the thread is ended before the handle it waits on is
        // closed.
        Stop();
        CloseHandle(never);
    }
    DWORD Run() override { return WaitForSingleObject(never, INFINITE); }
};

TEST(ThreadEx, StopEndsAThreadThatIgnoresItAfterFiveSeconds)
{
    // Scale 100 makes the five-second give-up pass quickly in real time; the bounds below are in
    // GetTickCount units.
    platform::SetTimeScale(100);
    {
        Stubborn t;
        // Started suspended, the thread still counts as running.
        ASSERT_TRUE(t.Start(CREATE_SUSPENDED));
        EXPECT_TRUE(t.IsRunning());
        DWORD start = GetTickCount();
        t.Stop();
        DWORD took = GetTickCount() - start;
        EXPECT_GE(took, 5000u);
        EXPECT_LT(took, 60000u);
        EXPECT_FALSE(t.IsRunning());  // ended and joined, not left behind
        EXPECT_TRUE(t.Start());       // a stopped thread object starts again
    }
    // The inner scope makes ~Stubborn stop the restarted thread, which again ignores its stop,
    // while the scale is still 100.
    platform::SetTimeScale(1);
}

// 'taken' is OnReportReceived's expected return, and the two status words are the record's
// expected values after the row.
struct Parse {
    const char* name;
    std::vector<BYTE> report;
    int taken;
    DWORD status, status2;
};

TEST_F(SimDeviceTest, BrantorParsesItsFourReportKindsAndSendsTheRecord)
{
    // A device with no handle suits this test: OnReportReceived is fed directly, and the record is
    // preset to 0xF0 and 0x100 so that set and cleared bits stand out.
    CBrantor device(nullptr, nullptr, nullptr, window, FALSE);
    BRANTOR_REPORT* record = device.GetParsedReport();
    record->dwStatus = 0xF0;
    record->dwStatus2 = 0x100;
    // Rows run in order on one record, so each expects the state the row before it left: 0xF0 |
    // 0x03 = 0xF3, clearing bits 0 and 1 gives 0xF0 back, and 0x100 | 1 = 0x101 then holds to the
    // end.
    const Parse rows[] = {
        {"0x06 with 0x03 sets bits 0 and 1", {0x06, 0x03}, 1, 0xF3, 0x100},
        {"0x06 with 0x04 clears both", {0x06, 0x04}, 1, 0xF0, 0x100},
        {"0x0A with 0x01 sets bit 0 of the second word", {0x0A, 0x01}, 1, 0xF0, 0x101},
        {"0x08 is not taken", {0x08, 0x03}, 0, 0xF0, 0x101},
        {"0x07 keeps two bytes and the data", {0x07, 0x11, 0x22, 0x33, 0x44}, 1, 0xF0, 0x101},
        {"0x09 keeps four bytes", {0x09, 1, 2, 3, 4, 5}, 1, 0xF0, 0x101},
    };
    int sent = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<BYTE> report = row.report;
        report.resize(64, 0);
        _HID_REPORT_INFO info{};
        info.pDevice = &device;
        info.dwDataLength = static_cast<DWORD>(row.report.size()) - 1;
        info.pReport = report.data();
        EXPECT_EQ(device.OnReportReceived(&info), row.taken);
        // bReportID follows every report, including 0x08, which is not taken.
        EXPECT_EQ(record->bReportID, row.report[0]);
        EXPECT_EQ(record->dwStatus, row.status);
        EXPECT_EQ(record->dwStatus2, row.status2);
        if (row.report[0] == 0x07) {
            EXPECT_EQ(record->bData1, 0x11);
            EXPECT_EQ(record->bData2, 0x22);
            // pData points into the caller's buffer just past the ID and the two kept bytes, not
            // at a copy.
            EXPECT_EQ(record->pData, report.data() + 3);
        }
        if (row.report[0] == 0x09) {
            EXPECT_EQ(std::vector<BYTE>(record->abValues, record->abValues + 4), (std::vector<BYTE>{1, 2, 3, 4}));
        }
        sent += row.taken;
        // The window gets the record for each taken report (sent to itself: handled at once).
        EXPECT_EQ(static_cast<int>(received.size()), sent);
    }
    for (const auto& r : received) EXPECT_EQ(r.message, WM_BRANTOR_REPORT_PARSED);
}

// The loopback device has fixed identity values and all three report lengths set to 64; with no
// reader running, a write succeeds but echoes nothing.
TEST_F(SimDeviceTest, LoopbackEchoesOnlyWhileReadingAndSynchronously)
{
    CHIDLoopbackDevice loop(window);
    EXPECT_EQ(loop.GetVendorID(), 312);
    EXPECT_EQ(loop.GetProductID(), 1863);
    EXPECT_EQ(loop.GetVersion(), 264);
    EXPECT_EQ(loop.GetInputReportMaxSize(), 64);
    EXPECT_EQ(loop.GetOutputReportMaxSize(), 64);
    EXPECT_EQ(loop.GetFeatureReportMaxSize(), 64);
    EXPECT_STREQ(loop.GetManufacturerString(), "Hollowbeck");
    EXPECT_STREQ(loop.GetProductString(), "HID Software Loopback Device");
    EXPECT_STREQ(loop.GetSerialNumberString(), "Version 1.8");
    EXPECT_EQ(loop.GetTopLevelUsagePage(), 0);

    BYTE report[64] = {0x42, 7};
    EXPECT_TRUE(loop.WriteReport(report));
    EXPECT_TRUE(received.empty());

    // The window lives on another thread: the echo is handled there before WriteReport returns.
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND remote = nullptr;
    DWORD ownerId = 0;
    DWORD length = 0;
    const BYTE* seen = nullptr;
    HANDLE owner = platform::StartThread([&] {
        remote = platform::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
            if (m == WM_HID_REPORT_RECEIVED) {
                auto* info = reinterpret_cast<_HID_REPORT_INFO*>(wp);
                length = info->dwDataLength;
                seen = info->pReport;
            }
            return 0;
        });
        ownerId = GetCurrentThreadId();
        SetEvent(ready);
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(remote);
        return DWORD{0};
    });
    WaitForSingleObject(ready, INFINITE);
    // With ReadReports running, both WriteReport and SetFeature echo: the window's handler sees 63
    // data bytes and a pointer to the caller's own buffer, before the call returns.
    CHIDLoopbackDevice remoteLoop(remote);
    ASSERT_TRUE(remoteLoop.ReadReports());
    EXPECT_TRUE(remoteLoop.WriteReport(report));
    EXPECT_EQ(length, 63u);
    EXPECT_EQ(seen, report);
    seen = nullptr;
    EXPECT_TRUE(remoteLoop.SetFeature(report));
    EXPECT_EQ(seen, report);
    // After CancelReadReports the echo stops, though the write still reports success.
    remoteLoop.CancelReadReports();
    seen = nullptr;
    EXPECT_TRUE(remoteLoop.WriteReport(report));
    EXPECT_EQ(seen, nullptr);

    // A copy of the loopback device has the same fixed strings.
    CHIDLoopbackDevice copy(remoteLoop);
    EXPECT_STREQ(copy.GetProductString(), "HID Software Loopback Device");
    // WM_QUIT ends the owner thread's message loop, after which it destroys the window and
    // returns, so the wait on its handle finishes.
    PostThreadMessage(ownerId, WM_QUIT, 0, 0);
    WaitForSingleObject(owner, INFINITE);
    CloseHandle(owner);
    CloseHandle(ready);
}

}  // namespace
