// Add-device: one device object per child, its DOS link under the first free digit 0..7.
#include "drivers/common/driver_personality.h"
#include "drivers/common/skeleton.h"

namespace {

// Copies at most 19 characters of pattern and overwrites the last one with digit, so a pattern
// ending in 0 with digit 3 ends in 3. An empty pattern stays empty.
void WithDigit(const WCHAR* pattern, WCHAR digit, WCHAR (&out)[20])
{
    std::size_t n = 0;
    while (pattern[n] && n < 19) {
        out[n] = pattern[n];
        ++n;
    }
    out[n] = 0;
    if (n) out[n - 1] = digit;
}

}  // namespace

NTSTATUS SkeletonAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    const DRIVER_PERSONALITY& p = DriverPersonality();
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    UCHAR digit = 0;
    // Each digit whose device or link cannot be made is skipped. After eight failures device is
    // null and the last failure is returned.
    for (; digit < 8; ++digit) {
        WCHAR linkText[20], nameText[20];
        WithDigit(p.DosLinkPattern, static_cast<WCHAR>(u'0' + digit), linkText);
        WithDigit(p.DeviceNamePattern, static_cast<WCHAR>(u'0' + digit), nameText);
        UNICODE_STRING link, name;
        RtlInitUnicodeString(&link, linkText);
        RtlInitUnicodeString(&name, nameText);
        status = IoCreateDevice(driver, p.ExtensionSize, p.NamedDeviceObject ? &name : nullptr, FILE_DEVICE_UNKNOWN, 0,
                                FALSE, &device);
        if (!NT_SUCCESS(status)) {
            device = nullptr;
            continue;
        }
        PDEVICE_CONTEXT context = ContextOf(device);
        // Kept so that undo and removal delete the very link made here.
        RtlCopyMemory(context->DosLinkName, linkText, sizeof linkText);
        status = IoCreateSymbolicLink(&link, &name);
        if (NT_SUCCESS(status)) {
            context->LinkCreated = TRUE;
            break;
        }
        // A link that fails deletes this digit's device before the next digit is tried.
        IoDeleteDevice(device);
        device = nullptr;
    }
    if (!device) return status;

    PDEVICE_CONTEXT context = ContextOf(device);
    auto undo = [&](NTSTATUS failure) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, context->DosLinkName);
        IoDeleteSymbolicLink(&link);  // else the digit would stay taken by a device that never existed
        IoDeleteDevice(device);
        return failure;
    };
    if (p.Added) {
        status = p.Added(device, pdo, digit);
        // From here on the link exists, so each failure goes through undo.
        if (!NT_SUCCESS(status)) return undo(status);
    }

    device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    context->PhysicalDeviceObject = pdo;
    context->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, pdo);
    if (!context->LowerDeviceObject) {
        // Unadd lets the personality reverse what Added did before the device is deleted.
        if (p.Unadd) p.Unadd(device);
        return undo(STATUS_NO_SUCH_DEVICE);
    }
    // The count starts at one, the base that removal drops, so the event stays unsignalled while
    // the device lives.
    context->PendingRequests = 1;
    KeInitializeEvent(&context->NoPendingEvent, NotificationEvent, FALSE);
    if (p.Attached) p.Attached(device);
    return STATUS_SUCCESS;
}
