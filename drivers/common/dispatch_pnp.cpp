// Plug and play: start (configure), capabilities, stop (deconfigure), removal.
#include "drivers/common/driver_personality.h"
#include "drivers/common/lower_requests.h"
#include "drivers/common/pending_requests.h"
#include "drivers/common/skeleton.h"

namespace {

constexpr ULONG kMaximumTransferSize = 0xFFFF;

// Reads the 18-byte device descriptor into fresh pool and keeps it in the context only when the
// whole record came.
NTSTATUS ReadDeviceDescriptor(PDEVICE_CONTEXT context)
{
    auto* descriptor = static_cast<PUSB_DEVICE_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR), 0));
    if (!descriptor) return STATUS_INSUFFICIENT_RESOURCES;
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor,
                                 nullptr, sizeof(USB_DEVICE_DESCRIPTOR), nullptr);
    NTSTATUS status = SubmitUrb(context, &urb);
    // After completion TransferBufferLength holds the bytes actually received.
    if (NT_SUCCESS(status) && urb.UrbControlDescriptorRequest.TransferBufferLength < sizeof(USB_DEVICE_DESCRIPTOR))
        status = STATUS_UNSUCCESSFUL;  // a short descriptor is no descriptor
    if (!NT_SUCCESS(status)) {
        ExFreePool(descriptor);
        return status;
    }
    // A restart replaces what the previous start read.
    if (context->DeviceDescriptor) ExFreePool(context->DeviceDescriptor);
    // A failed read returns before this point, so a failed restart keeps the previous descriptor.
    context->DeviceDescriptor = descriptor;
    return STATUS_SUCCESS;
}

NTSTATUS SelectConfiguration(PDEVICE_CONTEXT context, PUSB_CONFIGURATION_DESCRIPTOR configuration,
                             PUSB_INTERFACE_DESCRIPTOR interface)
{
    // The list ends with an empty entry; the request fills list[0].Interface with a record inside
    // the URB.
    USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
    PURB urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
    // Each pipe's transfer size is set before submitting, because the select request carries it
    // down.
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) info->Pipes[i].MaximumTransferSize = kMaximumTransferSize;
    NTSTATUS status = SubmitUrb(context, urb);
    if (NT_SUCCESS(status)) {
        // The interface record lives inside the URB freed below, so a copy is kept, and the old
        // copy goes only once the new one exists.
        auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, info->Length, 0));
        if (copy) {
            RtlCopyMemory(copy, info, info->Length);
            if (context->InterfaceInformation) ExFreePool(context->InterfaceInformation);
            context->InterfaceInformation = copy;
            context->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        } else {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ExFreePool(urb);
    return status;
}

// Works in a fixed order: the device descriptor, the 9-byte configuration header to learn the
// total size, the whole configuration, then selection of the first interface found.
NTSTATUS Configure(PDEVICE_OBJECT device)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    const DRIVER_PERSONALITY& p = DriverPersonality();
    NTSTATUS status = ReadDeviceDescriptor(context);
    if (!NT_SUCCESS(status)) return status;

    USB_CONFIGURATION_DESCRIPTOR header{};
    if (DescriptorRequest(context, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &header, sizeof header) < sizeof header ||
        header.wTotalLength < sizeof header)
        return STATUS_UNSUCCESSFUL;
    ULONG total = header.wTotalLength;
    ULONG asked = total + p.ConfigurationExtraBytes;
    auto* configuration = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, asked, 0));
    if (!configuration) return STATUS_INSUFFICIENT_RESOURCES;
    // With wTotalLength 27 and no extra bytes, 27 bytes are asked for and all 27 must come. A
    // different wTotalLength on this second read means the descriptor changed, and start fails.
    ULONG received = DescriptorRequest(context, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, configuration, asked);
    // The parsers walk wTotalLength bytes: all of them must have come.
    if (received < total || configuration->wTotalLength != total) {
        ExFreePool(configuration);
        return STATUS_UNSUCCESSFUL;
    }
    // All -1 matches the first interface descriptor after the configuration header.
    PUSB_INTERFACE_DESCRIPTOR interface =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, -1, -1, -1);
    if (!interface) {
        ExFreePool(configuration);
        return STATUS_UNSUCCESSFUL;
    }
    // Capture sees the configuration before it is freed below.
    if (p.Capture) p.Capture(device, configuration, total, interface);
    status = SelectConfiguration(context, configuration, interface);
    ExFreePool(configuration);
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    // Lower drivers must finish starting first; their failure completes the request with their
    // status and information.
    NTSTATUS status = ForwardAndWait(context, irp);
    if (!NT_SUCCESS(status)) return CompleteRequest(irp, status, irp->IoStatus.Information);
    status = Configure(device);
    if (NT_SUCCESS(status)) {
        // Set only after configuring succeeded; a failed configure completes with its status and
        // leaves Started as it was.
        InterlockedExchange(&context->Started, 1);
        if (DriverPersonality().Started) DriverPersonality().Started(device);
    }
    return CompleteRequest(irp, status, 0);
}

