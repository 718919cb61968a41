#pragma once
// The tool's stand-in for the window thread, for the commands that run whole workflows: one
// thread with a message window that takes the device-change broadcasts and runs the view's calls
// and the buttons, as the panel's window thread does. Workers never wait for it while it waits for
// them: it only handles messages.
#include <atomic>
#include <functional>

#include "platform/win/message.h"
#include "platform/win/types.h"

namespace kdfu {

class CliWindow {
public:
    struct Handlers {
        std::function<void(UINT event, DWORD_PTR data)> deviceChange;
    };

    CliWindow() = default;
    ~CliWindow() { Stop(); }
    CliWindow(const CliWindow&) = delete;
    CliWindow& operator=(const CliWindow&) = delete;

    // Starts the thread and returns once its window exists.
    void Start(Handlers handlers);
    // Ends the thread and joins it. Safe to call again.
    void Stop();

    HWND Handle() const { return m_window; }
    bool Running() const { return m_thread != nullptr; }
    bool IsWindowThread() const;
    // Runs fn on the window thread while the caller waits (at once when called there).
    void Run(const std::function<void()>& fn);

private:
    DWORD Loop();

    Handlers m_handlers;
    HANDLE m_thread = nullptr;
    HANDLE m_wake = nullptr;
    HANDLE m_ready = nullptr;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
    std::atomic<bool> m_quit{false};
};

}  // namespace kdfu
