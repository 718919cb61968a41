#pragma once
// Process-level services: the named single-instance lock, library loading, the module folder.
#include <string>

#include "platform/win/handles.h"
#include "platform/win/types.h"

// A named mutex as the single-instance guard uses it. Another holder of the same name (in this
// or another process) gives a valid handle with last error ERROR_ALREADY_EXISTS. The lock is an
// advisory file lock, so the system releases it when the process ends, also after a crash.
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, LPCSTR name);
inline HANDLE CreateMutex(void* sa, BOOL initialOwner, LPCSTR name) { return CreateMutexA(sa, initialOwner, name); }

using HMODULE = void*;
using HINSTANCE = void*;
using FARPROC = void (*)();

// A bare name is looked for beside the executable, then in the current folder, then by the
// system's own library search; a name with a '/' is opened as it stands.
HMODULE LoadLibraryA(LPCSTR name);
inline HMODULE LoadLibrary(LPCSTR name) { return LoadLibraryA(name); }
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace platform {

// Text of the last library-loading failure on this thread (for messages).
std::string LastLibraryError();

// Folder of the running executable, without a trailing '/'.
std::string ExecutableFolder();

// Folder for runtime locks: $XDG_RUNTIME_DIR, else ${TMPDIR:-/tmp}/kestrun-UID when that is this
// user's own real folder with mode 0700; otherwise (said as a diagnostic) the per-user cache
// folder, so no other user can hold or redirect the lock.
std::string RuntimeFolder();

}  // namespace platform
