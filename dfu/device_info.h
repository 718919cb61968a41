#pragma once
// One listed DFU device: its interface path and name, the descriptors read when it was listed,
// and the bookkeeping of the worker that runs on it. The record holds no window: its row and
// progress bar belong to the view, so the last share of a record can go on any thread without
// waiting for the window thread.
#include "dfu/dfu_vocabulary.h"
#include "contracts/dfu_ioctl.h"
#include "platform/usb/usb_records.h"
#include "platform/win/cstring.h"
#include "platform/win/handles.h"

struct DEVICEINFO {
    CString m_strPath;
    CString m_strName;
    CString m_strInterface;
    CString m_strSerial;  // the USB serial number string, read with the descriptors (empty: none)
    BYTE m_bProgressShown = 0;  // the view shows a bar for this record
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
