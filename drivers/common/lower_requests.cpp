#include "drivers/common/lower_requests.h"

namespace {

NTSTATUS SignalEventAndStop(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;  // the IRP goes back to the waiting dispatch routine
}

// Sends an internal request with 'argument' in Argument1 and waits for it.
NTSTATUS SendInternal(PDEVICE_CONTEXT context, ULONG code, PVOID argument)
{
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, context->LowerDeviceObject, nullptr, 0, nullptr, 0, TRUE, &done, &ioStatus);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    NTSTATUS status = IoCallDriver(context->LowerDeviceObject, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    }
    return status;
}

// The handle of the caller's request this thread carries out now (a dispatch routine waits for
// its URBs on the caller's thread); none for URBs the driver sends of its own accord. The driver
// is a module loaded at run time: its one thread-local pointer takes a slot of the static TLS
// reserve rather than dynamic TLS, which LeakSanitizer's exit scan misreads now and then.
__attribute__((tls_model("initial-exec"))) thread_local PFILE_OBJECT t_requestHandle = nullptr;

}  // namespace

RequestUsbStatus::RequestUsbStatus(PIO_STACK_LOCATION stack) : m_outer(t_requestHandle)
{
    t_requestHandle = stack ? stack->FileObject : nullptr;
}

RequestUsbStatus::~RequestUsbStatus() { t_requestHandle = m_outer; }

NTSTATUS SubmitUrb(PDEVICE_CONTEXT context, PURB urb)
{
    NTSTATUS status = SendInternal(context, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
    if (!USBD_SUCCESS(urb->UrbHeader.Status)) {
        if (t_requestHandle) KeepHandleUsbStatus(t_requestHandle, urb->UrbHeader.Status);
        if (NT_SUCCESS(status)) status = STATUS_UNSUCCESSFUL;
    }
    return status;
}

NTSTATUS SendInternalRequest(PDEVICE_CONTEXT context, ULONG ioControlCode)
{
    return SendInternal(context, ioControlCode, nullptr);
}

NTSTATUS ForwardAndWait(PDEVICE_CONTEXT context, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalEventAndStop, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(context->LowerDeviceObject, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

ULONG DescriptorRequest(PDEVICE_CONTEXT context, UCHAR type, UCHAR index, USHORT languageId, PVOID buffer, ULONG length,
                        NTSTATUS* status)
{
    NTSTATUS ignored;
    NTSTATUS& result = status ? *status : ignored;
    result = STATUS_INVALID_PARAMETER;
    if (!buffer || !length) return 0;
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, languageId, buffer, nullptr,
                                 length, nullptr);
    result = SubmitUrb(context, &urb);
    if (!NT_SUCCESS(result)) return 0;
    ULONG received = urb.UrbControlDescriptorRequest.TransferBufferLength;
    return received < length ? received : length;
}

PUSB_CONFIGURATION_DESCRIPTOR ReadWholeConfiguration(PDEVICE_CONTEXT context, ULONG firstSize)
{
    ULONG size = firstSize;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* buffer = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, size, 0));
        if (!buffer) return nullptr;
        ULONG received = DescriptorRequest(context, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer, size);
        ULONG total = received >= sizeof(USB_CONFIGURATION_DESCRIPTOR) ? buffer->wTotalLength : 0;
        if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
            ExFreePool(buffer);
            return nullptr;
        }
        if (total <= size) {
            if (received >= total) return buffer;
            ExFreePool(buffer);
            return nullptr;
        }
        ExFreePool(buffer);
        if (attempt == 1) return nullptr;  // the device changed its mind about the length
        size = total;
    }
    return nullptr;
}

NTSTATUS PipeRequest(PDEVICE_CONTEXT context, USHORT function, USBD_PIPE_HANDLE pipe)
{
    USBD_VERSION_INFORMATION version{};
    USBD_GetUSBDIVersion(&version);
    USHORT length = version.USBDI_Version <= 0x100 ? 36 : sizeof(_URB_PIPE_REQUEST);
    URB urb;
    UsbBuildPipeRequest(&urb, length, function, pipe);
    return SubmitUrb(context, &urb);
}
