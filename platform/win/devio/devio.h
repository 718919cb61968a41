#pragma once
// User-mode device I/O: opening device paths, control calls, reads and writes (plain and
// overlapped), device-interface lists by class GUID with device properties, and device-change
// broadcasts to windows.
//
// What stands behind a device path is a DeviceProvider: the kernel's I/O manager for driver
// devices (\\.\vtusb0, interface paths of vt-usb, \\.\qrnft00 ...), the HID stand-in for HID
// devices. Product code only sees the Win32 calls below.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/message.h"
#include "platform/win/types.h"

namespace platform {

// One open instance of a device path (one per successful CreateFile).
class DeviceFile {
public:
    using Completion = std::function<void(DWORD win32Error, DWORD bytes)>;
    virtual ~DeviceFile() = default;
    // Synchronous control call. Returns a Win32 error code (ERROR_SUCCESS on success) and the
    // byte count in 'returned'. Must never touch 'in' or 'out' beyond the given lengths.
    virtual DWORD Ioctl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD& returned) = 0;
    // Reads and writes complete exactly once through 'done', at once or later from any thread.
    // The buffer stays valid until 'done' runs.
    virtual void Read(void* /*buffer*/, DWORD /*length*/, Completion done) { done(ERROR_INVALID_FUNCTION, 0); }
    virtual void Write(const void* /*buffer*/, DWORD /*length*/, Completion done) { done(ERROR_INVALID_FUNCTION, 0); }
    // Completes every pending read and write with ERROR_OPERATION_ABORTED.
    virtual void CancelPending() {}
    // The last handle is being closed; pending I/O is cancelled first by the caller. A call that
    // another thread had already started through the handle finishes before Close runs.
    virtual void Close() {}
};

class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    // Opens path (exact or lower-cased match is the provider's choice). Returns a Win32 error;
    // ERROR_FILE_NOT_FOUND when the path is not this provider's.
    virtual DWORD Open(const std::string& path, DWORD desiredAccess, DWORD shareMode, std::unique_ptr<DeviceFile>& file) = 0;
};

// Providers are asked in registration order; the first that does not answer ERROR_FILE_NOT_FOUND wins.
void RegisterDeviceProvider(DeviceProvider* provider);
void UnregisterDeviceProvider(DeviceProvider* provider);

// Device-interface registry (what SetupDi lists and what broadcasts announce).
struct DeviceInterfaceRecord {
    GUID classGuid{};
    std::string path;                                  // the interface's device path
    std::map<DWORD, std::vector<BYTE>> properties;     // SPDRP_* -> raw value (strings NUL-terminated)
};

// Adds or re-enables an interface: it appears in the lists and a DBT_DEVICEARRIVAL broadcast goes
// to every window registered for its class. Returns false if the path is already enabled.
bool EnableDeviceInterface(const DeviceInterfaceRecord& record);
// Removes an interface: gone from the lists, then DBT_DEVICEREMOVECOMPLETE is broadcast.
bool DisableDeviceInterface(const std::string& path);
std::vector<DeviceInterfaceRecord> PresentDeviceInterfaces(const GUID& classGuid);

}  // namespace platform

// ---- Win32 file and control calls ----
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

struct OVERLAPPED {
    ULONG_PTR Internal = 0;      // Win32 error of the finished operation
    ULONG_PTR InternalHigh = 0;  // bytes transferred
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;     // set when the operation finishes
};
using LPOVERLAPPED = OVERLAPPED*;
struct SECURITY_ATTRIBUTES;

HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);
inline HANDLE CreateFile(LPCSTR p, DWORD a, DWORD s, SECURITY_ATTRIBUTES* sa, DWORD c, DWORD f, HANDLE t)
{
    return CreateFileA(p, a, s, sa, c, f, t);
}
// Synchronous unless the handle was opened with FILE_FLAG_OVERLAPPED and overlapped is given.
// A synchronous call is a cancellation point of the calling worker.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait);
BOOL CancelIo(HANDLE file);

// ---- SetupAPI ----
using HDEVINFO = void*;
constexpr DWORD DIGCF_DEFAULT = 0x1;
constexpr DWORD DIGCF_PRESENT = 0x2;
constexpr DWORD DIGCF_ALLCLASSES = 0x4;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
constexpr DWORD SPDRP_DEVICEDESC = 0x0;
constexpr DWORD SPDRP_HARDWAREID = 0x1;
constexpr DWORD SPDRP_CLASS = 0x7;
constexpr DWORD SPDRP_DRIVER = 0x9;
constexpr DWORD SPDRP_MFG = 0xB;
constexpr DWORD SPDRP_FRIENDLYNAME = 0xC;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 0xD;
constexpr DWORD SPDRP_PHYSICAL_DEVICE_OBJECT_NAME = 0xE;
constexpr DWORD SPDRP_ADDRESS = 0x1C;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD SPINT_ACTIVE = 0x1;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;        // callers set sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
    char DevicePath[1];  // NUL-terminated, continues past the record
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;
using SP_DEVICE_INTERFACE_DETAIL_DATA = SP_DEVICE_INTERFACE_DETAIL_DATA_A;
using PSP_DEVICE_INTERFACE_DETAIL_DATA = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
inline HDEVINFO SetupDiGetClassDevs(const GUID* g, LPCSTR e, HWND p, DWORD f) { return SetupDiGetClassDevsA(g, e, p, f); }
// With DIGCF_DEVICEINTERFACE the set holds the present interfaces of classGuid (of every class with
// DIGCF_ALLCLASSES); without it, the devices behind them, which SetupDiEnumDeviceInfo walks.
// Every set is a snapshot; each interface is one device. The set is a handle: destroy it.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* devInfo);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* devInfo, const GUID* classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize, DWORD* requiredSize,
                                      SP_DEVINFO_DATA* devInfo);
inline BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO s, SP_DEVICE_INTERFACE_DATA* d, PSP_DEVICE_INTERFACE_DETAIL_DATA_A dd,
                                            DWORD ds, DWORD* r, SP_DEVINFO_DATA* di)
{
    return SetupDiGetDeviceInterfaceDetailA(s, d, dd, ds, r, di);
}
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* devInfo, DWORD property, DWORD* regType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);
inline BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO s, SP_DEVINFO_DATA* d, DWORD p, DWORD* t, BYTE* b, DWORD bs, DWORD* r)
{
    return SetupDiGetDeviceRegistryPropertyA(s, d, p, t, b, bs, r);
}
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- Device-change broadcasts ----
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x5;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x0;
using HDEVNOTIFY = void*;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];  // NUL-terminated, continues past the record
};
using DEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_A;

// The broadcast is sent (SendMessage) to each registered window with WM_DEVICECHANGE,
// wParam the event and lParam the record, which is valid only during the call.
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x4;
HDEVNOTIFY RegisterDeviceNotificationA(HWND recipient, LPVOID filter, DWORD flags);
inline HDEVNOTIFY RegisterDeviceNotification(HWND r, LPVOID f, DWORD fl) { return RegisterDeviceNotificationA(r, f, fl); }
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
