// CreateFile over the registered device providers, and the I/O calls on the handles it returns.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <shared_mutex>

#include "platform/win/devio/devio.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"

namespace platform {
namespace {

struct ProviderList {
    // Shared while a provider opens a path, so an unregistering provider waits for its opens.
    std::shared_mutex mutex;
    std::vector<DeviceProvider*> providers;
};
ProviderList& Providers()
{
    static auto* p = new ProviderList;
    return *p;
}

// One read, write or control call in flight. Guarded by the wait lock.
struct IoOperation {
    bool done = false;
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    OVERLAPPED* overlapped = nullptr;
    std::shared_ptr<Event> userEvent;          // the OVERLAPPED's event
    std::shared_ptr<ChangeSignal> fileSignal;  // for GetOverlappedResult without an event
    std::shared_ptr<Event> finished = std::make_shared<Event>(true, false);
    std::condition_variable finishedCv;  // for the wait that must not be cancelled

    void CompleteLocked(DWORD e, DWORD n)
    {
        if (done) return;  // a device that completes twice must not write to a reused OVERLAPPED
        done = true;
        error = e;
        bytes = n;
        if (overlapped) {
            overlapped->Internal = e;
            overlapped->InternalHigh = n;
        }
        if (userEvent) userEvent->SetLocked();
        fileSignal->NotifyLocked();
        finished->SetLocked();
        finishedCv.notify_all();
    }
};

class FileObject : public KObject {
public:
    FileObject(std::unique_ptr<DeviceFile> file, bool overlapped) : m_file(std::move(file)), m_overlapped(overlapped) {}
    ~FileObject() override
    {
        // The last reference is gone: no handle and no call in flight any more.
        m_file->CancelPending();
        m_file->Close();
    }
    void OnHandleClosed() override
    {
        {
            auto lock = WaitLock();
            m_closed = true;
        }
        m_file->CancelPending();
    }
    bool Closed() const { return m_closed.load(std::memory_order_acquire); }

