// Walking a configuration descriptor: every step is bounded by the buffer and by bLength, so a
// malformed descriptor from a device ends the walk instead of running past the buffer.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/usb/urb.h"

// Returns the first descriptor at or after startPosition whose type matches (-1 matches any), or
// null.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType)
{
    if (!descriptorBuffer || !startPosition)
        return nullptr;
    auto* begin = static_cast<UCHAR*>(descriptorBuffer);
    auto* end = begin + totalLength;
    auto* p = static_cast<UCHAR*>(startPosition);
    // A start before the buffer is refused; a start at or past the end simply finds nothing.
    if (p < begin)
        return nullptr;
    // At least the two-byte common header must fit before bLength is read.
    while (p + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
        auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // A bLength under 2 would never move the walk forward, so both that and an overrun end the
        // search.
        if (d->bLength < sizeof(USB_COMMON_DESCRIPTOR) || p + d->bLength > end)
            return nullptr;
        if (descriptorType == -1 || d->bDescriptorType == descriptorType)
            return d;
        p += d->bLength;
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol)
{
    if (!configurationDescriptor)
        return nullptr;
    // Bounded by the descriptor's own wTotalLength, so the caller's buffer must hold that many
    // bytes.
    const ULONG total = configurationDescriptor->wTotalLength;
    auto* p = static_cast<UCHAR*>(startPosition);
    for (;;) {
        auto* d = USBD_ParseDescriptors(configurationDescriptor, total, p, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (!d)
            return nullptr;
        auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
        // A short interface descriptor is skipped rather than matched, since its fields would be
        // read past its bLength.
        const bool whole = d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR);
        if (whole && (interfaceNumber == -1 || i->bInterfaceNumber == interfaceNumber) &&
            (alternateSetting == -1 || i->bAlternateSetting == alternateSetting) &&
            (interfaceClass == -1 || i->bInterfaceClass == interfaceClass) &&
            (interfaceSubClass == -1 || i->bInterfaceSubClass == interfaceSubClass) &&
            (interfaceProtocol == -1 || i->bInterfaceProtocol == interfaceProtocol))
            return i;
        // Resumes after the current interface, so later alternate settings are still found.
        p = reinterpret_cast<UCHAR*>(d) + d->bLength;
    }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList)
{
    // The list ends at the first null InterfaceDescriptor; an empty list is refused.
    if (!configurationDescriptor || !interfaceList || !interfaceList[0].InterfaceDescriptor)
        return nullptr;
    // The size is the fixed part plus one sized record per listed interface. For interfaces with 2
    // and 1 endpoints, that is the offset + GET_USBD_INTERFACE_SIZE(2) +
    // GET_USBD_INTERFACE_SIZE(1).
    size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (auto* e = interfaceList; e->InterfaceDescriptor; ++e)
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
    // Hdr.Length is 16 bits, so a larger request cannot be described.
    if (size > 0xFFFF)
        return nullptr;
    // The URB union is larger than a one-interface request; allocate at least that much so
    // code that reads the URB through the union stays inside the allocation.
    const size_t allocation = size < sizeof(URB) ? sizeof(URB) : size;
    // calloc zeroes everything the builder and the loop below leave unset. The URB is released
    // with std::free.
    auto* urb = static_cast<PURB>(std::calloc(1, allocation));
    if (!urb)
        return nullptr;
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configurationDescriptor);
    auto* place = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* e = interfaceList; e->InterfaceDescriptor; ++e) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(place);
        const ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = GET_USBD_INTERFACE_SIZE(pipes);
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        // Only MaximumTransferSize is preset; the other pipe fields stay zero until the executor
        // fills them.
        for (ULONG k = 0; k < pipes; ++k)
            info->Pipes[k].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // Each list entry's Interface points into the URB and is valid only while the URB lives.
        e->Interface = info;
        place += info->Length;
    }
    return urb;
}
