#pragma once
// The host's panel as the engine's parts see it: everything goes on to the host; the lines and
// boxes of a run are also what that run said last, and a question answered No is the run's
// declined question. The registry knows which run the calling thread speaks for.
#include "dfu/panel_services.h"
#include "platform/win/message_box.h"
#include "workflows/run_outcome.h"

class COutcomePanel : public IPanel {
public:
    COutcomePanel(IPanel& host, CRunRegistry& runs) : m_host(host), m_runs(runs) {}

    void AddTraceLine(const CString& text) override
    {
        m_runs.Said(text);
        m_host.AddTraceLine(text);
    }
    void ClearTrace() override { m_host.ClearTrace(); }
    int Prompt(const char* text, const char* caption, UINT type) override
    {
        const int answer = m_host.Prompt(text, caption, type);
        const UINT buttons = type & MB_TYPEMASK;
        const bool question = buttons == MB_YESNO || buttons == MB_YESNOCANCEL || buttons == MB_OKCANCEL;
        const CString said(text ? text : "");
        if (question && answer != IDYES && answer != IDOK)
            m_runs.Declined(said);
        else
            // A box says what it is about in its caption.
            m_runs.Said(caption && *caption ? CString(caption) + ": " + said : said);
        return answer;
    }
    bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path, const char* caption) override
    {
        const bool chosen = m_host.ChooseFile(open, defaultExt, filter, path, caption);
        if (chosen && open) m_runs.ChoseFile(path.str());
        if (!chosen) m_runs.NoFileChosen();
        return chosen;
    }
    void SetBusyLamp(bool on) override { m_host.SetBusyLamp(on); }
    void ShowField(PanelField field, const CString& text) override { m_host.ShowField(field, text); }
    CString DetachTimeoutText() override { return m_host.DetachTimeoutText(); }
    PanelOptions Options() override { return m_host.Options(); }
    void EnableDownloadButtons(DownloadButtons which) override { m_host.EnableDownloadButtons(which); }

private:
    IPanel& m_host;
    CRunRegistry& m_runs;
};
