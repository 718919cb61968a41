// URB builders: each fills exactly the record its function uses.
#include <cstring>

#include "platform/usb/urb.h"

namespace {

// Sets only Length, Function and Status. Every builder that clears its record calls this
// afterwards, because the record begins with the header and the clear would wipe it.
void SetHeader(PURB urb, USHORT length, USHORT function)
{
    urb->UrbHeader.Length = length;
    urb->UrbHeader.Function = function;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
}

}  // namespace

// Clears the whole descriptor record, then sets only the fields a GET_DESCRIPTOR needs. The
// caller's length goes into the header unchanged.
void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                  USHORT languageId, PVOID transferBuffer, PMDL transferBufferMdl,
                                  ULONG transferBufferLength, PURB link)
{
    auto& r = urb->UrbControlDescriptorRequest;
    std::memset(&r, 0, sizeof(r));
    SetHeader(urb, length, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMdl;
    r.UrbLink = link;
    r.Index = descriptorIndex;
    r.DescriptorType = descriptorType;
    r.LanguageId = languageId;
}

// The caller picks the class or vendor function code. The reserved bits are stored as given; the
// executor ORs them into bmRequestType.
void UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer, PMDL transferBufferMdl,
                           ULONG transferBufferLength, PURB link)
{
    auto& r = urb->UrbControlVendorClassRequest;
    std::memset(&r, 0, sizeof(r));
    SetHeader(urb, length, function);
    r.TransferFlags = transferFlags;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMdl;
    r.UrbLink = link;
    r.RequestTypeReservedBits = reservedBits;
    r.Request = request;
    r.Value = value;
    r.Index = index;
}

// The executor replaces TransferBufferLength with the byte count actually moved, so the caller
// reads its result from the same field.
void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                            PVOID transferBuffer, PMDL transferBufferMdl,
                                            ULONG transferBufferLength, ULONG transferFlags, PURB link)
{
    auto& r = urb->UrbBulkOrInterruptTransfer;
    std::memset(&r, 0, sizeof(r));
    SetHeader(urb, length, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    r.PipeHandle = pipeHandle;
    r.TransferFlags = transferFlags;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMdl;
    r.UrbLink = link;
}

// The header length is always the fixed record size, whatever the caller's URB size.
void UsbBuildFeatureRequest(PURB urb, USHORT function, USHORT featureSelector, USHORT index, PURB link)
{
    auto& r = urb->UrbControlFeatureRequest;
    std::memset(&r, 0, sizeof(r));
    SetHeader(urb, sizeof(_URB_CONTROL_FEATURE_REQUEST), function);
    r.UrbLink = link;
    r.FeatureSelector = featureSelector;
    r.Index = index;
}

void UsbBuildSelectConfigurationRequest(PURB urb, USHORT length, PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor)
{
    // Only the fixed part: the interface records behind it belong to whoever sized the URB.
    auto& r = urb->UrbSelectConfiguration;
    SetHeader(urb, length, URB_FUNCTION_SELECT_CONFIGURATION);
    // The record is not cleared here, so the header fields that SetHeader leaves alone are zeroed
    // by hand. ConfigurationHandle stays null until a successful select fills it in.
    r.Hdr.UsbdDeviceHandle = nullptr;
    r.Hdr.UsbdFlags = 0;
    r.ConfigurationDescriptor = configurationDescriptor;
    r.ConfigurationHandle = nullptr;
}

void UsbBuildSelectInterfaceRequest(PURB urb, USHORT length, USBD_CONFIGURATION_HANDLE configurationHandle,
                                    UCHAR interfaceNumber, UCHAR alternateSetting)
{
    // Clears the caller's whole length, including the pipe entries past the fixed record.
    std::memset(urb, 0, length);
    auto& r = urb->UrbSelectInterface;
    SetHeader(urb, length, URB_FUNCTION_SELECT_INTERFACE);
    r.ConfigurationHandle = configurationHandle;
    // The interface record gets all bytes after its offset, so the executor can check that there
    // is room for the endpoints. For example, a URB sized as the offset plus
    // GET_USBD_INTERFACE_SIZE(2) gives Interface.Length = GET_USBD_INTERFACE_SIZE(2).
    r.Interface.Length = static_cast<USHORT>(length - offsetof(_URB_SELECT_INTERFACE, Interface));
    r.Interface.InterfaceNumber = interfaceNumber;
    r.Interface.AlternateSetting = alternateSetting;
}

void UsbBuildPipeRequest(PURB urb, USHORT length, USHORT function, USBD_PIPE_HANDLE pipeHandle)
{
    auto& r = urb->UrbPipeRequest;
    // Clears at most 'length' bytes, so a caller that declares a shorter URB is not written past
    // its declared size.
    std::memset(&r, 0, length < sizeof(r) ? length : sizeof(r));
    SetHeader(urb, length, function);
    r.PipeHandle = pipeHandle;
}

void UsbBuildGetCurrentFrameNumberRequest(PURB urb)
{
    auto& r = urb->UrbGetCurrentFrameNumber;
    std::memset(&r, 0, sizeof(r));
    // The frame number is filled in by the executor; here it is only cleared.
    SetHeader(urb, sizeof(_URB_GET_CURRENT_FRAME_NUMBER), URB_FUNCTION_GET_CURRENT_FRAME_NUMBER);
}

void UsbBuildIsochronousTransferRequest(PURB urb, ULONG length, USBD_PIPE_HANDLE pipeHandle, PVOID transferBuffer,
                                        PMDL transferBufferMdl, ULONG numPackets, ULONG packetSize, ULONG transferFlags)
{
    // Nothing is written past 'length': a URB too small for its packets gets only those that fit.
    const ULONG fixed = offsetof(_URB_ISOCH_TRANSFER, IsoPacket);
    if (length < fixed)
        return;
    // Counts the whole packet descriptors that fit after the fixed part. For example, fixed + 3
    // descriptors + 5 spare bytes gives fit = 3, and a request for 8 packets is cut to 3.
    const ULONG fit = (length - fixed) / sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    numPackets = numPackets < fit ? numPackets : fit;
    std::memset(urb, 0, length);
    auto& r = urb->UrbIsochronousTransfer;
    SetHeader(urb, static_cast<USHORT>(length), URB_FUNCTION_ISOCH_TRANSFER);
    r.PipeHandle = pipeHandle;
    r.TransferFlags = transferFlags;
    // Computed after the clamp, so the buffer length covers only the packets described.
    r.TransferBufferLength = numPackets * packetSize;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMdl;
    r.NumberOfPackets = numPackets;
    for (ULONG i = 0; i < numPackets; ++i) {
        // Packets are laid out back to back. With packetSize 192, packet 2 starts at 384. The
        // executor derives each packet's length from the next packet's offset.
        r.IsoPacket[i].Offset = i * packetSize;
        r.IsoPacket[i].Length = packetSize;
    }
}

void USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION versionInformation)
{
    // A null pointer is ignored. Otherwise two fixed values are reported.
    if (versionInformation) {
        versionInformation->USBDI_Version = 0x600;
        versionInformation->Supported_USB_Version = 0x200;
    }
}
