/*
 * Collects trace lines and clear requests from any thread into one pending list under the trace's
 * own lock, and hands them to the view on the window thread. Other threads post at most one
 * WM_TRACE_FLUSH until a flush takes the list; the window thread, or any thread while no GUI loop
 * runs, flushes at once.
 */
#include "panel/trace_log.h"

#include "platform/ui/app.h"
#include "platform/ui/automation.h"
#include "platform/win/thread.h"

void CTraceLog::AddLine(const CString& text)
{
    // A cancelled worker reports nothing more.
    platform::CancellationPoint();
    Queue(text.str());
}

void CTraceLog::Clear() { Queue(std::nullopt); }

void CTraceLog::Queue(std::optional<std::string> entry)
{
    bool post = false;
    {
        platform::CsLock lock(m_csTrace);
        if (entry) platform::ui::PublishTraceLine(*entry);
        m_pending.push_back(std::move(entry));
        if (!m_flushPosted && !platform::ui::IsGuiThread()) {
            m_flushPosted = true;
            post = true;
        }
    }
    if (platform::ui::IsGuiThread() || !platform::ui::GuiRunning())
        Flush();
    else if (post && !::PostMessage(m_window, WM_TRACE_FLUSH, 0, 0)) {
        platform::CsLock lock(m_csTrace);
        m_flushPosted = false;
    }
}

void CTraceLog::Flush()
{
    std::vector<std::optional<std::string>> entries;
    {
        platform::CsLock lock(m_csTrace);
        entries.swap(m_pending);
        // Cleared together with the swap, so an entry queued after this point posts a new flush.
        m_flushPosted = false;
    }
    std::string run;
    auto appendRun = [&] {
        if (!run.empty()) m_view.AppendText(CString(run));
        run.clear();
    };
    // Lines between clears are joined into one append: [a, b, clear, c] gives "a\r\nb\r\n", a
    // cleared view, then "c\r\n".
    for (auto& e : entries) {
        if (e) {
            run += *e;
            run += "\r\n";
            continue;
        }
        appendRun();
        m_view.SetSel(0, -1);
        m_view.ReplaceSel(" ", FALSE);
    }
    appendRun();
}
