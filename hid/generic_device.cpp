/*
 * Keeps a device interface's Setup API properties and the handle opened on it. The constructor
 * copies the GUIDs, puts an owned valid handle under a shared HandleOwner and, when given a set
 * and an interface, reads the description, class, address and path. Each property is read in two
 * steps: a size query, then a read into a zeroed buffer one element longer. SetDeviceInfo with a
 * driver key searches the present devices for that key and reads the match's properties again.
 */
#include "hid/generic_device.h"

#include <cstring>
#include <new>

// Closes the handle when the last shared_ptr to it is released; copying is disabled, so the handle
// is shared only through that pointer.
class CGenericDevice::HandleOwner {
public:
    explicit HandleOwner(HANDLE h) : m_h(h) {}
    ~HandleOwner() { CGenericDevice::Close(m_h); }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;

private:
    HANDLE m_h;
};

namespace {

// A single writable byte returned for every unread text, since the getters hand out char*.
char g_empty[1] = {0};

// A buffer of the size the Setup API reports, filled with the property; empty when unreadable.
template <class T>
std::shared_ptr<T[]> ReadProperty(HDEVINFO set, SP_DEVINFO_DATA* dev, DWORD property, DWORD& size)
{
    // A size of 0 covers both an absent property and a failed query, and either way the buffer is
    // null.
    size = CGenericDevice::GetDeviceRegistryPropertySize(set, dev, property);
    if (size == 0) return nullptr;
    std::shared_ptr<T[]> buffer(new (std::nothrow) T[size + 1]());  // +1 keeps a text terminated
    // On a failed read, size is reset to 0, so for the address m_cbAddress becomes 0 and
    // GetDeviceAddress returns 0.
    if (!buffer || !CGenericDevice::GetDeviceRegistryProperty(set, dev, property, reinterpret_cast<BYTE*>(buffer.get()), size)) {
        size = 0;
        return nullptr;
    }
    return buffer;
}

}  // namespace

char* CGenericDevice::Text(const std::shared_ptr<char[]>& p) { return p ? p.get() : g_empty; }

CGenericDevice::CGenericDevice() = default;

CGenericDevice::CGenericDevice(HANDLE hDevice, HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData,
                               const GUID* pClassGuid, const GUID* pInterfaceGuid, BOOL bOwnsHandle)
    : m_hDevice(hDevice), m_bOwnsHandle(bOwnsHandle)
{
    if (pClassGuid) m_ClassGUID = *pClassGuid;
    if (pInterfaceGuid) m_InterfaceGUID = *pInterfaceGuid;
    // A handle that is not owned, or is null or INVALID_HANDLE_VALUE, gets no owner and is never
    // closed by this class.
    if (bOwnsHandle && hDevice && hDevice != INVALID_HANDLE_VALUE) m_pHandleOwner = std::make_shared<HandleOwner>(hDevice);
    if (hDevInfo && pInterfaceData) SetDeviceInfo(hDevInfo, pInterfaceData);
}

CGenericDevice::~CGenericDevice() = default;  // the shared owners close and free after the last copy

