#pragma once
// The object namespace: named device objects ("\Device\...") and symbolic links
// ("\DosDevices\NAME", which user mode opens as "\\.\NAME"; "\??\" is the same folder).
#include <string>

#include "platform/kernel/kernel_types.h"

// Fails with STATUS_OBJECT_NAME_COLLISION if the link name is taken. The target need not exist.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);

namespace platform::kernel {
// Target of a symbolic link ("\DosDevices\vtift-0" -> "\Device\vtift-0"); empty if no such link.
std::u16string SymbolicLinkTarget(const std::u16string& linkName);
}  // namespace platform::kernel
