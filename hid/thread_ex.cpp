#include "hid/thread_ex.h"

#include "platform/win/thread.h"

namespace {
constexpr DWORD kStopTimeoutMs = 5000;
constexpr DWORD kTerminatedExitCode = 1;
}  // namespace

CThreadEx::CThreadEx()
    : m_hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hDoneEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hResumeEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
}

CThreadEx::~CThreadEx()
{
    Stop();
    for (HANDLE h : {m_hStopEvent, m_hDoneEvent, m_hResumeEvent})
        if (h) CloseHandle(h);
}

DWORD CThreadEx::ThreadProc(LPVOID pParam)
{
    auto* self = static_cast<CThreadEx*>(pParam);
    WaitForSingleObject(self->m_hResumeEvent, INFINITE);
    // Done is announced even when Run() leaves by cancellation.
    struct DoneSetter {
        HANDLE h;
        ~DoneSetter() { SetEvent(h); }
    } done{self->m_hDoneEvent};
    return self->Run();
}

bool CThreadEx::Start(DWORD dwCreationFlags)
{
    if (IsRunning() || !m_hStopEvent || !m_hDoneEvent || !m_hResumeEvent) return false;
    if (m_hThread) {  // finished on its own: forget it
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    ResetEvent(m_hStopEvent);
    ResetEvent(m_hDoneEvent);
    if (dwCreationFlags & CREATE_SUSPENDED)
        ResetEvent(m_hResumeEvent);
    else
        SetEvent(m_hResumeEvent);
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, &m_dwThreadID);
    return m_hThread != nullptr;
}

void CThreadEx::Resume()
{
    if (m_hResumeEvent) SetEvent(m_hResumeEvent);
}

void CThreadEx::Stop()
{
    if (!m_hThread) return;
    if (GetCurrentThreadId() == m_dwThreadID) {
        // Asked from Run() itself: it ends when it returns; whoever stops it next joins it.
        SetEvent(m_hStopEvent);
        return;
    }
    // These waits must complete even in a cancelled worker: the thread uses this object.
    platform::CancellationShield shield;
    Resume();
    SetEvent(m_hStopEvent);
    if (WaitForSingleObject(m_hDoneEvent, kStopTimeoutMs) != WAIT_OBJECT_0)
        platform::CancelThread(m_hThread, kTerminatedExitCode);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

bool CThreadEx::IsRunning() const
{
    DWORD code = 0;
    return m_hThread && GetExitCodeThread(m_hThread, &code) && code == STILL_ACTIVE;
}
