/*
 * Exercises the message layer: a window made by CreateMessageWindow runs its lambda handler on the
 * thread that created it, worker threads post and send to it, and the owning thread pumps
 * GetMessage and DispatchMessage until WM_QUIT. The tests check that posted messages keep their
 * order around a blocking send, that a SendMessageCallback reply reaches the sender only through
 * the sender's own queue, that destroying a window answers a blocked send, and that a cancelled
 * sender never leaves a message pointing into its finished stack. The only state shared between
 * tests is g_callbackResults, which the callback test clears first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/win/clock.h"
#include "platform/win/message.h"
#include "platform/win/thread.h"

namespace {

// A global because OnReply is a plain function pointer and cannot capture.
std::vector<LRESULT> g_callbackResults;
// Adds the callback's data to the handler's result, so one number proves both arrived: wParam 9
// gives result 10, plus data 100 makes 110.
void OnReply(HWND, UINT, ULONG_PTR data, LRESULT result) { g_callbackResults.push_back(result + static_cast<LRESULT>(data)); }

TEST(Messages, SendFromWorkerRunsOnOwnerAndPostedOrderIsKept)
{
    DWORD owner = GetCurrentThreadId();
    std::vector<UINT> seenPosted;
    DWORD handlerThread = 0;
    // Records the thread that ran it and answers WM_USER with twice wParam, so 21 comes back as
    // 42; every other message is logged in arrival order.
    HWND w = platform::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        handlerThread = GetCurrentThreadId();
        if (m == WM_USER) return static_cast<LRESULT>(wp * 2);
        seenPosted.push_back(m);
        return 0;
    });
    LRESULT sendResult = 0;
    HANDLE t = platform::StartThread([&] {
        // The send blocks until the owner has handled it, so WM_APP+9 is posted only after the
        // first three and must be seen last.
        for (UINT i = 1; i <= 3; ++i) PostMessage(w, WM_APP + i, 0, 0);
        sendResult = SendMessage(w, WM_USER, 21, 0);
        PostMessage(w, WM_APP + 9, 0, 0);
        // Goes to the owner's thread queue and ends the pump loop below.
        PostThreadMessage(owner, WM_QUIT, 0, 0);
        return DWORD{0};
    });
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message != WM_QUIT) DispatchMessage(&msg);
    // PostThreadMessage(WM_QUIT) arrives as a message without a window after the others.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(sendResult, 42);
    EXPECT_EQ(handlerThread, owner);
    EXPECT_EQ(seenPosted, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3, WM_APP + 9}));
    // Once destroyed the handle is dead and posting to it fails.
    DestroyWindow(w);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
}

TEST(Messages, SendCallbackIsDeliveredThroughTheSendersQueue)
{
    g_callbackResults.clear();
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND target = nullptr;
    HANDLE t = platform::StartThread([&] {
        // Made on the worker so that thread owns it; the handler returns wParam plus one.
        target = platform::CreateMessageWindow([](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT { return static_cast<LRESULT>(wp) + 1; });
        // Manual-reset event: the main thread sends only after target has been set.
        SetEvent(ready);
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(target);
        return DWORD{0};
    });
    WaitForSingleObject(ready, INFINITE);
    // Returns at once; the reply is queued for this thread rather than run on the owner.
    ASSERT_TRUE(SendMessageCallback(target, WM_USER, 9, 0, OnReply, 100));
    EXPECT_TRUE(g_callbackResults.empty());  // not before this thread looks at its queue
    MSG m;
    // Polls up to 2000 times with 1 ms sleeps; PeekMessage is what lets the callback run.
    for (int i = 0; i < 2000 && g_callbackResults.empty(); ++i) {
        PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);
        Sleep(1);
    }
    EXPECT_EQ(g_callbackResults, (std::vector<LRESULT>{110}));
    // The owner's loop ends, it destroys its window and returns.
    PostThreadMessage(platform::WindowThreadId(target), WM_QUIT, 0, 0);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(ready);
}

TEST(Messages, DestroyingAWindowAnswersSendsBlockedOnIt)
{
    // The owner destroys its window and then only waits: the sender must not stay blocked.
    HWND w = platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 7; });
    LRESULT result = -1;
    HANDLE t = platform::StartThread([&] {
        result = SendMessage(w, WM_USER, 0, 0);
        return DWORD{0};
    });
    // Gives the worker time to be blocked inside SendMessage before the window goes.
    Sleep(50);
    DestroyWindow(w);
    // Bounded wait, so a sender left blocked fails the test instead of hanging it.
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    // The handler's 7 never returns; the send is answered with 0.
    EXPECT_EQ(result, 0);
    CloseHandle(t);
}

// A sender cancelled while it waits must not leave behind a message that points into its stack.
TEST(Messages, CancelledSenderTakesBackItsMessageOrWaitsForItsHandler)
{
    // Nobody has taken the message yet: the sender ends at once and the message is never handled.
    int handled = 0;
    HWND idle = platform::CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
    HANDLE t = platform::StartThread([&] {
        int onStack = 5;
        // The stack address is the danger: if the message outlived this thread, the handler would
        // read a dead frame.
        SendMessage(idle, WM_USER, 0, reinterpret_cast<LPARAM>(&onStack));
        return DWORD{0};
    });
    Sleep(100);  // the send is queued by then (and if not, the cancellation comes first: same outcome)
    // The second argument becomes the thread's exit code, as checked further down.
    ASSERT_TRUE(platform::CancelThread(t, 3));
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    CloseHandle(t);
    // Runs whatever is still queued here; handled staying 0 shows the message was withdrawn.
    platform::DispatchPendingMessages();
    EXPECT_EQ(handled, 0);
    DestroyWindow(idle);

    // The owner is handling it: the sender waits for the handler before it unwinds.
    HANDLE inside = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND busy = nullptr;
    int seen = 0;
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE owner = platform::StartThread([&] {
        // Signals that it has the message, holds until released, then reads the sender's stack
        // value.
        busy = platform::CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM l) -> LRESULT {
            SetEvent(inside);
            WaitForSingleObject(release, INFINITE);
            seen = *reinterpret_cast<const int*>(l);
            return 0;
        });
        SetEvent(ready);
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(busy);
        return DWORD{0};
    });
    WaitForSingleObject(ready, INFINITE);
    HANDLE sender = platform::StartThread([&] {
        int onStack = 7;
        SendMessage(busy, WM_USER, 0, reinterpret_cast<LPARAM>(&onStack));
        return DWORD{0};
    });
    ASSERT_EQ(WaitForSingleObject(inside, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(platform::CancelThread(sender, 3));
    // Still running after 100 ms: the sender must wait while the handler holds its pointer.
    EXPECT_EQ(WaitForSingleObject(sender, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(sender, 60000), WAIT_OBJECT_0);
    // The handler read 7 after release, so the frame was still there.
    EXPECT_EQ(seen, 7);
    DWORD code = 0;
    GetExitCodeThread(sender, &code);
    EXPECT_EQ(code, 3u);
    PostThreadMessage(platform::WindowThreadId(busy), WM_QUIT, 0, 0);
    WaitForSingleObject(owner, INFINITE);
    for (HANDLE h : {sender, owner, inside, release, ready}) CloseHandle(h);
}

}  // namespace
