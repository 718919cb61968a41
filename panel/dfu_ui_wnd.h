#pragma once
// The downloader panel: the window (controls, layouts, menus, drawing, timers, command routing).
// Operations live in their subsystems and reach the panel through IPanel.
#include <map>
#include <vector>

#include "panel/device_info.h"
#include "panel/device_listing.h"
#include "panel/panel_services.h"
#include "panel/panel_state.h"
#include "panel/trace_log.h"
#include "platform/ui/dialog.h"

class CDfuUIWnd : public CDialog, public IPanel {
public:
    explicit CDfuUIWnd(CWnd* pParent);
    ~CDfuUIWnd() override;

    // Shared operations.
    void AddTraceLine(const char* text);
    void AddTraceLine(const CString& text) override;
    void ClearTrace() override;
    bool GetSelectedDevices(std::vector<DEVICEINFO*>& list) override;
    DEVICEINFO* GetComboDevice() override;
    void SetBusyLamp(bool on) override;
    void SetAdvancedMode(bool advanced);
    int StartDeviceMonitoring();

    // IPanel.
    int Prompt(const char* text, const char* caption, UINT type) override;
    bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path) override;
    bool SetControlText(UINT id, const CString& text) override;
    CString GetControlText(UINT id) override;
    bool IsOptionChecked(UINT id) override;
    void StartWaitTimer() override;
    void StopWaitTimer() override;
    DWORD WaitTicks() const override { return m_State.m_nWaitTicks; }
    CRITICAL_SECTION& PanelLock() override { return m_csPanel; }
    PanelState& State() override { return m_State; }

    COLORREF LampColour() const { return m_crLamp; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CStatic m_stFirmware;
    CBrush* m_pbrWhite;
    CDeviceListing m_DeviceListing;
    CRITICAL_SECTION m_csPanel;
    std::map<CString, DEVICEINFO*> m_Devices;
    CButton m_chkEraseUserSettings;
    CButton m_chkDornellFw;
    CRichEditCtrl m_TraceView;
    PanelState m_State;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnShowWindow(BOOL show, UINT status) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) override;
    void OnDrawItem(int id, LPDRAWITEMSTRUCT item) override;
    void OnMoving(UINT side, LPRECT rect) override;

private:
    // Menu handling (panel_menu.cpp).
    void OnAdvanced();
    void OnFlashChip(UINT id);
    void OnAbout();
    CMenu* OptionsMenu();
    int FindMenuItem(CMenu* menu, const char* text);
    void RemoveFlashChipMenu();
    void AddFlashChipMenu();

    // Drawing (panel_drawing.cpp).
    void DrawLamp();
    void DrawOwnerButton(LPDRAWITEMSTRUCT item);

    void CreateTraceView();
    void RouteButton(UINT id);

    COLORREF m_crLamp = 0x404040;
    CTraceLog m_Trace;
};
