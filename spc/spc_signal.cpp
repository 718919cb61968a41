#include "spc/spc_signal.h"

#include <algorithm>

void CSpcSignal::Notify()
{
    std::lock_guard guard(m_lock);
    auto lock = platform::WaitLock();
    for (auto& w : m_waiters) w->NotifyLocked();
}

void CSpcSignal::WaitUntil(const std::function<bool()>& done, DWORD lookEveryMs)
{
    auto mine = std::make_shared<platform::ChangeSignal>();
    {
        std::lock_guard guard(m_lock);
        m_waiters.push_back(mine);
    }
    struct Leave {
        CSpcSignal& s;
        std::shared_ptr<platform::ChangeSignal> w;
        ~Leave()
        {
            std::lock_guard guard(s.m_lock);
            s.m_waiters.erase(std::find(s.m_waiters.begin(), s.m_waiters.end(), w));
        }
    } leave{*this, mine};
    // Registered before the first look, so a change between the look and the wait is not lost.
    while (!done()) platform::WaitForObjects({mine}, false, lookEveryMs);
}
