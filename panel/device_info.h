#pragma once
// One listed DFU device: its interface path and name, the descriptors read when it was listed,
// its progress bar and the bookkeeping of the worker that runs on it.
#include "dfu/dfu_vocabulary.h"
#include "contracts/dfu_ioctl.h"
#include "platform/ui/controls.h"
#include "platform/usb/usb_records.h"
#include "platform/win/cstring.h"
#include "platform/win/handles.h"

struct DEVICEINFO {
    CString m_strPath;
    CString m_strName;
    CString m_strInterface;
    CProgressCtrl m_Progress;
    BYTE m_bProgressShown = 0;
    HANDLE m_hWorker = nullptr;
    DWORD m_dwResult = DFU_RESULT_OK;
    DWORD m_dwWorkerId = 0;
    USB_DEVICE_DESCRIPTOR m_DeviceDesc{};
    _DFU_DESCRIPTORS m_DfuDesc{};
    BYTE m_bRemovePending = 0;
    BYTE m_bDownloading = 0;
    BYTE m_bUploading = 0;
    BYTE* m_pImage = nullptr;
    DWORD m_nImageLength = 0;
};
