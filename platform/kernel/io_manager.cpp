// The I/O manager: user mode's CreateFile, DeviceIoControl and CloseHandle on kernel devices
// become create, device-control, cleanup and close requests to the top of the device's stack.
//
// A synchronous control call runs the whole request on the calling thread: the packet and the
// system buffer come from per-thread scratch space, and no kernel lock is held while the driver
// runs. Buffered codes copy the input into the system buffer and copy back the byte count that
// the driver reports (never more than the caller's output length), whatever the status, so a
// driver that writes a result field before failing (UPLOAD's wLength 0) is seen by the caller.
// In-direct and out-direct codes get the input buffered and the output described by an MDL;
// METHOD_NEITHER passes both pointers as they are.
#include <cstdlib>
#include <vector>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/ioctl_codes.h"
#include "platform/kernel/kernel_internal.h"
#include "platform/win/devio/devio.h"
#include "platform/win/sync.h"

namespace platform::kernel {
namespace {

struct Scratch {
    std::vector<unsigned char> systemBuffer;
    bool busy = false;  // a driver that issues a user-mode call from inside one gets fresh space
};
thread_local Scratch t_scratch;

// One synchronous request to 'device'; the IRP is prepared by 'setup' (next stack location).
template <class Setup>
IO_STATUS_BLOCK CallSynchronously(DEVICE_OBJECT* device, FILE_OBJECT* file, Setup&& setup)
{
    PIRP irp = AllocateIrpBlock(device->StackSize);
    if (!irp) return {STATUS_INSUFFICIENT_RESOURCES, 0};
    irp->Owner->kind = IrpOwnerInfo::UserRequest;
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->UserEvent = &done;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->FileObject = file;
    setup(irp, next);
    if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, UserMode, FALSE, nullptr);
    IO_STATUS_BLOCK result = irp->IoStatus;
    irp->Owner->kind = IrpOwnerInfo::Caller;
    IoFreeIrp(irp);
    return result;
}

class KernelFile final : public DeviceFile {
public:
    KernelFile(DEVICE_OBJECT* device, ULONG access, ULONG share) : m_device(device)
    {
        m_file.Size = sizeof m_file;
        m_file.DeviceObject = device;
        m_file.DesiredAccess = access;
        m_file.ShareAccess = share;
    }
    ~KernelFile() override
    {
        Close();
        DereferenceDevice(m_device);
    }

    // Sends the create request; on failure the caller drops the object.
    NTSTATUS Create()
    {
        IO_STATUS_BLOCK r = CallSynchronously(m_device, &m_file, [&](PIRP, PIO_STACK_LOCATION s) {
            s->MajorFunction = IRP_MJ_CREATE;
            s->Parameters.Create.DesiredAccess = m_file.DesiredAccess;
            s->Parameters.Create.ShareAccess = static_cast<USHORT>(m_file.ShareAccess);
        });
        if (NT_SUCCESS(r.Status)) {
            InterlockedIncrement(&m_device->ReferenceCount);
            m_open = true;
        }
        return r.Status;
    }

    DWORD Ioctl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD& returned) override
    {
        returned = 0;
        if (m_device->Private->deleted.load(std::memory_order_acquire)) return RtlNtStatusToDosError(STATUS_DELETE_PENDING);
        if (!in) inLength = 0;
        if (!out) outLength = 0;

        Scratch local;
        Scratch& scratch = t_scratch.busy ? local : t_scratch;
        scratch.busy = true;
        DWORD method = METHOD_FROM_CTL_CODE(code);
        std::size_t systemLength = method == METHOD_BUFFERED ? (inLength > outLength ? inLength : outLength)
                                   : method == METHOD_NEITHER ? 0 : inLength;
        if (scratch.systemBuffer.size() < systemLength) scratch.systemBuffer.resize(systemLength);
        void* system = systemLength ? scratch.systemBuffer.data() : nullptr;
        if (system && inLength) std::memcpy(system, in, inLength);
        // The scratch buffer held the previous call's data: what the driver does not write must
        // not reach this caller.
        if (system && systemLength > inLength) std::memset(static_cast<UCHAR*>(system) + inLength, 0, systemLength - inLength);
        MDL mdl{nullptr, out, outLength};

        IO_STATUS_BLOCK r = CallSynchronously(m_device, &m_file, [&](PIRP irp, PIO_STACK_LOCATION s) {
            s->MajorFunction = IRP_MJ_DEVICE_CONTROL;
            s->Parameters.DeviceIoControl.IoControlCode = code;
            s->Parameters.DeviceIoControl.InputBufferLength = inLength;
            s->Parameters.DeviceIoControl.OutputBufferLength = outLength;
            irp->AssociatedIrp.SystemBuffer = system;
            if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
                if (outLength) irp->MdlAddress = &mdl;
            } else if (method == METHOD_NEITHER) {
                s->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(in);
                irp->UserBuffer = out;
            }
        });

        ULONG_PTR count = r.Information < outLength ? r.Information : outLength;
        if (method == METHOD_BUFFERED && count) std::memcpy(out, system, count);
        scratch.busy = false;
        returned = static_cast<DWORD>(NT_ERROR(r.Status) ? (method == METHOD_BUFFERED ? count : 0) : count);
        return NT_ERROR(r.Status) ? RtlNtStatusToDosError(r.Status) : ERROR_SUCCESS;
    }

    void Close() override
    {
        if (!m_open) return;
        m_open = false;
        InterlockedDecrement(&m_device->ReferenceCount);
        if (m_device->Private->deleted.load()) return;  // its driver has let go of it already
        for (UCHAR major : {IRP_MJ_CLEANUP, IRP_MJ_CLOSE})
            CallSynchronously(m_device, &m_file, [&](PIRP, PIO_STACK_LOCATION s) { s->MajorFunction = major; });
    }

private:
    DEVICE_OBJECT* m_device;  // referenced
    FILE_OBJECT m_file{};
    bool m_open = false;
};

class IoManager final : public DeviceProvider {
public:
    DWORD Open(const std::string& path, DWORD desiredAccess, DWORD shareMode, std::unique_ptr<DeviceFile>& file) override
    {
        return OpenKernelDevice(path, desiredAccess, shareMode, file);
    }
};

}  // namespace

DWORD OpenKernelDevice(const std::string& path, DWORD desiredAccess, DWORD shareMode, std::unique_ptr<DeviceFile>& file)
{
    {
        DEVICE_OBJECT* device = ResolveUserPath(path);
        if (!device) return ERROR_FILE_NOT_FOUND;
        if ((device->Flags & DO_EXCLUSIVE) && device->ReferenceCount > 0) {
            DereferenceDevice(device);
            return ERROR_ACCESS_DENIED;
        }
        auto kernelFile = std::make_unique<KernelFile>(device, desiredAccess, shareMode);  // owns the reference
        NTSTATUS status = kernelFile->Create();
        if (!NT_SUCCESS(status)) return RtlNtStatusToDosError(status);
        file = std::move(kernelFile);
        return ERROR_SUCCESS;
    }
}

void EnsureIoManagerRegistered()
{
    static IoManager* manager = [] {
        auto* m = new IoManager;  // registered for the life of the process
        RegisterDeviceProvider(m);
        return m;
    }();
    (void)manager;
}

}  // namespace platform::kernel
