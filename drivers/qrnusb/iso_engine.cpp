// The isochronous engine: a transfer of a fixed number of packets, or a continuous stream into
// two rings. BufferCount request blocks are in flight; each is re-armed by its completion routine
// and goes out again without returning to the caller.
//
// Our bus carries a request block out on the thread that sends it, so "in flight" needs a thread
// per block: each block has a pump that sends its packet and, when the completion routine has
// re-armed it, sends it again. The completion routine alone decides what happens to a block.
#include <mutex>
#include <vector>

#include "drivers/common/lower_requests.h"
#include "drivers/common/pending_requests.h"
#include "drivers/common/shared_handlers.h"
#include "drivers/qrnusb/iso_ring.h"
#include "drivers/qrnusb/qrnusb_extension.h"
#include "platform/win/thread.h"

struct ISO_BLOCK {
    ULONG FirstPacket;  // first packet this block carries in its current pass
    ISO_STREAM* Context;
    PURB Urb;
    PIRP Irp;
    KEVENT Sent;    // the request came back (the lower driver may answer later than IoCallDriver)
    KEVENT Done;    // transfer: the block has carried its last packet
    BOOLEAN Resend; // set by the completion routine when it re-armed the block
};

// One running transfer or stream.
struct ISO_STREAM {
    PQRNUSB_EXTENSION Device;
    USBD_PIPE_INFORMATION Pipe;
    ULONG PacketSize;
    ULONG PacketCount;
    ULONG FramesPerBuffer;
    ULONG BufferCount;
    BOOLEAN Streaming;
    volatile LONG BlocksAlive;
    volatile LONG References;  // stream: the blocks together, the device's pointer, each reader
    UCHAR* Data;               // transfer: the caller's buffer; stream: its own area
    UCHAR* Records;            // transfer: right after the caller's data area
    ISO_RING* DataRing;
    ISO_RING* RecordRing;
    // Each ring has one appending and one taking side. Every block's completion appends, and
    // blocks complete on their own threads at once, so the appends are taken in turn, both rings
    // within one turn (a block's records and data land in the same order); readers take in turn
    // the same way.
    KSPIN_LOCK AppendLock;
    KSPIN_LOCK TakeLock;
    ISO_BLOCK* Blocks;
};

struct ISO_PUMPS {
    std::mutex Lock;
    std::vector<HANDLE> Threads;
};

