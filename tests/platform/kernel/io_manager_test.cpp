// User-mode calls through the I/O manager to a recording test driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/win/devio/devio.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"

namespace {

// What the driver saw and what it answers.
struct Recorder {
    // Every IRP major function the driver received, in order of arrival.
    std::vector<UCHAR> majors;
    ULONG code = 0, inLength = 0, outLength = 0;
    // Stays empty for METHOD_NEITHER, where the system buffer does not hold the caller's input.
    std::vector<UCHAR> systemInput;  // input as found in the system buffer
    // mdlAddress is the system address of the IRP's MDL, or null when there is none; type3Input
    // and userBuffer are kept raw for the METHOD_NEITHER checks.
    PVOID mdlAddress = nullptr, type3Input = nullptr, userBuffer = nullptr;
    // The status that IRP_MJ_CREATE completes with; setting it to a failure makes opens fail.
    NTSTATUS createStatus = STATUS_SUCCESS;
    NTSTATUS answer = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    UCHAR fill = 0;
    // When set, the request is completed from a detached thread after Dispatch has returned
    // STATUS_PENDING.
    bool pend = false;
    int controlCalls = 0;
};
// A global because the dispatch routine gets no test context; SetUp resets it before each test.
Recorder g_rec;

// Returns the status it completes with, so a dispatch path can complete and return in one step.
NTSTATUS Complete(PIRP irp, NTSTATUS s, ULONG_PTR info)
{
    irp->IoStatus.Status = s;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

// One routine serves all four major functions: create completes with createStatus, cleanup and
// close succeed, and device control records what it sees and fills the output.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    g_rec.majors.push_back(s->MajorFunction);
    if (s->MajorFunction == IRP_MJ_CREATE) return Complete(irp, g_rec.createStatus, 0);
    if (s->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, STATUS_SUCCESS, 0);
    g_rec.controlCalls++;
    auto& p = s->Parameters.DeviceIoControl;
    g_rec.code = p.IoControlCode;
    g_rec.inLength = p.InputBufferLength;
    g_rec.outLength = p.OutputBufferLength;
    auto* sys = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    DWORD method = METHOD_FROM_CTL_CODE(p.IoControlCode);
    // Both ends of the range become null for METHOD_NEITHER or a missing buffer, which records an
    // empty input.
    g_rec.systemInput.assign(sys && method != METHOD_NEITHER ? sys : nullptr,
                             sys && method != METHOD_NEITHER ? sys + p.InputBufferLength : nullptr);
    g_rec.mdlAddress = irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : nullptr;
    g_rec.type3Input = p.Type3InputBuffer;
    g_rec.userBuffer = irp->UserBuffer;
    // Write the whole output the way each method delivers it.
    void* out = method == METHOD_BUFFERED ? irp->AssociatedIrp.SystemBuffer
                : method == METHOD_NEITHER ? irp->UserBuffer
                                           : g_rec.mdlAddress;
    // Fills OutputBufferLength bytes at the method's output address and is skipped when that
    // address is null.
    if (out) std::memset(out, g_rec.fill, p.OutputBufferLength);
    if (g_rec.pend) {
        IoMarkIrpPending(irp);
        // IoMarkIrpPending must come before returning STATUS_PENDING; the thread reads answer and
        // information at the moment it completes.
        std::thread([irp] { Complete(irp, g_rec.answer, g_rec.information); }).detach();
        return STATUS_PENDING;
    }
    return Complete(irp, g_rec.answer, g_rec.information);
}

NTSTATUS Entry(PDRIVER_OBJECT d, PUNICODE_STRING)
{
    d->MajorFunction[IRP_MJ_CREATE] = Dispatch;
    d->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
    d->MajorFunction[IRP_MJ_CLEANUP] = Dispatch;
    d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    return STATUS_SUCCESS;
}

// Creates the device with an 8-byte extension and a symbolic link, then clears
// DO_DEVICE_INITIALIZING, as a driver does once its setup is finished.
PDEVICE_OBJECT MakeNamedDevice(PDRIVER_OBJECT driver, const char16_t* name, const char16_t* link)
{
    PDEVICE_OBJECT d = nullptr;
    UNICODE_STRING n, l;
    RtlInitUnicodeString(&n, name);
    RtlInitUnicodeString(&l, link);
    EXPECT_EQ(IoCreateDevice(driver, 8, &n, FILE_DEVICE_UNKNOWN, 0, FALSE, &d), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&l, &n), STATUS_SUCCESS);
    d->Flags &= ~DO_DEVICE_INITIALIZING;
    return d;
}

class IoManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The driver and its device are created once for the suite and shared by every test.
        s_driver = platform::kernel::CreateDriverObject(u"\\Driver\\iotest", Entry);
        s_device = MakeNamedDevice(s_driver, u"\\Device\\IoTest0", u"\\DosDevices\\iotest0");
    }
    void SetUp() override { g_rec = Recorder{}; }
    // The default path is upper case, while the link was created in lower case.
    HANDLE Open(const char* path = "\\\\.\\IOTEST0")
    {
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    static PDRIVER_OBJECT s_driver;
    static PDEVICE_OBJECT s_device;
};
PDRIVER_OBJECT IoManagerTest::s_driver;
PDEVICE_OBJECT IoManagerTest::s_device;

TEST_F(IoManagerTest, EachMethodDeliversBuffersAsItsContractSays)
{
    // information is what the driver reports and expectReturned is what the caller sees: buffered
    // output is clamped to the output length (100 becomes 8), while direct and neither pass the
    // value through (5, 3).
    struct Row {
        const char* name;
        DWORD method;
        DWORD outLength;
        ULONG_PTR information;
        DWORD expectReturned;
    } rows[] = {
        {"buffered", METHOD_BUFFERED, 8, 8, 8},
        {"buffered, driver claims more than the output", METHOD_BUFFERED, 8, 100, 8},
        {"in-direct", METHOD_IN_DIRECT, 8, 5, 5},
        {"out-direct", METHOD_OUT_DIRECT, 8, 8, 8},
        {"neither", METHOD_NEITHER, 8, 3, 3},
        {"buffered, no output", METHOD_BUFFERED, 0, 0, 0},
    };
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_rec.information = row.information;
        g_rec.fill = 0x5A;
        // Dispatch reads the transfer method back from the code with METHOD_FROM_CTL_CODE.
        DWORD code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, row.method, FILE_ANY_ACCESS);
        UCHAR in[3] = {1, 2, 3};
        UCHAR out[16];
        // Bytes 8 to 15 lie past every output length, so any 0x5A found there would mean a write
        // past the output.
        std::memset(out, 0xEE, sizeof out);
        DWORD returned = 12345;
        ASSERT_TRUE(DeviceIoControl(h, code, in, sizeof in, out, row.outLength, &returned, nullptr));
        EXPECT_EQ(returned, row.expectReturned);
        EXPECT_EQ(g_rec.code, code);
        EXPECT_EQ(g_rec.inLength, 3u);
        EXPECT_EQ(g_rec.outLength, row.outLength);
        if (row.method == METHOD_NEITHER) {
            // With METHOD_NEITHER the driver gets the caller's own pointers, and the output
            // pointer is null when the length is 0.
            EXPECT_EQ(g_rec.type3Input, in);
            EXPECT_EQ(g_rec.userBuffer, row.outLength ? out : nullptr);
        } else {
            EXPECT_EQ(g_rec.systemInput, std::vector<UCHAR>({1, 2, 3})) << "input arrives buffered";
        }
        if (row.method == METHOD_IN_DIRECT || row.method == METHOD_OUT_DIRECT) {
            // The MDL maps the caller's own output buffer, so the driver writes it in place.
            EXPECT_EQ(g_rec.mdlAddress, out);
        }
        // Buffered output reaches the caller only up to the returned count; direct and neither
        // write the caller's buffer in place, never past the output length.
        DWORD written = row.method == METHOD_BUFFERED ? row.expectReturned : row.outLength;
        // For the "in-direct" row information is 5, yet all 8 bytes read 0x5A because the driver
        // filled them in place; the "buffered, no output" row must leave all 16 bytes at 0xEE.
        for (DWORD i = 0; i < sizeof out; ++i) EXPECT_EQ(out[i], i < written ? 0x5A : 0xEE) << "byte " << i;
    }
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(IoManagerTest, FailedStatusFailsTheCallWithItsWin32Error)
{
    struct Row {
        NTSTATUS status;
        DWORD error;
    } rows[] = {
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
        {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    };
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const auto& row : rows) {
        g_rec.answer = row.status;
        SetLastError(0);
        DWORD returned;
        EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(0x22, 0x901, METHOD_BUFFERED, 0), nullptr, 0, nullptr, 0, &returned, nullptr));
        // Each row checks the Win32 error that its NTSTATUS is turned into.
        EXPECT_EQ(GetLastError(), row.error) << std::hex << row.status;
    }
    CloseHandle(h);
}

