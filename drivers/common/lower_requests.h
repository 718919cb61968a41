#pragma once
// Requests the drivers send down their stack, each waited for on the calling thread.
#include "drivers/common/device_context.h"

// For the life of a dispatch routine's work on a caller's request: the URBs it submits keep a
// failing USB status as the last USB status of that caller's handle.
class RequestUsbStatus {
public:
    explicit RequestUsbStatus(PIO_STACK_LOCATION stack);
    ~RequestUsbStatus();
    RequestUsbStatus(const RequestUsbStatus&) = delete;
    RequestUsbStatus& operator=(const RequestUsbStatus&) = delete;

private:
    PFILE_OBJECT m_outer;
};

// Sends the URB with IOCTL_INTERNAL_USB_SUBMIT_URB and waits without a limit. A failing URB
// status is kept as the last USB status of the request's handle (RequestUsbStatus) and turns a
// successful request into STATUS_UNSUCCESSFUL.
NTSTATUS SubmitUrb(PDEVICE_CONTEXT context, PURB urb);
// Internal USB request without a URB (reset port, cycle port); its result is returned.
NTSTATUS SendInternalRequest(PDEVICE_CONTEXT context, ULONG ioControlCode);
// Passes the IRP to the lower device and waits until the lower drivers completed it; the caller
// completes it afterwards.
NTSTATUS ForwardAndWait(PDEVICE_CONTEXT context, PIRP irp);
// Skips this driver's location and hands the IRP to the lower device.
NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp);
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);

// GET_DESCRIPTOR from the device; returns the bytes received (0 on failure or without a buffer).
// 'status' (when given) gets the request's own status, so that a caller can pass on why it failed
// (a device that is gone is not a stalled request).
ULONG DescriptorRequest(PDEVICE_CONTEXT context, UCHAR type, UCHAR index, USHORT languageId, PVOID buffer, ULONG length,
                        NTSTATUS* status = nullptr);
// Reads the whole configuration descriptor: first into a buffer of firstSize bytes, again at
// wTotalLength when that does not fit. Returns a pool buffer of at least wTotalLength bytes
// (free with ExFreePool), or null when a read fails, fewer than 9 or than wTotalLength bytes came.
PUSB_CONFIGURATION_DESCRIPTOR ReadWholeConfiguration(PDEVICE_CONTEXT context, ULONG firstSize);
// Pipe request (abort, reset) in the size the USB driver interface version asks for.
NTSTATUS PipeRequest(PDEVICE_CONTEXT context, USHORT function, USBD_PIPE_HANDLE pipe);