namespace {

constexpr ULONG kRecordSize = sizeof(SPC_ISO_PACKET_RECORD);

void FreeStream(ISO_STREAM* s)
{
    if (s->Streaming && s->Data) ExFreePool(s->Data);
    IsoRingFree(s->DataRing);
    IsoRingFree(s->RecordRing);
    if (s->Blocks) ExFreePool(s->Blocks);
    ExFreePool(s);
}

void Release(ISO_STREAM* s)
{
    if (InterlockedDecrement(&s->References) == 0) FreeStream(s);
}

ULONG TransferFlags(const ISO_STREAM* s)
{
    return USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP |
           (USB_ENDPOINT_DIRECTION_IN(s->Pipe.EndpointAddress) ? USBD_TRANSFER_DIRECTION_IN : 0);
}

// The block's URB over its current place in the data area (a stream always uses its own part).
void BuildUrb(ISO_BLOCK* b)
{
    ISO_STREAM* s = b->Context;
    ULONG first = s->Streaming ? static_cast<ULONG>(b - s->Blocks) * s->FramesPerBuffer : b->FirstPacket;
    UsbBuildIsochronousTransferRequest(b->Urb, GET_ISO_URB_SIZE(s->FramesPerBuffer), s->Pipe.PipeHandle,
                                       s->Data + static_cast<SIZE_T>(first) * s->PacketSize, nullptr,
                                       s->FramesPerBuffer, s->PacketSize, TransferFlags(s));
}

NTSTATUS BlockCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* b = static_cast<ISO_BLOCK*>(context);
    ISO_STREAM* s = b->Context;
    const auto* packets = reinterpret_cast<const UCHAR*>(b->Urb->UrbIsochronousTransfer.IsoPacket);
    const ULONG recordBytes = s->FramesPerBuffer * kRecordSize;
    if (!s->Streaming) {
        RtlCopyMemory(s->Records + static_cast<SIZE_T>(b->FirstPacket) * kRecordSize, packets, recordBytes);
        b->FirstPacket += s->BufferCount * s->FramesPerBuffer;
        b->Resend = b->FirstPacket < s->PacketCount;
    } else {
        // Each ring takes the block whole or drops it whole, independently of the other.
        ULONG first = static_cast<ULONG>(b - s->Blocks) * s->FramesPerBuffer;
        KIRQL irql;
        KeAcquireSpinLock(&s->AppendLock, &irql);
        IsoRingAppend(s->RecordRing, packets, recordBytes);
        IsoRingAppend(s->DataRing, s->Data + static_cast<SIZE_T>(first) * s->PacketSize, s->FramesPerBuffer * s->PacketSize);
        KeReleaseSpinLock(&s->AppendLock, irql);
        b->Resend = NT_SUCCESS(irp->IoStatus.Status) && !InterlockedCompareExchange(&s->Device->StopStream, 0, 0) &&
                    !IsRemoving(&s->Device->Common);
    }
    if (b->Resend) BuildUrb(b);
    KeSetEvent(&b->Sent, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;  // the block's request is the driver's own
}

void Send(ISO_BLOCK* b)
{
    PDEVICE_OBJECT lower = b->Context->Device->Common.LowerDeviceObject;
    IoReuseIrp(b->Irp, STATUS_SUCCESS);
    KeClearEvent(&b->Sent);
    b->Resend = FALSE;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(b->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = b->Urb;
    IoSetCompletionRoutine(b->Irp, BlockCompleted, b, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, b->Irp) == STATUS_PENDING) KeWaitForSingleObject(&b->Sent, Executive, KernelMode, FALSE, nullptr);
}

void EndBlock(ISO_BLOCK* b)
{
    ISO_STREAM* s = b->Context;
    if (b->Irp) IoFreeIrp(b->Irp);
    if (b->Urb) ExFreePool(b->Urb);
    b->Irp = nullptr;
    b->Urb = nullptr;
    if (!s->Streaming) {
        KeSetEvent(&b->Done, 0, FALSE);
        return;
    }
    if (InterlockedDecrement(&s->BlocksAlive) != 0) return;
    // The last block of the stream: its rings leave the device (unless a newer stream replaced them).
    PQRNUSB_EXTENSION x = s->Device;
    bool wasCurrent = false;
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamLock, &irql);
    if (x->Stream == s) {
        x->Stream = nullptr;
        wasCurrent = true;
    }
    KeReleaseSpinLock(&x->StreamLock, irql);
    if (wasCurrent) Release(s);
    Release(s);
    DecrementPendingRequests(&x->Common);
}

DWORD Pump(ISO_BLOCK* b)
{
    if (b->Urb && b->Irp) {
        do {
            Send(b);
        } while (b->Resend);
    }
    EndBlock(b);
    return 0;
}

// The checks a transfer and a stream share; on success 'pipe' is the chosen pipe.
NTSTATUS CheckPipe(PQRNUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack, SPC_ISO_TRANSFER_REQUEST& r,
                   USBD_PIPE_INFORMATION& pipe)
{
    PUSBD_INTERFACE_INFORMATION info = x->Common.InterfaceInformation;
    if (!info) return STATUS_UNSUCCESSFUL;
    if (InputLength(stack) < sizeof r) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(&r, SystemBuffer(irp), sizeof r);
    if (r.PipeIndex >= info->NumberOfPipes) return STATUS_INVALID_PARAMETER;
    pipe = info->Pipes[r.PipeIndex];
    if (pipe.PipeType != UsbdPipeTypeIsochronous) return STATUS_INVALID_PARAMETER;
    if (!pipe.PipeHandle) return STATUS_UNSUCCESSFUL;
    // Without blocks or packets nothing could ever end the transfer; a block must fit 32 bits.
    if (r.FramesPerBuffer == 0 || r.BufferCount == 0 || r.PacketSize == 0) return STATUS_INVALID_PARAMETER;
    if (static_cast<ULONGLONG>(r.FramesPerBuffer) * r.PacketSize > 0xFFFFFFFFull) return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

ISO_STREAM* NewContext(PQRNUSB_EXTENSION x, const SPC_ISO_TRANSFER_REQUEST& r, const USBD_PIPE_INFORMATION& pipe, bool streaming)
{
    auto* s = static_cast<ISO_STREAM*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ISO_STREAM), 0));
    if (!s) return nullptr;
    RtlZeroMemory(s, sizeof *s);
    s->Device = x;
    s->Pipe = pipe;
    s->PacketSize = r.PacketSize;
    s->PacketCount = r.PacketCount;
    s->FramesPerBuffer = r.FramesPerBuffer;
    s->BufferCount = r.BufferCount;
    s->Streaming = streaming;
    KeInitializeSpinLock(&s->AppendLock);
    KeInitializeSpinLock(&s->TakeLock);
    s->Blocks = static_cast<ISO_BLOCK*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ISO_BLOCK) * r.BufferCount, 0));
    if (!s->Blocks) {
        ExFreePool(s);
        return nullptr;
    }
    RtlZeroMemory(s->Blocks, sizeof(ISO_BLOCK) * r.BufferCount);
    return s;
}

