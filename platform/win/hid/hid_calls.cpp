// HID.DLL over DeviceIoControl on an open HID path.
#include "platform/win/hid/hid_backend.h"
#include "platform/win/hid/hid_ioctl.h"
#include "platform/win/hid/hidsdi.h"

// A heap record holding the caps computed from the report descriptor, tagged so
// HidD_FreePreparsedData and HidP_GetCaps refuse pointers that are not such a record.
struct HIDP_PREPARSED_DATA {
    std::uint32_t magic;
    HIDP_CAPS caps;
};

namespace {

// Written when a record is made, checked before it is read or freed, and cleared just before
// delete.
constexpr std::uint32_t kPreparsedMagic = 0x50444948;  // tells our records from stray pointers

// The HidString value travels as a DWORD input; HidFile writes UTF-16 text into buffer, cut to
// length. On failure the error is left as DeviceIoControl leaves it.
BOOLEAN GetString(HANDLE device, platform::hid::HidString which, PVOID buffer, ULONG length)
{
    DWORD kind = static_cast<DWORD>(which);
    DWORD returned = 0;
    return DeviceIoControl(device, platform::hid::IOCTL_KHID_GET_STRING, &kind, sizeof kind, buffer, length, &returned,
                           nullptr)
               ? TRUE
               : FALSE;
}

}  // namespace

void HidD_GetHidGuid(LPGUID guid)
{
    if (guid) *guid = platform::hid::kHidInterfaceClass;
}

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes)
{
    if (!attributes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // HidFile answers with three USHORTs in this order: vendor, product, version.
    USHORT values[3] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(device, platform::hid::IOCTL_KHID_GET_ATTRIBUTES, nullptr, 0, values, sizeof values, &returned,
                         nullptr))
        return FALSE;
    attributes->VendorID = values[0];
    attributes->ProductID = values[1];
    attributes->VersionNumber = values[2];
    return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *data = nullptr;
    // HidFile copies only what fits and answers a longer descriptor with ERROR_MORE_DATA, so such
    // a device yields no preparsed data.
    std::vector<BYTE> descriptor(4096);  // the largest descriptor a HID device may have
    DWORD returned = 0;
    if (!DeviceIoControl(device, platform::hid::IOCTL_KHID_GET_REPORT_DESCRIPTOR, nullptr, 0, descriptor.data(),
                         static_cast<DWORD>(descriptor.size()), &returned, nullptr))
        return FALSE;
    // Trimmed to the bytes actually returned, so the parser never sees the unused zero tail.
    descriptor.resize(returned);
    auto summary = platform::hid::ParseReportDescriptor(descriptor);
    if (!summary.valid) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Caps fields that are not set below stay zero.
    auto* p = new HIDP_PREPARSED_DATA{kPreparsedMagic, {}};
    p->caps.Usage = summary.usage;
    p->caps.UsagePage = summary.usagePage;
    p->caps.InputReportByteLength = summary.inputLength;
    p->caps.OutputReportByteLength = summary.outputLength;
    p->caps.FeatureReportByteLength = summary.featureLength;
    p->caps.NumberLinkCollectionNodes = summary.collections;
    *data = p;
    return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data)
{
    if (!data || data->magic != kPreparsedMagic) return FALSE;
    data->magic = 0;
    delete data;
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps)
{
    // Failure is an NTSTATUS value; no last error is set.
    if (!data || !caps || data->magic != kPreparsedMagic) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *caps = data->caps;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG length)
{
    return GetString(device, platform::hid::HidString::Manufacturer, buffer, length);
}

BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG length)
{
    return GetString(device, platform::hid::HidString::Product, buffer, length);
}

BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG length)
{
    return GetString(device, platform::hid::HidString::SerialNumber, buffer, length);
}

BOOLEAN HidD_SetFeature(HANDLE device, PVOID buffer, ULONG length)
{
    DWORD returned = 0;
    // The feature report, report ID first, goes as the input buffer; HidFile refuses length 0 with
    // ERROR_INVALID_PARAMETER.
    return DeviceIoControl(device, platform::hid::IOCTL_KHID_SET_FEATURE, buffer, length, nullptr, 0, &returned, nullptr)
               ? TRUE
               : FALSE;
}
