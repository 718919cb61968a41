/*
 * Records what the device under test sends its panel and counts its row calls, all under one
 * mutex. Trace lines and message boxes are stamped with the scaled clock. Every recorder notifies
 * m_changed, and the WaitFor methods loop on it: they check their condition, then sleep for what
 * is left of a scaled-ms deadline. Readers return copies.
 */
#include "tests/spc/fake_spc_panel.h"

#include <algorithm>

#include "platform/win/clock.h"

namespace spctest {

void FakeSpcPanel::AddTraceLine(const char* text)
{
    std::lock_guard lock(m_lock);
    // Stamped with the same scaled clock the waits use; notify_all wakes every waiter, and each
    // rechecks its own condition.
    m_trace.push_back({text, platform::ScaledNowMs()});
    m_changed.notify_all();
}

void FakeSpcPanel::ShowMessage(const char* text, const char* caption)
{
    std::lock_guard lock(m_lock);
    // Stored as one string, so WaitForMessage must be given "caption: text", not the text alone.
    m_messages.push_back({std::string(caption) + ": " + text, platform::ScaledNowMs()});
    m_changed.notify_all();
}

void FakeSpcPanel::AddSpcDeviceRow()
{
    std::lock_guard lock(m_lock);
    ++m_rowsAdded;
    m_changed.notify_all();
}

void FakeSpcPanel::RemoveSpcRows()
{
    std::lock_guard lock(m_lock);
    ++m_rowsRemoved;
    m_changed.notify_all();
}

std::vector<Line> FakeSpcPanel::Trace() const
{
    std::lock_guard lock(m_lock);
    return m_trace;
}

std::vector<std::string> FakeSpcPanel::TraceTexts() const
{
    std::vector<std::string> texts;
    // Trace() copies under the lock, so this loop runs without it.
    for (const auto& l : Trace()) texts.push_back(l.text);
    return texts;
}

std::vector<Line> FakeSpcPanel::Messages() const
{
    std::lock_guard lock(m_lock);
    return m_messages;
}

int FakeSpcPanel::RowsAdded() const
{
    std::lock_guard lock(m_lock);
    return m_rowsAdded;
}

int FakeSpcPanel::RowsRemoved() const
{
    std::lock_guard lock(m_lock);
    return m_rowsRemoved;
}

namespace {

// Returns the stamp of the count-th line equal to text, or 0 if fewer match; with count 2 and
// matches stamped 5 and 9, the first decrement leaves 1 and the second returns 9. A stamp of 0 is
// returned as 1, so a match never reads as not found.
std::uint64_t Find(const std::vector<Line>& lines, const std::string& text, int count)
{
    for (const auto& l : lines)
        if (l.text == text && --count == 0) return l.at ? l.at : 1;
    return 0;
}

}  // namespace

std::uint64_t FakeSpcPanel::WaitForTrace(const std::string& text, std::uint32_t timeoutMs, int count) const
{
    // The deadline is in scaled ms; each pass converts the time left to real time for wait_for,
    // and rechecks after any wake until the condition holds or the deadline passes.
    const auto deadline = platform::ScaledNowMs() + timeoutMs;
    std::unique_lock lock(m_lock);
    for (;;) {
        if (auto at = Find(m_trace, text, count)) return at;
        const auto now = platform::ScaledNowMs();
        if (now >= deadline) return 0;
        m_changed.wait_for(lock, platform::ScaledMsToReal(static_cast<DWORD>(deadline - now)));
    }
}

std::uint64_t FakeSpcPanel::WaitForMessage(const std::string& text, std::uint32_t timeoutMs) const
{
    const auto deadline = platform::ScaledNowMs() + timeoutMs;
    std::unique_lock lock(m_lock);
    for (;;) {
        if (auto at = Find(m_messages, text, 1)) return at;
        const auto now = platform::ScaledNowMs();
        if (now >= deadline) return 0;
        m_changed.wait_for(lock, platform::ScaledMsToReal(static_cast<DWORD>(deadline - now)));
    }
}

bool FakeSpcPanel::WaitForRows(int added, int removed, std::uint32_t timeoutMs) const
{
    const auto deadline = platform::ScaledNowMs() + timeoutMs;
    std::unique_lock lock(m_lock);
    for (;;) {
        // At least, not exactly: extra calls still satisfy the wait.
        if (m_rowsAdded >= added && m_rowsRemoved >= removed) return true;
        const auto now = platform::ScaledNowMs();
        if (now >= deadline) return false;
        m_changed.wait_for(lock, platform::ScaledMsToReal(static_cast<DWORD>(deadline - now)));
    }
}

std::uint64_t FakeSpcPanel::TimeOf(const std::string& text) const
{
    std::lock_guard lock(m_lock);
    return Find(m_trace, text, 1);
}

}  // namespace spctest
