// I/O request packets: allocation, the stack-location walk of IoCallDriver and IoCompleteRequest,
// and the device control requests the I/O manager builds for drivers.
//
// Packets come from a small per-thread pool: a synchronous request to a fast device allocates
// and frees one packet per call, and the pool keeps that off the heap.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/kernel/device_object.h"
#include "platform/kernel/ioctl_codes.h"
#include "platform/kernel/kernel_internal.h"

namespace platform::kernel {
namespace {

// Every request of up to 8 locations gets a block sized for 8, so all such blocks are
// interchangeable in the pool. A larger request gets a block of its exact size and is never
// pooled.
constexpr int kPooledLocations = 8;
// Each thread keeps at most this many free blocks. IoFreeIrp returns any further ones to free().
constexpr std::size_t kPoolDepth = 32;

// The block holds the IRP header, then its IrpOwnerInfo, then the stack locations, starting at the
// next IO_STACK_LOCATION alignment boundary. For example, a 150-byte header with alignment 8 gives
// (150 + 7) / 8 * 8 = 152.
std::size_t LocationsOffset()
{
    std::size_t o = sizeof(IRP) + sizeof(IrpOwnerInfo);
    return (o + alignof(IO_STACK_LOCATION) - 1) / alignof(IO_STACK_LOCATION) * alignof(IO_STACK_LOCATION);
}

std::size_t BlockSize(int locations) { return LocationsOffset() + sizeof(IO_STACK_LOCATION) * locations; }

// After the destructor has run, alive is false, so allocation falls back to malloc and freeing
// falls back to free instead of using the vector.
struct IrpPool {
    std::vector<void*> blocks;
    bool alive = true;
    ~IrpPool()
    {
        alive = false;
        for (void* b : blocks) std::free(b);
    }
};
// Each thread has its own pool. A packet freed on a different thread goes into the freeing
// thread's pool.
thread_local IrpPool t_pool;

IrpOwnerInfo* OwnerOf(PIRP irp) { return irp->Owner; }

// Only the header and stackSize locations are zeroed, not the whole capacity. CurrentLocation
// starts at stackSize + 1 and the location pointer one past the last location. With stackSize 3,
// CurrentLocation is 4, the pointer is locations + 3, and IoGetNextIrpStackLocation gives
// locations + 2, the top driver's location.
void InitializeIrp(PIRP irp, CCHAR stackSize, int capacity)
{
    auto* block = reinterpret_cast<unsigned char*>(irp);
    std::memset(block, 0, BlockSize(stackSize));
    // The owner info lives inside the same block and holds only plain fields, so freeing or
    // pooling the block also disposes of it.
    auto* owner = new (block + sizeof(IRP)) IrpOwnerInfo{};
    owner->pooledLocations = capacity;
    irp->Owner = owner;
    irp->Size = static_cast<USHORT>(BlockSize(stackSize));
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    auto* locations = reinterpret_cast<IO_STACK_LOCATION*>(block + LocationsOffset());
    irp->Tail.Overlay.CurrentStackLocation = locations + stackSize;
}

}  // namespace

// A stackSize below 1 is raised to 1. With stackSize 3, the capacity is 8 but StackCount records
// 3. With stackSize 12, a 12-location block comes from malloc. Returns null if malloc fails.
PIRP AllocateIrpBlock(CCHAR stackSize)
{
    if (stackSize < 1) stackSize = 1;
    int capacity = stackSize <= kPooledLocations ? kPooledLocations : stackSize;
    void* block = nullptr;
    if (capacity == kPooledLocations && t_pool.alive && !t_pool.blocks.empty()) {
        block = t_pool.blocks.back();
        t_pool.blocks.pop_back();
    } else {
        block = std::malloc(BlockSize(capacity));
        if (!block) return nullptr;
    }
    auto* irp = static_cast<PIRP>(block);
    InitializeIrp(irp, stackSize, capacity);
    return irp;
}

}  // namespace platform::kernel

using namespace platform::kernel;

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) { return AllocateIrpBlock(stackSize); }

// A null packet is ignored. The system buffer is freed only when the I/O manager allocated it for
// a buffered request. A block of capacity 8 goes back to this thread's pool until the pool holds
// 32.
void IoFreeIrp(PIRP irp)
{
    if (!irp) return;
    IrpOwnerInfo* owner = irp->Owner;
    if (owner->ownsSystemBuffer) std::free(irp->AssociatedIrp.SystemBuffer);
    if (owner->pooledLocations == kPooledLocations && t_pool.alive && t_pool.blocks.size() < kPoolDepth) {
        t_pool.blocks.push_back(irp);
        return;
    }
    std::free(irp);
}

// The owner info is saved first because InitializeIrp zeroes it. Only the capacity and kind come
// back; buffer ownership, copy-back and the MDL return to their defaults. The status is set last
// because initialization clears IoStatus.
void IoReuseIrp(PIRP irp, NTSTATUS status)
{
    IrpOwnerInfo saved = *irp->Owner;
    InitializeIrp(irp, irp->StackCount, saved.pooledLocations);
    irp->Owner->kind = saved.kind;
    irp->IoStatus.Status = status;
}

// Control, CompletionRoutine and Context are cleared because the current location's routine
// belongs to the driver above. Copying them down would let the lower location run that routine a
// second time.
void IoCopyCurrentIrpStackLocationToNext(PIRP irp)
{
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = current->MajorFunction;
    next->MinorFunction = current->MinorFunction;
    next->Flags = current->Flags;
    next->Control = 0;
    next->Parameters = current->Parameters;
    next->DeviceObject = current->DeviceObject;
    next->FileObject = current->FileObject;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}

