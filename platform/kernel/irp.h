#pragma once
// I/O request packets: one IRP carries a request down a device stack; each driver in the stack
// has its own stack location. A driver sets up the next location (copy or skip), may register a
// completion routine there, and calls the next driver; completion walks back up the locations.
#include "platform/kernel/event.h"
#include "platform/kernel/kernel_types.h"

struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct DEVICE_CAPABILITIES;

// Major functions.
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Plug-and-play minor functions.
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

// Power minor functions.
constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// Stack-location control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// A memory descriptor list, reduced to what the drivers use: one virtually contiguous buffer.
// (Named _MDL so the USB request-block header can refer to it before this one is seen.)
struct _MDL {
    _MDL* Next;
    PVOID StartVa;
    ULONG ByteCount;
};
using MDL = _MDL;
using PMDL = _MDL*;
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
inline PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG /*priority*/) { return mdl ? mdl->StartVa : nullptr; }
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return mdl->StartVa; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);

enum DEVICE_POWER_STATE { PowerDeviceUnspecified = 0, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2, PowerDeviceD3 };
enum SYSTEM_POWER_STATE { PowerSystemUnspecified = 0, PowerSystemWorking, PowerSystemSleeping1, PowerSystemHibernate = 5, PowerSystemShutdown = 6 };
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // Laid out as on a 64-bit system: each ULONG takes a pointer's room, so the Others arguments
    // overlay the DeviceIoControl fields (Argument1 = OutputBufferLength, Argument3 = IoControlCode).
    union {
        struct {
            alignas(8) ULONG DesiredAccess;
            alignas(8) ULONG Options;
            alignas(8) USHORT FileAttributes;
            USHORT ShareAccess;
        } Create;
        struct {
            alignas(8) ULONG OutputBufferLength;
            alignas(8) ULONG InputBufferLength;
            alignas(8) ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            alignas(8) ULONG SystemContext;
            alignas(8) POWER_STATE_TYPE Type;
            alignas(8) POWER_STATE State;
            alignas(8) ULONG ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

namespace platform::kernel {
struct IrpOwnerInfo;  // how the I/O manager finishes an IRP it built (see irp.cpp)
}

struct IRP {
    CSHORT Type;
    USHORT Size;  // bytes of the whole packet including its stack locations
    PMDL MdlAddress;
    ULONG Flags;
    struct {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;  // StackCount + 1 when no driver has it yet; 1 at the lowest driver
    BOOLEAN Cancel;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    PVOID UserBuffer;
    struct {
        struct {
            PIO_STACK_LOCATION CurrentStackLocation;
            FILE_OBJECT* OriginalFileObject;
        } Overlay;
    } Tail;
    platform::kernel::IrpOwnerInfo* Owner;  // set by the I/O manager for IRPs it completes itself
    // The stack locations follow the packet: IoGetNextIrpStackLocation(irp) is below the current.
};
using PIRP = IRP*;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
inline void IoSkipCurrentIrpStackLocation(PIRP irp)
{
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel);

// An IRP with stackSize locations, owned by the caller: its top completion routine returns
// STATUS_MORE_PROCESSING_REQUIRED and the caller frees it with IoFreeIrp (or reuses it).
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
// Makes an allocated IRP ready to be sent again (locations cleared, status set).
void IoReuseIrp(PIRP irp, NTSTATUS status);

// A device control request for 'device'. The I/O manager owns the IRP: when it completes it
// stores the final status in *ioStatus, signals 'event' and frees the IRP. Buffered codes get a
// system buffer (output copied back on completion), direct codes an MDL over the output,
// METHOD_NEITHER codes (the internal USB requests) pass the pointers as they are.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatus);

// Moves the IRP to the device's stack location and calls its driver's dispatch routine.
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, PIRP irp);
// Finishes the request: runs the completion routines from the current location upwards.
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
