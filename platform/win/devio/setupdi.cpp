// SetupDi over the device-interface registry: each set is a snapshot taken when it is made.
#include <cstddef>
#include <cstring>

#include "platform/win/devio/device_registry.h"
#include "platform/win/handles.h"

namespace platform {
namespace {

// The set is a KObject, so an HDEVINFO is an ordinary entry of the handle table;
// SetupDiDestroyDeviceInfoList and CloseHandle both remove it, and later calls with it fail in
// LookupSet.
class DevInfoSet : public KObject {
public:
    std::vector<DeviceInterfaceRecord> items;
};

// LookupHandleAs casts dynamically, so both an unknown handle and a handle of another kind come
// back null here with ERROR_INVALID_HANDLE set.
std::shared_ptr<DevInfoSet> LookupSet(HDEVINFO set)
{
    auto s = LookupHandleAs<DevInfoSet>(set);
    if (!s) SetLastError(ERROR_INVALID_HANDLE);
    return s;
}

// Items are numbered from 1 in Reserved, so a zeroed record names nothing.
const DeviceInterfaceRecord* ItemOf(const DevInfoSet& set, ULONG_PTR reserved)
{
    // With three items, Reserved values 1, 2 and 3 select items[0] to items[2]; 0 and 4 fail with
    // ERROR_INVALID_PARAMETER.
    if (reserved == 0 || reserved > set.items.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set.items[reserved - 1];
}

// Both DevInst and Reserved get the 1-based position (index 2 gives 3); Reserved is the value
// ItemOf and the interface filter read back later.
void FillDevInfo(SP_DEVINFO_DATA* devInfo, const DeviceInterfaceRecord& record, std::size_t index)
{
    devInfo->ClassGuid = record.classGuid;
    devInfo->DevInst = static_cast<DWORD>(index + 1);
    devInfo->Reserved = index + 1;
}

// Only the type is chosen here; the bytes are returned as the record stores them, so a property
// must be encoded to match (AttachHidDevice stores SPDRP_ADDRESS as four low-byte-first bytes for
// REG_DWORD).
DWORD RegistryTypeOf(DWORD property)
{
    switch (property) {
    case SPDRP_ADDRESS: return REG_DWORD;
    case SPDRP_HARDWAREID: return REG_MULTI_SZ;
    case SPDRP_DEVICEDESC:
    case SPDRP_CLASS:
    case SPDRP_DRIVER:
    case SPDRP_MFG:
    case SPDRP_FRIENDLYNAME:
    case SPDRP_LOCATION_INFORMATION:
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME: return REG_SZ;
    default: return REG_BINARY;
    }
}

}  // namespace
}  // namespace platform

using namespace platform;

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags)
{
    // A class GUID is required unless DIGCF_ALLCLASSES is set; no other flag bit is read.
    if (!(flags & DIGCF_ALLCLASSES) && !classGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DevInfoSet>();
    // When DIGCF_ALLCLASSES is set, classGuid is never dereferenced, so it may be null.
    set->items = (flags & DIGCF_ALLCLASSES) ? AllPresentDeviceInterfaces() : PresentDeviceInterfaces(*classGuid);
    return InsertHandle(std::move(set));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* devInfo)
{
    auto set = LookupSet(handle);
    if (!set) return FALSE;
    // A null record gives ERROR_INVALID_PARAMETER, while a record with the wrong cbSize gives
    // ERROR_INVALID_USER_BUFFER.
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(devInfo ? ERROR_INVALID_USER_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Callers count index up from 0 until this ERROR_NO_MORE_ITEMS.
    if (index >= set->items.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    FillDevInfo(devInfo, set->items[index], index);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, SP_DEVINFO_DATA* devInfo, const GUID* classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data)
{
    auto set = LookupSet(handle);
    if (!set) return FALSE;
    if (!classGuid || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(data && classGuid ? ERROR_INVALID_USER_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The index counts the matching interfaces (of one device when devInfo is given).
    DWORD seen = 0;
    // Items [A, B, A] with classGuid A: index 0 returns item 0 (Reserved 1) and index 1 returns
    // item 2 (Reserved 3); with a devInfo whose Reserved is 3, only index 0 finds anything.
    for (std::size_t i = 0; i < set->items.size(); ++i) {
        if (set->items[i].classGuid != *classGuid) continue;
        if (devInfo && devInfo->Reserved != i + 1) continue;
        // Post-increment makes the first match count as 0, so index is compared only among
        // matching items.
        if (seen++ != index) continue;
        data->InterfaceClassGuid = set->items[i].classGuid;
        data->Flags = SPINT_ACTIVE;
        // The 1-based position lets SetupDiGetDeviceInterfaceDetailA find the record again through
        // ItemOf; a zeroed record is refused there.
        data->Reserved = i + 1;
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* devInfo)
{
    auto set = LookupSet(handle);
    if (!set) return FALSE;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Data that was zeroed, or filled from a larger set, fails here with ERROR_INVALID_PARAMETER.
    const DeviceInterfaceRecord* record = ItemOf(*set, data->Reserved);
    if (!record) return FALSE;
    if (devInfo) {
        if (devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        // Reserved is 1-based, and FillDevInfo takes a 0-based index.
        FillDevInfo(devInfo, *record, data->Reserved - 1);
    }
    // The size is the fixed part up to DevicePath plus the path and its NUL; if DevicePath sits at
    // offset 4, a 40-character path needs 45 bytes.
    const DWORD required =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + record->path.size() + 1);
    // This is set before any buffer check, so a first call with a null detail and size 0 learns
    // the size.
    if (requiredSize) *requiredSize = required;
    if (!detail || detailSize < required) {
        // A size without a record is the caller's mistake; a short record is the size query.
        SetLastError(!detail && detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize is read only once the buffer is known to be large enough, so a size query never
    // touches detail.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, record->path.c_str(), record->path.size() + 1);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, SP_DEVINFO_DATA* devInfo, DWORD property, DWORD* regType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize)
{
    auto set = LookupSet(handle);
    if (!set) return FALSE;
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(devInfo ? ERROR_INVALID_USER_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Properties are found through devInfo's Reserved, so devInfo must have been filled by a call
    // on this same set.
    const DeviceInterfaceRecord* record = ItemOf(*set, devInfo->Reserved);
    if (!record) return FALSE;
    auto it = record->properties.find(property);
    if (it == record->properties.end()) {
        // A property the record does not hold fails with ERROR_INVALID_DATA, not a size error.
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const auto& value = it->second;
    if (regType) *regType = RegistryTypeOf(property);
    // regType and requiredSize are filled before the buffer check, so a call with a null buffer
    // and size 0 works as a query.
    if (requiredSize) *requiredSize = static_cast<DWORD>(value.size());
    if (!buffer || bufferSize < value.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.data(), value.size());
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle)
{
    // The handle is checked as a set first, so this call never closes a handle of another kind.
    if (!LookupSet(handle)) return FALSE;
    return CloseHandle(handle);
}