// The routine goes into the next location, where IoCompleteRequest runs it after the lower driver
// finishes. Control is replaced rather than merged.
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError) next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// CurrentLocation of 1 or less means no location is left below. With stackSize 2, a fresh packet
// goes from 3 to 2 on the first call and to 1 on the second; a third call aborts. The dispatch
// routine is chosen by the major function of the new location.
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, PIRP irp)
{
    if (irp->CurrentLocation <= 1) {
        // A driver sent a packet with too few stack locations: the real system stops here too.
        std::fprintf(stderr, "kernel: IRP stack overflow (StackCount %d)\n", irp->StackCount);
        std::abort();
    }
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = device;
    return device->DriverObject->MajorFunction[stack->MajorFunction](device, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR)
{
    // Walk up from the completing driver's location; each location's routine belongs to the
    // driver above it and runs with that driver's device object.
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
        // PendingReturned reflects the location that is just completing, so a routine can see
        // whether the driver below returned pending.
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        bool above = irp->CurrentLocation <= irp->StackCount;
        // A set Cancel flag overrides the status. Otherwise a failing status such as
        // STATUS_CANCELLED selects SL_INVOKE_ON_ERROR.
        UCHAR want = irp->Cancel ? SL_INVOKE_ON_CANCEL
                                 : (NT_SUCCESS(irp->IoStatus.Status) ? SL_INVOKE_ON_SUCCESS : SL_INVOKE_ON_ERROR);
        if (stack->CompletionRoutine && (stack->Control & want)) {
            // Past the top location no driver sits above, so the routine there, usually that of an
            // IoAllocateIrp caller, gets a null device.
            DEVICE_OBJECT* owner = above ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
            NTSTATUS s = stack->CompletionRoutine(owner, irp, stack->Context);
            // Returning here leaves the packet one location up; the routine's owner finishes or
            // frees it later.
            if (s == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && above) {
            // When no routine runs, the pending mark passes up to the next location so the drivers
            // above also see it.
            IoMarkIrpPending(irp);
        }
    }

    IrpOwnerInfo* owner = OwnerOf(irp);
    switch (owner->kind) {
    case IrpOwnerInfo::Caller:
        return;  // the caller's own packet: it frees it
    case IrpOwnerInfo::UserRequest:
        if (irp->UserEvent) KeSetEvent(irp->UserEvent, 0, FALSE);
        return;  // the I/O manager's synchronous call reads the result and recycles the packet
    case IrpOwnerInfo::IoManagerFree: {
        // Copy-back is skipped only for error severity, so a warning such as
        // STATUS_BUFFER_OVERFLOW still copies. At most userOutLength bytes are copied: with
        // Information 64 and userOutLength 16, 16 bytes go back.
        if (owner->copyBack && !NT_ERROR(irp->IoStatus.Status) && owner->userOut) {
            ULONG n = static_cast<ULONG>(irp->IoStatus.Information);
            if (n > owner->userOutLength) n = owner->userOutLength;
            std::memcpy(owner->userOut, irp->AssociatedIrp.SystemBuffer, n);
        }
        // These are read before IoFreeIrp because the block may go back to the pool and be reused
        // at once.
        PIO_STATUS_BLOCK iosb = irp->UserIosb;
        PKEVENT event = irp->UserEvent;
        IO_STATUS_BLOCK result = irp->IoStatus;
        IoFreeIrp(irp);
        if (iosb) *iosb = result;
        if (event) KeSetEvent(event, 0, FALSE);
        return;
    }
    }
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus)
{
    // The packet gets as many locations as the target device's stack needs. It returns null if
    // that allocation or the system buffer allocation fails.
    PIRP irp = AllocateIrpBlock(device->StackSize);
    if (!irp) return nullptr;
    IrpOwnerInfo* owner = irp->Owner;
    owner->kind = IrpOwnerInfo::IoManagerFree;
    irp->UserEvent = event;
    irp->UserIosb = ioStatus;
    irp->RequestorMode = KernelMode;
    // The request is written into the top location, which IoCallDriver(device, irp) moves onto
    // first.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;

    switch (METHOD_FROM_CTL_CODE(ioControlCode)) {
    case METHOD_BUFFERED: {
        // One buffer serves both directions, sized to the larger length. With input 16 and output
        // 64, it is 64 bytes, the first 16 copied from the input. When both lengths are zero, no
        // buffer is made.
        ULONG size = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
        if (size) {
            void* sys = std::malloc(size);
            if (!sys) {
                IoFreeIrp(irp);
                return nullptr;
            }
            if (inputBuffer && inputBufferLength) std::memcpy(sys, inputBuffer, inputBufferLength);
            irp->AssociatedIrp.SystemBuffer = sys;
            owner->ownsSystemBuffer = true;
            owner->copyBack = outputBuffer && outputBufferLength;
            owner->userOut = outputBuffer;
            owner->userOutLength = outputBufferLength;
        }
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        irp->AssociatedIrp.SystemBuffer = inputBuffer;  // kernel callers' input needs no copy
        if (outputBuffer && outputBufferLength) {
            // The MDL is stored in the owner info, so it lives and dies with the packet.
            owner->mdl = MDL{nullptr, outputBuffer, outputBufferLength};
            irp->MdlAddress = &owner->mdl;
        }
        break;
    default:  // METHOD_NEITHER: the internal USB requests put their arguments in Others
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        // The output pointer is passed to the driver unchanged: no copy-back and no MDL.
        irp->UserBuffer = outputBuffer;
        break;
    }
    return irp;
}
