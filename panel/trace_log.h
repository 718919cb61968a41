#pragma once
// The trace behind the trace view. Lines are queued under a lock of the trace's own and carried
// into the view by the window thread, so a writer never waits for the window thread (which may
// itself be waiting for the engine's lock that the writer holds). Order is the order of the calls.
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/win/sync.h"

class CTraceLog {
public:
    static constexpr UINT WM_TRACE_FLUSH = WM_APP + 0x101;

    explicit CTraceLog(CRichEditCtrl& view) : m_view(view) {}
    // The window that gets WM_TRACE_FLUSH and owns the view.
    void SetWindow(HWND window) { m_window = window; }

    void AddLine(const CString& text);
    // Select all, replace with a single blank; the next line follows the blank.
    void Clear();
    // Window thread: moves what is queued into the view.
    void Flush();

private:
    void Queue(std::optional<std::string> entry);

    CRichEditCtrl& m_view;
    HWND m_window = nullptr;
    CRITICAL_SECTION m_csTrace;
    std::vector<std::optional<std::string>> m_pending;  // nullopt: clear the view
    bool m_flushPosted = false;
};
