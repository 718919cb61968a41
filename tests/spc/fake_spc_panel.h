#pragma once
// A host for CSpcDevice in tests: records trace lines, message boxes and row calls. It has no
// window and no timers: the SPC object's timers are its own.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "spc/spc_device.h"

namespace spctest {

struct Line {
    std::string text;
    std::uint64_t at;  // scaled ms
};

class FakeSpcPanel : public ISpcPanel {
public:
    void AddTraceLine(const char* text) override;
    void ShowMessage(const char* text, const char* caption) override;
    void AddSpcDeviceRow() override;
    void RemoveSpcRows() override;

    std::vector<Line> Trace() const;
    std::vector<std::string> TraceTexts() const;
    std::vector<Line> Messages() const;  // "caption: text"
    int RowsAdded() const;
    int RowsRemoved() const;
    // Waits (scaled clock) until 'text' has been traced at least 'count' times; its time, or 0.
    std::uint64_t WaitForTrace(const std::string& text, std::uint32_t timeoutMs, int count = 1) const;
    std::uint64_t WaitForMessage(const std::string& text, std::uint32_t timeoutMs) const;
    std::uint64_t TimeOf(const std::string& text) const;  // first time traced, 0 if never
    // Waits (scaled clock) until 'done' holds for the recorded rows; false after timeoutMs.
    bool WaitForRows(int added, int removed, std::uint32_t timeoutMs) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Line> m_trace;
    std::vector<Line> m_messages;
    int m_rowsAdded = 0;
    int m_rowsRemoved = 0;
};

}  // namespace spctest
