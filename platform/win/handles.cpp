/*
 * Keeps one process-wide, mutex-guarded map from handle values to shared objects. InsertHandle
 * hands out a new key for each object, lookups return a shared reference that keeps the object
 * alive after the lock is released, and CloseHandle removes the entry and then notifies the
 * object. A handle value that is not in the map fails with ERROR_INVALID_HANDLE instead of being
 * used.
 */
#include "platform/win/handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/win/error.h"

namespace platform {
namespace {
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KObject>> entries;
    // Keys grow from 0x100 in steps of 4, so no handle is 0 and each new handle gets a value above
    // every earlier one.
    std::uintptr_t next = 0x100;
};
HandleTable& Table()
{
    static auto* t = new HandleTable;  // outlives every static that may close a handle at exit
    return *t;
}
}  // namespace

HANDLE InsertHandle(std::shared_ptr<KObject> object)
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    std::uintptr_t key = t.next;
    t.next += 4;
    t.entries.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KObject> LookupHandle(HANDLE handle)
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    // The shared_ptr is copied under the lock, so the caller's reference stays valid even if the
    // handle is closed right after.
    return it == t.entries.end() ? nullptr : it->second;
}

std::size_t OpenHandleCount()
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    return t.entries.size();
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<platform::KObject> object;
    {
        auto& t = platform::Table();
        std::lock_guard lock(t.mutex);
        auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.entries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The object is moved out and the lock released before OnHandleClosed runs, so the
        // callback can use the table again without deadlock; by then the handle value is already
        // invalid.
        object = std::move(it->second);
        t.entries.erase(it);
    }
    object->OnHandleClosed();
    return TRUE;
}
