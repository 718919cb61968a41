#include "spc/spc_timers.h"

#include <algorithm>

#include "platform/win/clock.h"
#include "platform/win/deadline.h"
#include "platform/win/thread.h"

namespace {

// A window timer ticks in whole real milliseconds; the SPC waits were made for that, and a
// timer that woke more often would only spin on a fast clock.
constexpr std::chrono::milliseconds kShortestPeriod{1};

}  // namespace

void CSpcTimers::Set(UINT id, UINT periodMs)
{
    const Clock::duration period = std::max<Clock::duration>(kShortestPeriod, platform::ScaledMsToReal(periodMs));
    {
        std::lock_guard lock(m_lock);
        if (m_stopping) return;
        m_timers[id] = Timer{period, Clock::now() + period};
        if (!m_thread) m_thread = platform::StartThread([this] { return Run(); });
    }
    m_wake->Set();
}

void CSpcTimers::Kill(UINT id)
{
    std::lock_guard lock(m_lock);
    m_timers.erase(id);  // the thread finds out at its next look; a disarmed timer does not fire
}

bool CSpcTimers::IsArmed(UINT id) const
{
    std::lock_guard lock(m_lock);
    return m_timers.count(id) != 0;
}

void CSpcTimers::Stop()
{
    HANDLE thread = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_timers.clear();
        std::swap(thread, m_thread);
    }
    if (!thread) return;
    m_wake->Set();
    platform::CancellationShield shield;  // the thread uses this object
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

DWORD CSpcTimers::Run()
{
    for (;;) {
        UINT fire = 0;
        std::optional<Clock::time_point> next;
        {
            std::lock_guard lock(m_lock);
            if (m_stopping) return 0;
            const Clock::time_point now = Clock::now();
            for (auto& [id, t] : m_timers) {
                if (t.due <= now) {
                    fire = id;
                    // The next period from its due time; after a late firing no burst to catch up.
                    t.due += t.period;
                    if (t.due <= now) t.due = now + t.period;
                    break;
                }
                if (!next || t.due < *next) next = t.due;
            }
        }
        if (fire) {
            m_onTimer(fire);
            continue;
        }
        platform::WaitForObjectsUntil({m_wake}, false, next);
    }
}
