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
    bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path) override
    {
        return ChooseFileTitled(open, defaultExt, filter, path, nullptr);
    }
    bool ChooseFileTitled(bool open, const char* defaultExt, const char* filter, CString& path, const char* title) override
    {
        const bool chosen = m_host.ChooseFileTitled(open, defaultExt, filter, path, title);
        if (chosen && open) m_runs.ChoseFile(path.str());
        if (!chosen) m_runs.NoFileChosen();
        return chosen;
    }
    bool GetSelectedDevices(std::vector<DEVICEINFO*>& list) override { return m_host.GetSelectedDevices(list); }
    DEVICEINFO* GetComboDevice() override { return m_host.GetComboDevice(); }
    void SetBusyLamp(bool on) override { m_host.SetBusyLamp(on); }
    void ShowFirmwareName(const CString& text) override { m_host.ShowFirmwareName(text); }
    void ShowDfuState(const CString& text) override { m_host.ShowDfuState(text); }
    void ShowDfuStatus(const CString& text) override { m_host.ShowDfuStatus(text); }
    void ShowDetachTimeout(const CString& text) override { m_host.ShowDetachTimeout(text); }
    CString DetachTimeoutText() override { return m_host.DetachTimeoutText(); }
    void ShowBootVersion(const CString& text) override { m_host.ShowBootVersion(text); }
    void ShowBspVersion(const CString& text) override { m_host.ShowBspVersion(text); }
    void ShowLoopCounters(const CString& text) override { m_host.ShowLoopCounters(text); }
    bool EraseUserSettingsChecked() override { return m_host.EraseUserSettingsChecked(); }
    bool DornellFirmwareChecked() override { return m_host.DornellFirmwareChecked(); }
    bool UpdateLoopPushed() override { return m_host.UpdateLoopPushed(); }
    void EnableDownloadButtons(DownloadButtons which) override { m_host.EnableDownloadButtons(which); }

private:
    IPanel& m_host;
    CRunRegistry& m_runs;
};
