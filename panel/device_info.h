#pragma once
// One listed DFU device. The descriptor copies are kept as raw bytes until the USB and DFU
// driver records exist; their sizes are those of USB_DEVICE_DESCRIPTOR and _DFU_DESCRIPTORS.
#include <array>

#include "platform/ui/controls.h"
#include "platform/win/cstring.h"
#include "platform/win/handles.h"

constexpr DWORD DFU_RESULT_OK = 0x12340000;

struct DEVICEINFO {
    CString m_strPath;
    CString m_strName;
    CString m_strInterface;
    CProgressCtrl m_Progress;
    BYTE m_bProgressShown = 0;
    HANDLE m_hWorker = nullptr;
    DWORD m_dwResult = DFU_RESULT_OK;
    DWORD m_dwWorkerId = 0;
    std::array<BYTE, 18> m_DeviceDesc{};
    std::array<BYTE, 20> m_DfuDesc{};
    BYTE m_bRemovePending = 0;
    BYTE m_bDownloading = 0;
    BYTE m_bUploading = 0;
    BYTE* m_pImage = nullptr;
    DWORD m_nImageLength = 0;
};
