/*
 * Carries out the control codes both drivers share, each reading its input from and writing its
 * reply into the request's one system buffer. Descriptor reads go through DescriptorRequest and
 * then ShortReadFails, so a read shorter than its smallest record fails while a failure of the
 * lower request passes through unchanged. Pipe codes turn a caller's 32-bit index into a handle
 * from the saved interface information. HandleSelectInterface replaces that information after a
 * successful select. Port resets, port cycles, aborts and selects report success whatever the
 * device answered.
 */
#include "drivers/common/shared_handlers.h"

#include "drivers/common/lower_requests.h"

namespace {

// A descriptor read that brought fewer bytes than its smallest record is a failure, never an
// empty success; the request's own failure (a device that is gone) is passed on as it came.
NTSTATUS ShortReadFails(NTSTATUS status, ULONG received, ULONG least)
{
    // A failing request keeps its own status, such as a device that is gone, instead of being
    // folded into STATUS_UNSUCCESSFUL.
    if (!NT_SUCCESS(status)) return status;
    // With least 1, as for string and by-type reads, any nonempty read passes; a device read of 12
    // against least 18 fails.
    return received >= least && received > 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The 32-bit pipe index input of the pipe codes, checked against the saved interface.
NTSTATUS PipeAt(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack, USBD_PIPE_HANDLE& pipe)
{
    if (InputLength(stack) < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    if (!context->InterfaceInformation) return STATUS_UNSUCCESSFUL;
    ULONG index;
    RtlCopyMemory(&index, SystemBuffer(irp), sizeof index);
    // With two pipes saved, index 1 is the last valid one and index 2 is refused.
    if (index >= context->InterfaceInformation->NumberOfPipes) return STATUS_INVALID_PARAMETER;
    pipe = context->InterfaceInformation->Pipes[index].PipeHandle;
    return STATUS_SUCCESS;
}

NTSTATUS DescriptorIntoOutput(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack, bool byType)
{
    ULONG out = OutputLength(stack);
    // Four input bytes are needed: byte 0 and the little-endian language in bytes 2 and 3; byte 1
    // is not read.
    if (out == 0 || InputLength(stack) < 4) return STATUS_INVALID_PARAMETER;
    UCHAR* buffer = SystemBuffer(irp);
    UCHAR first = buffer[0];  // input and output share the buffer: read before the reply lands
    // Input bytes 03 00 09 04 give language 0x0409; a string read then asks index 3, a by-type
    // read asks type 3 at index 0.
    USHORT language = static_cast<USHORT>(buffer[2] | (buffer[3] << 8));
    UCHAR type = byType ? first : USB_STRING_DESCRIPTOR_TYPE;
    UCHAR index = byType ? 0 : first;
    NTSTATUS status;
    ULONG received = DescriptorRequest(context, type, index, language, buffer, out, &status);
    // Information gets what arrived even when ShortReadFails then fails the request.
    irp->IoStatus.Information = received;
    return ShortReadFails(status, received, 1);
}

}  // namespace

NTSTATUS HandleGetPipeInfo(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    PUSBD_INTERFACE_INFORMATION info = context->InterfaceInformation;
    // Without a selected interface the call succeeds with nothing written, and Information stays 0
    // as the dispatch routine set it.
    if (!info) return STATUS_SUCCESS;
    // The output must hold the whole saved record, whose Length HandleSelectInterface set to the
    // bytes it copied.
    if (OutputLength(stack) < info->Length) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(SystemBuffer(irp), info, info->Length);
    irp->IoStatus.Information = info->Length;
    return STATUS_SUCCESS;
}

NTSTATUS HandleGetDeviceDescriptor(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    // Only the 18-byte device descriptor is asked, whatever the output length; a shorter read
    // fails and reports 0 in Information.
    if (OutputLength(stack) < sizeof(USB_DEVICE_DESCRIPTOR)) return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    const ULONG received = DescriptorRequest(context, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, SystemBuffer(irp),
                                             sizeof(USB_DEVICE_DESCRIPTOR), &status);
    status = ShortReadFails(status, received, sizeof(USB_DEVICE_DESCRIPTOR));
    irp->IoStatus.Information = NT_SUCCESS(status) ? received : 0;
    return status;
}

NTSTATUS HandleGetConfigDescriptor(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    const ULONG out = OutputLength(stack);
    NTSTATUS status;
    const ULONG received =
        DescriptorRequest(context, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, SystemBuffer(irp), out, &status);
    // A caller may ask for less than the 9-byte header; then what it asked for is enough.
    const ULONG least = out < sizeof(USB_CONFIGURATION_DESCRIPTOR) ? out : sizeof(USB_CONFIGURATION_DESCRIPTOR);
    status = ShortReadFails(status, received, least);
    irp->IoStatus.Information = NT_SUCCESS(status) ? received : 0;
    return status;
}

NTSTATUS HandleResetPort(PDEVICE_CONTEXT context, PIRP, PIO_STACK_LOCATION)
{
    // The port request's own result is not passed on: the caller is told success.
    SendInternalRequest(context, IOCTL_INTERNAL_USB_RESET_PORT);
    return STATUS_SUCCESS;
}

NTSTATUS HandleCyclePort(PDEVICE_CONTEXT context, PIRP, PIO_STACK_LOCATION)
{
    SendInternalRequest(context, IOCTL_INTERNAL_USB_CYCLE_PORT);
    return STATUS_SUCCESS;
}

NTSTATUS HandleResetPipe(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    USBD_PIPE_HANDLE pipe = nullptr;
    NTSTATUS status = PipeAt(context, irp, stack, pipe);
    if (!NT_SUCCESS(status)) return status;
    // Unlike abort, which always reports success once the index is valid, a reset reports the pipe
    // request's result.
    return PipeRequest(context, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe);
}

NTSTATUS HandleAbortPipe(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    USBD_PIPE_HANDLE pipe = nullptr;
    NTSTATUS status = PipeAt(context, irp, stack, pipe);
    if (!NT_SUCCESS(status)) return status;
    PipeRequest(context, URB_FUNCTION_ABORT_PIPE, pipe);
    return STATUS_SUCCESS;
}

NTSTATUS HandleSelectInterface(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack, ULONG wholeConfigurationBuffer)
{
    // The contract reports success whatever happened; a short input selects nothing.
    if (InputLength(stack) < 2) return STATUS_SUCCESS;
    // Byte 0 is the interface number, byte 1 the alternate setting.
    UCHAR number = SystemBuffer(irp)[0];
    UCHAR alternate = SystemBuffer(irp)[1];
    PUSB_CONFIGURATION_DESCRIPTOR configuration = ReadWholeConfiguration(context, wholeConfigurationBuffer);
    if (!configuration) return STATUS_SUCCESS;
    // A failed configuration read, or no descriptor for this interface and alternate, selects
    // nothing and still reports success.
    PUSB_INTERFACE_DESCRIPTOR interface =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, number, alternate, -1, -1, -1);
    if (interface) {
        ULONG endpoints = interface->bNumEndpoints;
        USHORT size = GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints);
        // Never smaller than the URB record, so whoever reads it through the union stays inside.
        SIZE_T allocation = size < sizeof(URB) ? sizeof(URB) : size;
        auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, allocation, 0));
        if (urb) {
            // Zeroed before the build so every field the build and the pipe loop leave unset
            // starts at zero.
            RtlZeroMemory(urb, allocation);
            UsbBuildSelectInterfaceRequest(urb, size, context->ConfigurationHandle, number, alternate);
            PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
            // The pipe count comes from the same endpoint count that sized the request, so the
            // pipe array filled here and by the lower driver stays inside it.
            info->NumberOfPipes = endpoints;
            for (ULONG i = 0; i < endpoints; ++i) info->Pipes[i].MaximumTransferSize = 0xFFFF;
            if (NT_SUCCESS(SubmitUrb(context, urb))) {
                // The copy is capped at the request size less 32 bytes, and its Length is set to
                // what was copied so HandleGetPipeInfo returns exactly that many bytes.
                USHORT length = info->Length <= size - 32 ? info->Length : static_cast<USHORT>(size - 32);
                auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, length, 0));
                if (copy) {
                    RtlCopyMemory(copy, info, length);
                    copy->Length = length;
                    // The old record is freed only once the new copy exists, so a failed select or
                    // allocation keeps the previous interface.
                    if (context->InterfaceInformation) ExFreePool(context->InterfaceInformation);
                    context->InterfaceInformation = copy;
                }
            }
            ExFreePool(urb);
        }
    }
    ExFreePool(configuration);
    return STATUS_SUCCESS;
}

