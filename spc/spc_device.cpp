// Construction, the kept paths, the host's calls, the timers and their ticks of CSpcDevice.
#include "spc/spc_device.h"

// Both kept paths start in the zero form. Start later sets the instance digit to 0, and
// TryOpenMainPath may switch both paths to the dash form.
CSpcDevice::CSpcDevice() : m_strPath(SPC_PATH_ZERO_FORM), m_strMainPath(SPC_PATH_ZERO_FORM) {}

// Shutdown returns at once when m_bShutDown is already set, so an earlier explicit Shutdown makes
// this call do nothing.
CSpcDevice::~CSpcDevice() { Shutdown(); }

std::string CSpcDevice::WithDigit(const std::string& path, unsigned digit)
{
    std::string p = path;
    p[SPC_PATH_DIGIT_CHAR] = static_cast<char>('0' + digit);
    return p;
}

// Each read-out returns a copy taken under m_pathLock, so a caller never sees a path that
// ResetPaths or SwitchPathsToDashForm is changing halfway.
std::string CSpcDevice::CurrentPath() const
{
    std::lock_guard lock(m_pathLock);
    return m_strPath;
}

std::string CSpcDevice::MainPath() const
{
    std::lock_guard lock(m_pathLock);
    return m_strMainPath;
}

std::vector<WORD> CSpcDevice::FeatureNumbers() const
{
    std::lock_guard lock(m_pathLock);
    return m_FeatureNumbers;
}

void CSpcDevice::SetCurrentDigit(unsigned digit)
{
    std::lock_guard lock(m_pathLock);
    m_strPath = WithDigit(m_strPath, digit);
}

void CSpcDevice::SwitchPathsToDashForm()
{
    std::lock_guard lock(m_pathLock);
    m_strPath[SPC_PATH_FORM_CHAR] = '-';
    m_strMainPath[SPC_PATH_FORM_CHAR] = '-';
}

void CSpcDevice::ResetPaths()
{
    std::lock_guard lock(m_pathLock);
    m_strPath = SPC_PATH_ZERO_FORM;
    m_strMainPath = SPC_PATH_ZERO_FORM;
}

void CSpcDevice::Trace(const char* text)
{
    if (m_pPanel) m_pPanel->AddTraceLine(text);
}

void CSpcDevice::Error(const char* text, const char* caption)
{
    if (m_pPanel) m_pPanel->ShowMessage(text, caption);
}

void CSpcDevice::SetTimer(UINT id, UINT ms) { m_timers.Set(id, ms); }

void CSpcDevice::KillTimer(UINT id) { m_timers.Kill(id); }

void CSpcDevice::OnTimer(UINT id)
{
    switch (id) {
    case SPC_TIMER_STATUS_POLL:
        if (m_bPresent && !m_bPollBusy && !m_bShutDown) {
            // The poll timer is killed before the poll thread starts, so the timer cannot fire
            // again during a poll. StatusPoll re-arms it under m_pollLock only for the same
            // presence.
            KillTimer(SPC_TIMER_STATUS_POLL);
            m_bPollBusy = true;
            HANDLE h = m_threads.Start([this] { return StatusPoll(); });
            if (h)
                m_hPoll = h;
            else
                m_bPollBusy = false;
        }
        // This return skips Changed, because no wait looks at the poll.
        return;
    // Each of these flags and counters is read by a WaitUntil predicate. For example, WaitTicks
    // stops once m_nTicks passes its limit, which for a block is about 1000 ticks of 50 ms.
    case SPC_TIMER_REDETECT: m_bRedetectDue = true; break;
    case SPC_TIMER_SETTLE: m_bSettleDone = true; break;
    case SPC_TIMER_TICK: ++m_nTicks; break;
    case SPC_TIMER_SECOND: ++m_nSecondTicks; break;
    default: return;
    }
    Changed();
}
