// What start keeps of the configuration: the first interface descriptor and the DFU functional
// descriptor behind it.
#include "drivers/vt-usb/vtusb_extension.h"

void VtCaptureDescriptors(PDEVICE_OBJECT device, PUSB_CONFIGURATION_DESCRIPTOR configuration, ULONG length,
                          PUSB_INTERFACE_DESCRIPTOR firstInterface)
{
    PVTUSB_EXTENSION x = VtExtension(device);
    RtlCopyMemory(&x->InterfaceDescriptor, firstInterface, sizeof(USB_INTERFACE_DESCRIPTOR));
    RtlZeroMemory(&x->Dfu, sizeof x->Dfu);
    auto* functional = reinterpret_cast<UCHAR*>(
        USBD_ParseDescriptors(configuration, length, firstInterface, USB_DFU_FUNCTIONAL_DESCRIPTOR_TYPE));
    if (!functional) return;
    // Take only the bytes the descriptor has (a short one leaves the missing fields zero).
    UCHAR bytes[9] = {};
    ULONG available = functional[0];
    ULONG end = static_cast<ULONG>(functional - reinterpret_cast<UCHAR*>(configuration));
    if (end + available > length) available = length - end;
    RtlCopyMemory(bytes, functional, available < sizeof bytes ? available : sizeof bytes);
    x->Dfu.bLength = bytes[0];
    x->Dfu.bDescriptorType = bytes[1];
    x->Dfu.bmAttributes = bytes[2];
    x->Dfu.wDetachTimeOut = static_cast<USHORT>(bytes[3] | bytes[4] << 8);
    x->Dfu.wTransferSize = static_cast<USHORT>(bytes[5] | bytes[6] << 8);
    x->Dfu.bcdDFUVersion = static_cast<USHORT>(bytes[7] | bytes[8] << 8);
}
