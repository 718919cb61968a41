#pragma once
// The chosen firmware file as one value: what "Select FIRMWARE" (or a command line) chose, its
// classification, and its bytes, read once. The workflows and the download engine share it
// read-only; nothing downstream opens the chosen file again.
#include <memory>
#include <vector>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

struct FirmwareChoice {
    CString path;
    CString name;   // the file's name in its folder
    CString ext;    // as spelled, without the dot
    CString title;  // the name without its extension
    int kind = 0;    // FirmwareFileKind
    int family = 0;  // FirmwareFamily
    std::shared_ptr<const std::vector<BYTE>> bytes;
};
