// Completion processing across a small device stack: caller -> upper driver -> lower driver.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/wdm.h"

namespace {

// Inputs for one request plus what the routines observed while it travelled. The dispatch and
// completion routines get no context pointer, so they reach the current Scenario through g_s, and
// only one request can be in flight at a time.
struct Scenario {
    NTSTATUS lowerStatus = STATUS_SUCCESS;
    bool cancel = false;
    bool upperSkips = false;
    bool lowerPends = false;
    UCHAR upperFlags = 0;  // SL_INVOKE_ON_* of the upper driver's routine
    NTSTATUS upperRoutineResult = STATUS_SUCCESS;
    // observations
    int upperRoutineCalls = 0;
    // Device the upper routine was called with; the table test expects it to be g_upper, the
    // device that set the routine.
    DEVICE_OBJECT* upperRoutineDevice = nullptr;
    int callerRoutineCalls = 0;
    // Copy of PendingReturned taken when the caller's routine runs, before the IRP is freed.
    bool callerSawPending = false;
    // Signalled by CallerRoutine; Send waits on it only when IoCallDriver returned STATUS_PENDING.
    KEVENT callerDone{};
};
// Set by Send (or by a test directly) before each request, because the routines have no other way
// to find their Scenario.
Scenario* g_s = nullptr;
PDEVICE_OBJECT g_upper = nullptr;
PDEVICE_OBJECT g_lower = nullptr;

// Returns the configured result, so a test can make this routine keep the IRP with
// STATUS_MORE_PROCESSING_REQUIRED.
NTSTATUS UpperRoutine(PDEVICE_OBJECT device, PIRP, PVOID)
{
    g_s->upperRoutineCalls++;
    g_s->upperRoutineDevice = device;
    return g_s->upperRoutineResult;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED leaves the IRP with its allocator, which frees it
// afterwards with IoFreeIrp instead of letting completion finish it.
NTSTATUS CallerRoutine(PDEVICE_OBJECT, PIRP irp, PVOID)
{
    g_s->callerRoutineCalls++;
    g_s->callerSawPending = irp->PendingReturned;
    KeSetEvent(&g_s->callerDone, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Skipping hands the lower driver the caller's own stack location, so the caller's routine is the
// next one reached on completion. Copying gives the lower driver a fresh location whose routine is
// UpperRoutine, with the three invoke flags taken bit by bit from upperFlags.
NTSTATUS UpperDispatch(PDEVICE_OBJECT, PIRP irp)
{
    if (g_s->upperSkips) {
        IoSkipCurrentIrpStackLocation(irp);
    } else {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, UpperRoutine, nullptr, (g_s->upperFlags & SL_INVOKE_ON_SUCCESS) != 0,
                               (g_s->upperFlags & SL_INVOKE_ON_ERROR) != 0, (g_s->upperFlags & SL_INVOKE_ON_CANCEL) != 0);
    }
    return IoCallDriver(g_lower, irp);
}

// Status and Cancel are set before completing because they decide which completion routines are
// invoked.
NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = g_s->lowerStatus;
    irp->Cancel = g_s->cancel;
    if (g_s->lowerPends) {
        // Marked pending before returning STATUS_PENDING; the completion on the other thread may
        // run before or after this dispatch returns.
        IoMarkIrpPending(irp);
        // The thread holds only the raw IRP pointer; Send keeps the IRP alive until the caller's
        // routine has signalled callerDone.
        std::thread([irp] { IoCompleteRequest(irp, IO_NO_INCREMENT); }).detach();
        return STATUS_PENDING;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return g_s->lowerStatus;
}

NTSTATUS UpperEntry(PDRIVER_OBJECT d, PUNICODE_STRING)
{
    d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = UpperDispatch;
    return STATUS_SUCCESS;
}
NTSTATUS LowerEntry(PDRIVER_OBJECT d, PUNICODE_STRING)
{
    d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = LowerDispatch;
    return STATUS_SUCCESS;
}

class IrpStackTest : public ::testing::Test {
protected:
    // The lower device is created first and the upper one attached on top; the attach call returns
    // the device it landed on, which must be g_lower. All tests in the suite share this stack.
    static void SetUpTestSuite()
    {
        auto* upper = platform::kernel::CreateDriverObject(u"\\Driver\\upper", UpperEntry);
        auto* lower = platform::kernel::CreateDriverObject(u"\\Driver\\lower", LowerEntry);
        ASSERT_EQ(IoCreateDevice(lower, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_lower), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(upper, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_upper), STATUS_SUCCESS);
        ASSERT_EQ(IoAttachDeviceToDeviceStack(g_upper, g_lower), g_lower);
    }

    // Sends one request from a caller that owns the IRP, the way the PnP manager does.
    void Send(Scenario& s)
    {
        g_s = &s;
        KeInitializeEvent(&s.callerDone, NotificationEvent, FALSE);
        // Sized from the top device's StackSize (2 once attached) so each driver gets one
        // location.
        PIRP irp = IoAllocateIrp(g_upper->StackSize, FALSE);
        // The caller fills the next location, which becomes the upper driver's current one inside
        // IoCallDriver.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, CallerRoutine, nullptr, TRUE, TRUE, TRUE);
        NTSTATUS r = IoCallDriver(g_upper, irp);
        if (r == STATUS_PENDING) {
            LARGE_INTEGER limit;
            // Relative timeout in 100 ns units: -10 * 1000 * 1000 * 30 is -300,000,000, that is 30
            // seconds; the minus sign makes it relative.
            limit.QuadPart = -10LL * 1000 * 1000 * 30;
            ASSERT_EQ(KeWaitForSingleObject(&s.callerDone, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
        }
        // Freed here because CallerRoutine always returns STATUS_MORE_PROCESSING_REQUIRED.
        IoFreeIrp(irp);
    }
};

TEST_F(IrpStackTest, CompletionRoutineRunsOnlyForTheOutcomesItAskedFor)
{
    struct Row {
        const char* name;
        NTSTATUS status;
        bool cancel;
        UCHAR flags;
        int expectUpperCalls;
    } rows[] = {
        {"success, asked success", STATUS_SUCCESS, false, SL_INVOKE_ON_SUCCESS, 1},
        {"error, asked success only", STATUS_UNSUCCESSFUL, false, SL_INVOKE_ON_SUCCESS, 0},
        {"error, asked error", STATUS_INVALID_PARAMETER, false, SL_INVOKE_ON_ERROR, 1},
        {"cancel, asked error only", STATUS_CANCELLED, true, SL_INVOKE_ON_ERROR, 0},
        {"cancel, asked cancel", STATUS_CANCELLED, true, SL_INVOKE_ON_CANCEL, 1},
        {"success, asked error and cancel", STATUS_SUCCESS, false, SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scenario s;
        s.lowerStatus = row.status;
        s.cancel = row.cancel;
        s.upperFlags = row.flags;
        // Each row runs on the same stack with a fresh Scenario, and SCOPED_TRACE names the row in
        // any failure.
        Send(s);
        EXPECT_EQ(s.upperRoutineCalls, row.expectUpperCalls);
        if (row.expectUpperCalls) {
            EXPECT_EQ(s.upperRoutineDevice, g_upper) << "routine runs as the driver that set it";
        }
        EXPECT_EQ(s.callerRoutineCalls, 1) << "the caller always gets its request back";
    }
}

// Builds the IRP by hand rather than through Send, since Send frees the IRP right after
// IoCallDriver and this test must complete it a second time in between.
TEST_F(IrpStackTest, MoreProcessingRequiredStopsTheWalkUntilCompletedAgain)
{
    Scenario s;
    s.upperFlags = SL_INVOKE_ON_SUCCESS;
    s.upperRoutineResult = STATUS_MORE_PROCESSING_REQUIRED;
    g_s = &s;
    KeInitializeEvent(&s.callerDone, NotificationEvent, FALSE);
    PIRP irp = IoAllocateIrp(g_upper->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, CallerRoutine, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(g_upper, irp);
    EXPECT_EQ(s.upperRoutineCalls, 1);
    EXPECT_EQ(s.callerRoutineCalls, 0) << "the walk must stop at the routine that kept the IRP";
    // Completing again resumes the walk above the upper driver's location, which reaches the
    // caller's routine.
    IoCompleteRequest(irp, IO_NO_INCREMENT);  // the upper driver finishes it
    EXPECT_EQ(s.callerRoutineCalls, 1);
    IoFreeIrp(irp);
}

TEST_F(IrpStackTest, SkippedLocationHandsTheCallersRoutineToTheLowerDriverAndPendingTravelsUp)
{
    Scenario s;
    s.upperSkips = true;
    s.lowerPends = true;
    Send(s);
    EXPECT_EQ(s.callerRoutineCalls, 1);
    EXPECT_TRUE(s.callerSawPending) << "a request completed later must be seen as pending returned";
}

TEST_F(IrpStackTest, StackSizeGrowsWithEachAttachedDevice)
{
    // One location for the lone lower device, one more for the device attached above it.
    EXPECT_EQ(g_lower->StackSize, 1);
    EXPECT_EQ(g_upper->StackSize, 2);
    EXPECT_EQ(IoGetAttachedDevice(g_lower), g_upper);
    EXPECT_EQ(platform::kernel::LowerDevice(g_upper), g_lower);
}

}  // namespace