    DeviceFile& File() { return *m_file; }
    bool Overlapped() const { return m_overlapped; }
    const std::shared_ptr<ChangeSignal>& Signal() const { return m_signal; }

private:
    std::unique_ptr<DeviceFile> m_file;
    bool m_overlapped;
    // Set under the wait lock (waiters check it there); read without it on every request.
    std::atomic<bool> m_closed{false};
    std::shared_ptr<ChangeSignal> m_signal = std::make_shared<ChangeSignal>();
};

std::shared_ptr<FileObject> LookupFile(HANDLE handle)
{
    auto file = LookupHandleAs<FileObject>(handle);
    if (!file || file->Closed()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return file;
}

BOOL Finish(DWORD error, DWORD bytes, LPDWORD bytesOut)
{
    if (bytesOut) *bytesOut = bytes;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Waits for a synchronous transfer. If the worker is cancelled meanwhile, the transfer is cancelled
// and awaited before unwinding: the caller's buffer must not be written after it has gone.
void WaitSynchronous(FileObject& file, const std::shared_ptr<IoOperation>& op)
{
    try {
        WaitForObjects({op->finished}, false, INFINITE);
    } catch (const ThreadCancelled&) {
        file.File().CancelPending();
        auto lock = WaitLock();
        op->finishedCv.wait(lock, [&] { return op->done; });
        throw;
    }
}

enum class Direction { Read, Write };

BOOL Transfer(Direction direction, HANDLE handle, void* buffer, DWORD length, LPDWORD bytesOut, LPOVERLAPPED overlapped)
{
    auto file = LookupFile(handle);
    if (!file) return FALSE;
    if (!buffer && length > 0) return Finish(ERROR_INVALID_PARAMETER, 0, bytesOut);
    const bool async = file->Overlapped();
    if (async && !overlapped) return Finish(ERROR_INVALID_PARAMETER, 0, bytesOut);
    if (!async) CancellationPoint();

    auto op = std::make_shared<IoOperation>();
    op->fileSignal = file->Signal();
    if (async) {
        if (overlapped->hEvent) {
            op->userEvent = LookupHandleAs<Event>(overlapped->hEvent);
            if (!op->userEvent) return Finish(ERROR_INVALID_HANDLE, 0, bytesOut);
            op->userEvent->Reset();
        }
        auto lock = WaitLock();
        op->overlapped = overlapped;
        overlapped->Internal = ERROR_IO_PENDING;
        overlapped->InternalHigh = 0;
    }
    DeviceFile::Completion done = [op](DWORD error, DWORD bytes) {
        auto lock = WaitLock();
        op->CompleteLocked(error, bytes);
    };
    if (direction == Direction::Read)
        file->File().Read(buffer, length, std::move(done));
    else
        file->File().Write(buffer, length, std::move(done));

    if (async) {
        auto lock = WaitLock();
        if (!op->done) {
            lock.unlock();
            if (bytesOut) *bytesOut = 0;
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
    } else {
        WaitSynchronous(*file, op);
    }
    auto lock = WaitLock();
    return Finish(op->error, op->bytes, bytesOut);
}

}  // namespace

void RegisterDeviceProvider(DeviceProvider* provider)
{
    auto& p = Providers();
    std::unique_lock lock(p.mutex);
    if (std::find(p.providers.begin(), p.providers.end(), provider) == p.providers.end()) p.providers.push_back(provider);
}

void UnregisterDeviceProvider(DeviceProvider* provider)
{
    auto& p = Providers();
    std::unique_lock lock(p.mutex);
    p.providers.erase(std::remove(p.providers.begin(), p.providers.end(), provider), p.providers.end());
}

}  // namespace platform

using namespace platform;

HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD creationDisposition,
                   DWORD flags, HANDLE)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        // Devices can only be opened; files are not this layer's business.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<DeviceFile> file;
    DWORD error = ERROR_FILE_NOT_FOUND;
    {
        auto& p = Providers();
        std::shared_lock lock(p.mutex);
        for (DeviceProvider* provider : p.providers) {
            error = provider->Open(path, desiredAccess, shareMode, file);
            if (error != ERROR_FILE_NOT_FOUND) break;
        }
    }
    if (error != ERROR_SUCCESS || !file) {
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::make_shared<FileObject>(std::move(file), (flags & FILE_FLAG_OVERLAPPED) != 0));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    auto file = LookupFile(device);
    if (!file) return FALSE;
    const bool async = file->Overlapped() && overlapped;
    if (!async) CancellationPoint();
    if ((!in && inLength > 0) || (!out && outLength > 0)) return Finish(ERROR_INVALID_PARAMETER, 0, bytesReturned);
    DWORD returned = 0;
    DWORD error = file->File().Ioctl(code, in, inLength, out, outLength, returned);
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) returned = 0;
    if (async) {
        // Control calls are carried out synchronously; an overlapped caller sees them completed.
        auto event = overlapped->hEvent ? LookupHandleAs<Event>(overlapped->hEvent) : nullptr;
        auto lock = WaitLock();
        overlapped->Internal = error;
        overlapped->InternalHigh = returned;
        if (event) event->SetLocked();
        file->Signal()->NotifyLocked();
    }
    return Finish(error, returned, bytesReturned);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    return Transfer(Direction::Read, file, buffer, length, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    return Transfer(Direction::Write, file, const_cast<void*>(buffer), length, bytesWritten, overlapped);
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait)
{
    auto file = LookupHandleAs<FileObject>(handle);  // a closed handle's cancelled result is still readable
    if (!file || !overlapped) {
        SetLastError(!file ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (;;) {
        {
            auto lock = WaitLock();
            if (overlapped->Internal != ERROR_IO_PENDING) {
                DWORD error = static_cast<DWORD>(overlapped->Internal);
                DWORD n = static_cast<DWORD>(overlapped->InternalHigh);
                lock.unlock();
                return Finish(error, n, bytes);
            }
        }
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        std::shared_ptr<Waitable> event = overlapped->hEvent ? LookupHandleAs<Event>(overlapped->hEvent) : nullptr;
        // The event may have been set by someone else; then the file's own signal tells the completion.
        bool eventSet = false;
        if (event) {
            auto lock = WaitLock();
            eventSet = event->IsSignaledLocked();
        }
        if (event && !eventSet)
            WaitForObjects({event}, false, INFINITE);
        else
            WaitForObjects({file->Signal()}, false, INFINITE);
    }
}

BOOL CancelIo(HANDLE handle)
{
    auto file = LookupFile(handle);
    if (!file) return FALSE;
    file->File().CancelPending();
    return TRUE;
}
