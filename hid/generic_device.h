#pragma once
// A device interface as the Setup API describes it, with the handle opened on it.
//
// Copies share the text buffers and the handle: ownership is shared, so the buffers are freed
// and an owned handle is closed once, when the last copy goes.
#include <memory>

#include "hid/brantor_api.h"
#include "platform/win/devio/devio.h"

class BRANTOR_API CGenericDevice {
public:
    CGenericDevice();
    CGenericDevice(HANDLE hDevice, HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData, const GUID* pClassGuid,
                   const GUID* pInterfaceGuid, BOOL bOwnsHandle);
    CGenericDevice(const CGenericDevice& other) = default;
    CGenericDevice& operator=(const CGenericDevice& other) = default;

    virtual ~CGenericDevice();
    // Given a driver key: finds the present device with that key and reads its Setup data again.
    virtual int SetDeviceInfo(char* pszDriverKey);
    virtual int SetDriverRegKey() = 0;

    const GUID* GetClassGUID() const { return &m_ClassGUID; }
    const GUID* GetInterfaceGUID() const { return &m_InterfaceGUID; }
    HANDLE GetHandle() const { return m_hDevice; }
    // Texts not read are empty strings.
    char* GetDriverRegKey() const { return Text(m_pszDriverKey); }
    char* GetDeviceDesc() const { return Text(m_pszDeviceDesc); }
    char* GetDeviceClass() const { return Text(m_pszDeviceClass); }
    char* GetDevicePath() const { return Text(m_pszDevicePath); }
    // The first byte of the address property; 0 when it was not read.
    BYTE GetDeviceAddress() const { return m_pAddress && m_cbAddress > 0 ? m_pAddress[0] : 0; }

    static HANDLE Open(const char* pszPath);
    static void Close(HANDLE& hDevice);
    static DWORD GetDeviceRegistryPropertySize(HDEVINFO hDevInfo, SP_DEVINFO_DATA* pDevInfoData, DWORD dwProperty);
    static BOOL GetDeviceRegistryProperty(HDEVINFO hDevInfo, SP_DEVINFO_DATA* pDevInfoData, DWORD dwProperty,
                                          BYTE* pBuffer, DWORD dwSize);
    static DWORD GetDeviceSymbolicNameSize(HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData);
    // Copies the interface's path into pszBuffer, which holds dwSize - 4 bytes.
    static BOOL GetDeviceSymbolicName(HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData, char* pszBuffer,
                                      DWORD dwSize);

protected:
    void SetDeviceInfo(HDEVINFO hDevInfo, SP_DEVINFO_DATA* pDevInfoData);
    void SetDeviceInfo(HDEVINFO hDevInfo, SP_DEVICE_INTERFACE_DATA* pInterfaceData);

private:
    class HandleOwner;
    static char* Text(const std::shared_ptr<char[]>& p);

    GUID m_ClassGUID{};
    GUID m_InterfaceGUID{};
    HANDLE m_hDevice = nullptr;
    BOOL m_bOwnsHandle = FALSE;
    std::shared_ptr<HandleOwner> m_pHandleOwner;  // closes an owned handle after the last copy
    std::shared_ptr<char[]> m_pszDriverKey;
    std::shared_ptr<char[]> m_pszDeviceDesc;
    std::shared_ptr<char[]> m_pszDeviceClass;
    std::shared_ptr<BYTE[]> m_pAddress;
    DWORD m_cbAddress = 0;
    std::shared_ptr<char[]> m_pszDevicePath;
};
