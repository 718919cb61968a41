#pragma once
// Kernel-object handles. A HANDLE names an entry of one process-wide table; the table holds a
// reference to the object, so a handle that was closed (or never existed) is reported as
// ERROR_INVALID_HANDLE instead of touching freed memory.
#include <memory>

#include "platform/win/types.h"

namespace platform {

class KObject : public std::enable_shared_from_this<KObject> {
public:
    virtual ~KObject() = default;
    // Called once for each handle of this object when CloseHandle removes it.
    virtual void OnHandleClosed() {}
};

HANDLE InsertHandle(std::shared_ptr<KObject> object);
std::shared_ptr<KObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Number of open handles (tests check that an operation closes what it opened).
std::size_t OpenHandleCount();

}  // namespace platform

BOOL CloseHandle(HANDLE handle);
