#pragma once
// The I/O manager's user-mode face. It registers itself as a device provider of the device I/O
// layer (platform/win/devio/devio.h) as soon as the first device object exists, so CreateFileA on
// "\\.\NAME" links and "\\?\..." interface paths reaches kernel devices; this is the same open
// without going through the handle table.
#include <memory>
#include <string>

#include "platform/win/devio/devio.h"

namespace platform::kernel {

// Opens a kernel device path (sends the create request). Returns a Win32 error.
DWORD OpenKernelDevice(const std::string& path, DWORD desiredAccess, DWORD shareMode, std::unique_ptr<DeviceFile>& file);

}  // namespace platform::kernel
