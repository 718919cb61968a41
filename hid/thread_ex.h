#pragma once
// A thread object with a stop event and a done event; subclasses supply Run().
#include "hid/brantor_api.h"
#include "platform/win/thread.h"

class BRANTOR_API CThreadEx {
public:
    CThreadEx();
    virtual ~CThreadEx();
    virtual DWORD Run() = 0;

    CThreadEx(const CThreadEx&) = delete;
    CThreadEx& operator=(const CThreadEx&) = delete;

    // Refused while the thread runs or when an event is missing. CREATE_SUSPENDED holds the
    // thread before Run() until Resume() (or Stop()).
    bool Start(DWORD dwCreationFlags = 0);
    // Asks Run() to end and waits up to 5 s; a thread that does not end by then is cancelled and
    // waited for, so it never outlives the object it runs on.
    void Stop();
    bool IsRunning() const;
    void Resume();

protected:
    HANDLE m_hStopEvent;
    HANDLE m_hDoneEvent;
    DWORD m_dwThreadID = 0;
    HANDLE m_hThread = nullptr;

private:
    static DWORD ThreadProc(LPVOID pParam);
    HANDLE m_hResumeEvent;
};