TEST_F(IoManagerTest, RequestCompletedLaterOnAnotherThreadIsWaitedFor)
{
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    g_rec.pend = true;
    g_rec.fill = 0x11;
    g_rec.information = 4;
    UCHAR out[4] = {};
    DWORD returned = 0;
    // The call must not return until the detached thread completes the IRP; returned comes from
    // information.
    EXPECT_TRUE(DeviceIoControl(h, CTL_CODE(0x22, 0x902, METHOD_BUFFERED, 0), nullptr, 0, out, 4, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(out[3], 0x11);
    CloseHandle(h);
}

TEST_F(IoManagerTest, OpenAndCloseSendCreateCleanupCloseInOrder)
{
    HANDLE h = Open("\\\\.\\iotest0");  // names are case-insensitive
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open handle holds one reference on the device, and closing it drops the count back to 0.
    EXPECT_EQ(s_device->ReferenceCount, 1);
    CloseHandle(h);
    EXPECT_EQ(g_rec.majors, std::vector<UCHAR>({IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    EXPECT_EQ(s_device->ReferenceCount, 0);
}

TEST_F(IoManagerTest, OpenFailures)
{
    // A create refused by the driver fails the open, and STATUS_UNSUCCESSFUL becomes
    // ERROR_GEN_FAILURE.
    g_rec.createStatus = STATUS_UNSUCCESSFUL;
    SetLastError(0);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE) << "the driver refused the create";
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

    UNICODE_STRING link, target;
    RtlInitUnicodeString(&link, u"\\??\\dangling0");
    RtlInitUnicodeString(&target, u"\\Device\\NobodyHasThisName");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
    // A second link with the same name collides.
    EXPECT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_OBJECT_NAME_COLLISION);
    // A link to a device that does not exist, a missing link and an interface-style path all fail
    // as ERROR_FILE_NOT_FOUND.
    for (const char* path : {"\\\\.\\dangling0", "\\\\.\\nosuchlink", "\\\\?\\usb#nosuchinterface"}) {
        SetLastError(0);
        EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE) << path;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << path;
    }
    EXPECT_EQ(platform::kernel::SymbolicLinkTarget(u"\\DosDevices\\DANGLING0"), u"\\Device\\NobodyHasThisName");
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
    EXPECT_TRUE(platform::kernel::SymbolicLinkTarget(u"\\DosDevices\\dangling0").empty());
}

TEST_F(IoManagerTest, HandleToADeletedDeviceFailsWithoutReachingTheDriver)
{
    PDEVICE_OBJECT d = MakeNamedDevice(s_driver, u"\\Device\\IoTestGone", u"\\DosDevices\\iotestgone");
    HANDLE h = Open("\\\\.\\iotestgone");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    IoDeleteDevice(d);  // memory stays while the handle refers to it
    // Reset here so that only what follows the deletion is recorded; majors must stay empty
    // through the control call and the close.
    g_rec = Recorder{};
    DWORD returned;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(0x22, 0x903, METHOD_BUFFERED, 0), nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(g_rec.majors.empty()) << "nothing may reach a driver that let go of its device";
    UNICODE_STRING l;
    RtlInitUnicodeString(&l, u"\\DosDevices\\iotestgone");
    IoDeleteSymbolicLink(&l);
}

TEST_F(IoManagerTest, KernelBuiltBufferedRequestCopiesOutputBackAndSignals)
{
    g_rec.fill = 0x77;
    g_rec.information = 2;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    UCHAR in[2] = {9, 8};
    UCHAR out[4] = {0, 0, 0, 0};
    // A kernel-built request for the shared device; FALSE makes it IRP_MJ_DEVICE_CONTROL, and done
    // together with iosb receive the completion.
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 0x904, METHOD_BUFFERED, 0), s_device, in, 2, out, 4, FALSE,
                                             &done, &iosb);
    ASSERT_NE(irp, nullptr);
    NTSTATUS s = IoCallDriver(s_device, irp);
    // The event is waited on only when the driver returned STATUS_PENDING.
    if (s == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 2u);
    EXPECT_EQ(g_rec.systemInput, std::vector<UCHAR>({9, 8}));
    // The driver filled all 4 bytes, but only Information (2) bytes are copied back to the
    // caller's buffer.
    EXPECT_EQ(std::vector<UCHAR>(out, out + 4), std::vector<UCHAR>({0x77, 0x77, 0, 0}));
}

}  // namespace
