#pragma once
// Opening an SPC instance and one control call on it, as every operation does: open, work, close.
#include <string>

#include "platform/win/devio/devio.h"
#include "platform/win/handles.h"

class CSpcHandle {
public:
    explicit CSpcHandle(const std::string& path)
        : m_h(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~CSpcHandle() { Close(); }
    CSpcHandle(const CSpcHandle&) = delete;
    CSpcHandle& operator=(const CSpcHandle&) = delete;
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_h; }
    void Close()
    {
        if (IsOpen()) CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
    }
    // One control call; false when it failed. 'returned' gets the byte count.
    bool Control(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned = nullptr) const
    {
        DWORD n = 0;
        BOOL ok = DeviceIoControl(m_h, code, const_cast<void*>(in), inLength, out, outLength, &n, nullptr);
        if (returned) *returned = n;
        return ok != FALSE;
    }

private:
    HANDLE m_h;
};