// Builds every block's URB and request. False when memory is short (what was built is freed).
bool BuildBlocks(ISO_STREAM* s)
{
    CCHAR stackSize = static_cast<CCHAR>(s->Device->Common.LowerDeviceObject->StackSize + 1);
    for (ULONG k = 0; k < s->BufferCount; ++k) {
        ISO_BLOCK* b = &s->Blocks[k];
        b->Context = s;
        b->FirstPacket = k * s->FramesPerBuffer;
        KeInitializeEvent(&b->Sent, NotificationEvent, FALSE);
        KeInitializeEvent(&b->Done, NotificationEvent, FALSE);
        b->Urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, GET_ISO_URB_SIZE(s->FramesPerBuffer), 0));
        b->Irp = IoAllocateIrp(stackSize, FALSE);
        if (!b->Urb || !b->Irp) {
            for (ULONG j = 0; j <= k; ++j) {
                if (s->Blocks[j].Irp) IoFreeIrp(s->Blocks[j].Irp);
                if (s->Blocks[j].Urb) ExFreePool(s->Blocks[j].Urb);
                s->Blocks[j].Irp = nullptr;
                s->Blocks[j].Urb = nullptr;
            }
            return false;
        }
        BuildUrb(b);
    }
    return true;
}

void JoinThread(HANDLE thread)
{
    platform::CancellationShield shield;  // the block thread uses memory the caller frees next
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

}  // namespace

NTSTATUS QrnIsoTransfer(PQRNUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    SPC_ISO_TRANSFER_REQUEST r;
    USBD_PIPE_INFORMATION pipe;
    NTSTATUS status = CheckPipe(x, irp, stack, r, pipe);
    if (!NT_SUCCESS(status)) return status;
    // No blocks or empty blocks are refused before the packet count is divided by them; the
    // product is taken wide so that it cannot wrap to zero or to a divisor that was not asked for.
    const ULONGLONG packetsInFlight = static_cast<ULONGLONG>(r.FramesPerBuffer) * r.BufferCount;
    if (packetsInFlight == 0 || r.PacketCount % packetsInFlight != 0) return STATUS_INVALID_PARAMETER;
    const ULONGLONG needed = static_cast<ULONGLONG>(r.PacketCount) * (r.PacketSize + kRecordSize);
    if (OutputLength(stack) < needed || (needed && !irp->MdlAddress)) return STATUS_UNSUCCESSFUL;
    if (r.PacketCount == 0) return STATUS_SUCCESS;

    ISO_STREAM* s = NewContext(x, r, pipe, false);
    if (!s) return STATUS_INSUFFICIENT_RESOURCES;
    s->Data = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    s->Records = s->Data + static_cast<SIZE_T>(r.PacketCount) * r.PacketSize;
    if (!BuildBlocks(s)) {
        FreeStream(s);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::vector<HANDLE> threads;
    for (ULONG k = 0; k < s->BufferCount; ++k) {
        ISO_BLOCK* b = &s->Blocks[k];
        HANDLE t = platform::StartThread([b] { return Pump(b); });
        if (t)
            threads.push_back(t);
        else
            Pump(b);  // no thread to spare: carry the block out here
    }
    for (ULONG k = 0; k < s->BufferCount; ++k) KeWaitForSingleObject(&s->Blocks[k].Done, Executive, KernelMode, FALSE, nullptr);
    for (HANDLE t : threads) JoinThread(t);
    FreeStream(s);
    return STATUS_SUCCESS;
}

NTSTATUS QrnStartIsoStream(PQRNUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    SPC_ISO_TRANSFER_REQUEST r;
    USBD_PIPE_INFORMATION pipe;
    NTSTATUS status = CheckPipe(x, irp, stack, r, pipe);
    if (!NT_SUCCESS(status)) return status;
    const ULONGLONG area = static_cast<ULONGLONG>(r.BufferCount) * r.FramesPerBuffer * r.PacketSize;
    const ULONGLONG dataRing = static_cast<ULONGLONG>(r.PacketCount) * r.PacketSize;
    const ULONGLONG recordRing = static_cast<ULONGLONG>(r.PacketCount) * kRecordSize;
    if (area > 0xFFFFFFFFull || dataRing > 0xFFFFFFFFull || recordRing > 0xFFFFFFFFull) return STATUS_INSUFFICIENT_RESOURCES;

    QrnReapStreams(x, false);
    ISO_STREAM* s = NewContext(x, r, pipe, true);
    if (!s) return STATUS_INSUFFICIENT_RESOURCES;
    s->Data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(area), 0));
    s->DataRing = IsoRingCreate(static_cast<ULONG>(dataRing));
    s->RecordRing = IsoRingCreate(static_cast<ULONG>(recordRing));
    if (!s->Data || !s->DataRing || !s->RecordRing || !BuildBlocks(s)) {
        FreeStream(s);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!x->Pumps) x->Pumps = new ISO_PUMPS;
    // The running stream counts as a request in progress: removal waits until its blocks ended.
    if (!IncrementPendingRequests(&x->Common)) {
        for (ULONG k = 0; k < s->BufferCount; ++k) {
            IoFreeIrp(s->Blocks[k].Irp);
            ExFreePool(s->Blocks[k].Urb);
        }
        FreeStream(s);
        return STATUS_DELETE_PENDING;
    }
    s->BlocksAlive = static_cast<LONG>(s->BufferCount);
    s->References = 2;  // the blocks together, and the device's pointer
    ISO_STREAM* previous;
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamLock, &irql);
    previous = x->Stream;
    x->Stream = s;
    KeReleaseSpinLock(&x->StreamLock, irql);
    if (previous) Release(previous);
    InterlockedExchange(&x->StopStream, 0);

    for (ULONG k = 0; k < s->BufferCount; ++k) {
        ISO_BLOCK* b = &s->Blocks[k];
        HANDLE t = platform::StartThread([b] { return Pump(b); });
        if (!t) {
            EndBlock(b);  // the block never goes out
            continue;
        }
        std::lock_guard lock(x->Pumps->Lock);
        x->Pumps->Threads.push_back(t);
    }
    return STATUS_SUCCESS;
}

