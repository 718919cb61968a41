#pragma once
// The descriptor copies of a DEVICEINFO as their records. The record may hold them as raw bytes
// or as the records themselves; either way the sizes match and a copy is all it takes.
#include <cstring>

#include "contracts/dfu_ioctl.h"
#include "dfu/device_info.h"
#include "platform/usb/usb_records.h"

inline USB_DEVICE_DESCRIPTOR DeviceDescOf(const DEVICEINFO& d)
{
    static_assert(sizeof(d.m_DeviceDesc) == sizeof(USB_DEVICE_DESCRIPTOR));
    USB_DEVICE_DESCRIPTOR r;
    std::memcpy(&r, &d.m_DeviceDesc, sizeof r);
    return r;
}

inline _DFU_DESCRIPTORS DfuDescOf(const DEVICEINFO& d)
{
    static_assert(sizeof(d.m_DfuDesc) == sizeof(_DFU_DESCRIPTORS));
    _DFU_DESCRIPTORS r;
    std::memcpy(&r, &d.m_DfuDesc, sizeof r);
    return r;
}

inline void SetDeviceDesc(DEVICEINFO& d, const USB_DEVICE_DESCRIPTOR& desc) { std::memcpy(&d.m_DeviceDesc, &desc, sizeof desc); }
inline void SetDfuDesc(DEVICEINFO& d, const _DFU_DESCRIPTORS& desc) { std::memcpy(&d.m_DfuDesc, &desc, sizeof desc); }

// The largest wTransferSize the download and upload engines take (their buffers are sized for it).
constexpr DWORD kMaxTransferSize = 4096;
// Block numbers of a transfer count modulo this: the device counter wraps to 0 after 65534.
constexpr DWORD kBlockNumberModulus = 65535;

// Block size of a transfer: the larger of wTransferSize and bMaxPacketSize0.
inline DWORD TransferBlockSize(const DEVICEINFO& d)
{
    const DWORD ts = DfuDescOf(d).DfuFunctionalDescriptor.wTransferSize;
    const DWORD mp = DeviceDescOf(d).bMaxPacketSize0;
    return ts > mp ? ts : mp;
}
