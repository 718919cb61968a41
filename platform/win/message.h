#pragma once
// Windows and message queues in the Win32 vocabulary.
//
// Every thread has a message queue, made when first used. A window belongs to the thread that
// made it; its procedure always runs on that thread. PostMessage queues; SendMessage from another
// thread queues a "sent" message and blocks the sender until the owner has handled it (while
// blocked, the sender still handles messages sent to its own windows, so two threads that send
// to each other do not deadlock). A thread with its own event loop (the Qt GUI thread) installs a
// wake hook and calls DispatchPendingMessages when woken; plain threads use GetMessage/PeekMessage.
#include <functional>

#include "platform/win/types.h"

struct HWND__;
using HWND = HWND__*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

// The procedure of a window made with CreateMessageWindow.
using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using SENDASYNCPROC = void (*)(HWND, UINT, ULONG_PTR, LRESULT);

namespace platform {

// A window owned by the calling thread, with no visible part (notification targets, the
// platform/ui windows' message side).
HWND CreateMessageWindow(WindowProcedure procedure);
bool IsWindowAlive(HWND hwnd);
DWORD WindowThreadId(HWND hwnd);

// For threads that run their own event loop: hook is called (from any thread) whenever something
// arrives in the calling thread's queue; the loop then calls DispatchPendingMessages on that thread.
void SetQueueWakeHook(std::function<void()> hook);
// Handles every sent message and dispatches every posted one now in the calling thread's queue.
void DispatchPendingMessages();

}  // namespace platform

BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageA(h, m, w, l); }
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageA(h, m, w, l); }
// Queues the message like SendMessage but returns at once; the callback runs on the calling thread
// (from its GetMessage/PeekMessage/DispatchPendingMessages) once the owner has handled it.
BOOL SendMessageCallbackA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, SENDASYNCPROC callback,
                          ULONG_PTR data);
inline BOOL SendMessageCallback(HWND h, UINT m, WPARAM w, LPARAM l, SENDASYNCPROC cb, ULONG_PTR d)
{
    return SendMessageCallbackA(h, m, w, l, cb, d);
}
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessage(DWORD t, UINT m, WPARAM w, LPARAM l) { return PostThreadMessageA(t, m, w, l); }
void PostQuitMessage(int exitCode);

// GetMessage waits (a cancellation point); returns 0 for WM_QUIT, -1 on error, else nonzero.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
inline BOOL GetMessage(LPMSG m, HWND h, UINT a, UINT b) { return GetMessageA(m, h, a, b); }
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
inline BOOL PeekMessage(LPMSG m, HWND h, UINT a, UINT b, UINT f) { return PeekMessageA(m, h, a, b, f); }
LRESULT DispatchMessageA(const MSG* msg);
inline LRESULT DispatchMessage(const MSG* m) { return DispatchMessageA(m); }
inline BOOL TranslateMessage(const MSG*) { return FALSE; }