NTSTATUS QrnReadIsoBuffer(PQRNUSB_EXTENSION x, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (InputLength(stack) != sizeof(SPC_ISO_TRANSFER_REQUEST)) return STATUS_INVALID_PARAMETER;
    SPC_ISO_TRANSFER_REQUEST r;
    RtlCopyMemory(&r, SystemBuffer(irp), sizeof r);
    const ULONGLONG expected = static_cast<ULONGLONG>(r.PacketCount) * (r.PacketSize + kRecordSize);
    if (OutputLength(stack) != expected) return STATUS_INVALID_PARAMETER;

    ISO_STREAM* s;
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamLock, &irql);
    s = x->Stream;
    if (s) InterlockedIncrement(&s->References);
    KeReleaseSpinLock(&x->StreamLock, irql);
    if (!s) return STATUS_UNSUCCESSFUL;

    UCHAR* out = expected ? static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)) : nullptr;
    ULONG taken = 0;
    if (out && r.PacketSize) {
        KIRQL takeIrql;
        KeAcquireSpinLock(&s->TakeLock, &takeIrql);
        ULONG f = IsoRingTake(s->DataRing, out, r.PacketSize * r.PacketCount);
        ULONG records = IsoRingTake(s->RecordRing, out + f, (f / r.PacketSize) * kRecordSize);
        KeReleaseSpinLock(&s->TakeLock, takeIrql);
        taken = f + records;
    }
    Release(s);
    irp->IoStatus.Information = taken;
    return STATUS_SUCCESS;
}

void QrnReapStreams(PQRNUSB_EXTENSION x, bool all)
{
    ISO_PUMPS* pumps = x->Pumps;
    if (!pumps) return;
    std::vector<HANDLE> finished;
    {
        std::lock_guard lock(pumps->Lock);
        auto& t = pumps->Threads;
        for (auto it = t.begin(); it != t.end();) {
            if (all || WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
                finished.push_back(*it);
                it = t.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HANDLE h : finished) JoinThread(h);
    if (all) {
        delete pumps;
        x->Pumps = nullptr;
    }
}