HANDLE CGenericDevice::Open(const char* pszPath)
{
    // The handle is opened for overlapped I/O, so every read and write on it must pass an
    // OVERLAPPED, as WriteReport and the reader do.
    return CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

void CGenericDevice::Close(HANDLE& hDevice)
{
    // Nulls the caller's variable as well; the HandleOwner passes its own copy.
    if (hDevice && hDevice != INVALID_HANDLE_VALUE) CloseHandle(hDevice);
    hDevice = nullptr;
}

DWORD CGenericDevice::GetDeviceRegistryPropertySize(HDEVINFO hDevInfo, SP_DEVINFO_DATA* pDevInfoData, DWORD dwProperty)
{
    DWORD required = 0;
    SetupDiGetDeviceRegistryPropertyA(hDevInfo, pDevInfoData, dwProperty, nullptr, nullptr, 0, &required);
    // The query with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER; any other
    // result gives 0.
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? required : 0;
}

BOOL CGenericDevice::GetDeviceRegistryProperty(HDEVINFO hDevInfo, SP_DEVINFO_DATA* pDevInfoData, DWORD dwProperty,
                                               BYTE* pBuffer, DWORD dwSize)
{
    return SetupDiGetDeviceRegistryPropertyA(hDevInfo, pDevInfoData, dwProperty, nullptr, pBuffer, dwSize, nullptr);
}

DWORD CGenericDevice::GetDeviceSymbolicNameSize(HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData)
{
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(hDevInfo, pInterfaceData, nullptr, 0, &required, nullptr);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? required : 0;
}

BOOL CGenericDevice::GetDeviceSymbolicName(HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData, char* pszBuffer,
                                           DWORD dwSize)
{
    // The bytes before DevicePath; the path takes the remaining dwSize - header bytes.
    const DWORD header = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    if (!pszBuffer || dwSize <= header) return FALSE;
    // max_align_t elements keep the struct cast aligned, and the count is rounded up: with 16-byte
    // elements, a dwSize of 100 gives 100/16 + 1 = 7 elements, or 112 bytes.
    std::unique_ptr<std::max_align_t[]> storage(new (std::nothrow) std::max_align_t[dwSize / sizeof(std::max_align_t) + 1]);
    if (!storage) return FALSE;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
    // cbSize is the fixed struct size, not dwSize; dwSize is passed separately as the buffer
    // length.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(hDevInfo, pInterfaceData, detail, dwSize, nullptr, nullptr)) return FALSE;
    std::memcpy(pszBuffer, detail->DevicePath, dwSize - header);
    return TRUE;
}

void CGenericDevice::SetDeviceInfo(HDEVINFO hDevInfo, SP_DEVINFO_DATA* pDevInfoData)
{
    DWORD size = 0;
    m_pszDeviceDesc = ReadProperty<char>(hDevInfo, pDevInfoData, SPDRP_DEVICEDESC, size);
    m_pszDeviceClass = ReadProperty<char>(hDevInfo, pDevInfoData, SPDRP_CLASS, size);
    m_pAddress = ReadProperty<BYTE>(hDevInfo, pDevInfoData, SPDRP_ADDRESS, m_cbAddress);
}

void CGenericDevice::SetDeviceInfo(HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData)
{
    SP_DEVINFO_DATA dev{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    DWORD required = 0;
    // This is called only to fill dev; it fails for lack of a buffer, so its result is ignored.
    SetupDiGetDeviceInterfaceDetailA(hDevInfo, pInterfaceData, nullptr, 0, &required, &dev);
    if (dev.Reserved == 0) return;  // the Setup API did not know the interface
    SetDeviceInfo(hDevInfo, &dev);
    DWORD size = GetDeviceSymbolicNameSize(hDevInfo, pInterfaceData);
    const DWORD header = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    if (size <= header) return;
    // For example, size 100 and header 4 give 97 zeroed chars, so the copied path ends in a zero.
    std::shared_ptr<char[]> path(new (std::nothrow) char[size - header + 1]());
    // If the read fails, m_pszDevicePath keeps its earlier value.
    if (path && GetDeviceSymbolicName(hDevInfo, pInterfaceData, path.get(), size)) m_pszDevicePath = std::move(path);
}

int CGenericDevice::SetDeviceInfo(char* pszDriverKey)
{
    // Works only on an object whose description and class were already read.
    if (!pszDriverKey || !m_pszDeviceDesc || !m_pszDeviceClass) return 0;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int found = 0;
    SP_DEVINFO_DATA dev{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    // Stops at the first device whose driver key matches, or when enumeration runs past the last
    // device.
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        DWORD size = 0;
        auto key = ReadProperty<char>(set, &dev, SPDRP_DRIVER, size);
        if (key && std::strcmp(key.get(), pszDriverKey) == 0) {
            // Replaces the description, class and address; the path and driver key stay as they
            // were.
            SetDeviceInfo(set, &dev);
            found = 1;
        }
    }
    // The set is freed whether or not a device matched, and the properties were already copied out
    // of it.
    SetupDiDestroyDeviceInfoList(set);
    return found;
}