NTSTATUS QueryCapabilities(PDEVICE_OBJECT device, PIRP irp)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    PDEVICE_CAPABILITIES capabilities = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    // Missing capabilities or a version below 1 go down untouched.
    if (!capabilities || capabilities->Version < 1) return PassDown(context->LowerDeviceObject, irp);
    NTSTATUS status = ForwardAndWait(context, irp);
    // Set after the lower drivers answered, so their answer cannot clear it.
    if (NT_SUCCESS(status)) capabilities->SurpriseRemovalOK = 1;
    return CompleteRequest(irp, status, irp->IoStatus.Information);
}

NTSTATUS StopDevice(PDEVICE_OBJECT device, PIRP irp)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    // The request goes down first; a null configuration descriptor then deconfigures the device.
    PassDown(context->LowerDeviceObject, irp);
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_SELECT_CONFIGURATION), 0));
    if (!urb) return STATUS_NO_MEMORY;
    UsbBuildSelectConfigurationRequest(urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
    SubmitUrb(context, urb);  // deconfiguring is best effort
    ExFreePool(urb);
    return STATUS_SUCCESS;
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT device, PIRP irp)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    // Set before anything else, so I/O threads refuse new requests while the count drains.
    InterlockedExchange(&context->Removing, TRUE);
    // Nothing to abort when start never selected a configuration.
    if (PUSBD_INTERFACE_INFORMATION info = context->InterfaceInformation) {
        // Transfers waiting on the device end when their pipe is aborted.
        for (ULONG i = 0; i < info->NumberOfPipes; ++i)
            PipeRequest(context, URB_FUNCTION_ABORT_PIPE, info->Pipes[i].PipeHandle);
    }
    DecrementPendingRequests(context);  // this request's count
    DecrementPendingRequests(context);  // the initial one
    // Returns once the count has reached zero, so no counted request is still running.
    KeWaitForSingleObject(&context->NoPendingEvent, Executive, KernelMode, FALSE, nullptr);

    // Freed only after the wait, so no request that was counted in is still running.
    if (context->DeviceDescriptor) ExFreePool(context->DeviceDescriptor);
    context->DeviceDescriptor = nullptr;
    if (context->InterfaceInformation) ExFreePool(context->InterfaceInformation);
    context->InterfaceInformation = nullptr;
    if (context->LinkCreated) {
        context->LinkCreated = FALSE;
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, context->DosLinkName);
        IoDeleteSymbolicLink(&link);
    }
    if (DriverPersonality().Removed) DriverPersonality().Removed(device);

    // Saved before IoDeleteDevice, which frees the extension holding the context.
    PDEVICE_OBJECT lower = context->LowerDeviceObject;
    IoDetachDevice(lower);
    IoDeleteDevice(device);
    // The removal itself still goes to the lower driver after this device has left the stack.
    return PassDown(lower, irp);
}

}  // namespace

// Counts each request in for as long as it runs. Remove, and surprise removal when the personality
// asks, go to RemoveDevice, which drops the counts itself.
NTSTATUS SkeletonDispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PDEVICE_CONTEXT context = ContextOf(device);
    // When the count is not raised, the request is completed with STATUS_DELETE_PENDING.
    if (!IncrementPendingRequests(context)) return CompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_REMOVE_DEVICE || (minor == IRP_MN_SURPRISE_REMOVAL && DriverPersonality().SurpriseRemovalRemoves))
        return RemoveDevice(device, irp);  // counts itself down

    NTSTATUS status;
    switch (minor) {
    case IRP_MN_START_DEVICE: status = StartDevice(device, irp); break;
    case IRP_MN_QUERY_CAPABILITIES: status = QueryCapabilities(device, irp); break;
    case IRP_MN_STOP_DEVICE: status = StopDevice(device, irp); break;
    default: status = PassDown(context->LowerDeviceObject, irp); break;
    }
    // Not reached for removal, whose handler has already dropped this request's count.
    DecrementPendingRequests(context);
    return status;
}