NTSTATUS HandleGetStringDescriptor(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    return DescriptorIntoOutput(context, irp, stack, false);
}

NTSTATUS HandleGetDescriptorByType(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    return DescriptorIntoOutput(context, irp, stack, true);
}

NTSTATUS HandleGetFrameNumber(PDEVICE_CONTEXT context, PIRP irp, PIO_STACK_LOCATION stack)
{
    if (OutputLength(stack) < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
    URB urb;
    UsbBuildGetCurrentFrameNumberRequest(&urb);
    NTSTATUS status = SubmitUrb(context, &urb);
    ULONG frame = urb.UrbGetCurrentFrameNumber.FrameNumber;
    // A frame number of 0 counts as a failure just as a failed URB does.
    if (!NT_SUCCESS(status) || frame == 0) return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(SystemBuffer(irp), &frame, sizeof frame);
    irp->IoStatus.Information = sizeof frame;
    return STATUS_SUCCESS;
}

NTSTATUS HandleGetLastUsbStatus(PDEVICE_CONTEXT, PIRP irp, PIO_STACK_LOCATION stack)
{
    // A short output fails with STATUS_UNSUCCESSFUL here, not STATUS_INVALID_PARAMETER as in most
    // other handlers.
    if (OutputLength(stack) < sizeof(ULONG)) return STATUS_UNSUCCESSFUL;
    // The value is the last failing USB status SubmitUrb kept for this handle, reset to 0 at
    // create; a request without a file object reads 0.
    ULONG status = stack->FileObject ? HandleUsbStatus(stack->FileObject) : 0;
    RtlCopyMemory(SystemBuffer(irp), &status, sizeof status);
    irp->IoStatus.Information = sizeof status;
    return STATUS_SUCCESS;
}
