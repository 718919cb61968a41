#pragma once
// The downloader panel: the window (controls, layouts, menus, drawing, timers, command routing).
// Operations live in their subsystems and reach the panel through IPanel; the DFU engine also
// through IDeviceTableHost and IDfuPanelHooks.
#include <memory>
#include <vector>

#include "dfu/dfu_download.h"
#include "dfu/dfu_manual.h"
#include "dfu/dfu_upload.h"
#include "dfuif/halvex.h"
#include "panel/device_info.h"
#include "panel/device_list_view_ctl.h"
#include "panel/device_listing.h"
#include "panel/device_table.h"
#include "panel/panel_services.h"
#include "panel/panel_state.h"
#include "panel/spc_panel_adapter.h"
#include "panel/trace_log.h"
#include "platform/ui/dialog.h"
#include "spc/spc_device.h"
#include "workflows/plain_download.h"

class CDfuUIWnd : public CDialog, public IPanel, public IDeviceTableHost, public IDfuPanelHooks {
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
    bool ChooseFileTitled(bool open, const char* defaultExt, const char* filter, CString& path, const char* title) override;
    bool SetControlText(UINT id, const CString& text) override;
    CString GetControlText(UINT id) override;
    bool IsOptionChecked(UINT id) override;
    void StartWaitTimer() override;
    void StopWaitTimer() override;
    DWORD WaitTicks() const override { return m_State.m_nWaitTicks; }
    CRITICAL_SECTION& PanelLock() override { return m_csPanel; }
    PanelState& State() override { return m_State; }

    // IDeviceTableHost.
    void ShowControl(UINT id, bool show) override;
    void ApplyAdvancedMode(bool advanced) override { SetAdvancedMode(advanced); }
    void InvalidatePanel() override { Invalidate(); }

    // IDfuPanelHooks.
    void EnableControl(UINT id) override;
    void EnableDfuButtons() override;
    bool IsLoopStopRequested() override { return false; }  // the update loop has no stop yet
    bool NoSuffixQuestion() override { return m_State.m_bNoSuffixQuestion != 0; }
    void CountLoopResult(bool) override {}                 // counted once the update loop runs

    // Ends the device's running worker at once (no further request, no report).
    void CancelDeviceOperation(DEVICEINFO* device);

    COLORREF LampColour() const { return m_crLamp; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CStatic m_stFirmware;
    CBrush* m_pbrWhite;
    CDeviceListing m_DeviceListing;
    CRITICAL_SECTION m_csPanel;
    CButton m_chkEraseUserSettings;
    CButton m_chkDornellFw;
    CRichEditCtrl m_TraceView;
    PanelState m_State;

    // The DFU engine and what it stands on. Declaration order matters: members are destroyed in
    // reverse, so the engine parts go before the table, the table before the view and the driver.
    CListCtrl m_DeviceList;  // list view 10237 (subclassed in OnInitDialog)
    CHalvex m_Halvex;
    CHalvexDriver<CHalvex> m_HalvexDriver{m_Halvex};
    CDfuRequests m_Requests{*this, m_HalvexDriver};
    CDeviceListViewCtl m_DeviceView{m_DeviceList, m_DeviceListing};
    CDeviceTable m_Table{*this, m_DeviceView, *this, m_Requests};
    CDfuEngineContext m_Engine{*this, m_Table, m_Requests, *this};
    CDfuDownloadEngine m_Download{m_Engine};
    CDfuUploadEngine m_Upload{m_Engine, [this](CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> dev) {
                                  RunUploadDialog(ctx, std::move(dev));
                              }};
    CDfuManualCommands m_Manual{m_Engine};
    // The SPC access object, started with the window and stopped first when the panel goes: its
    // threads reach the table, the trace and the timers through the adapter.
    CSpcDevice m_Spc;
    CPrinterMode m_Mode{m_Engine, &m_SpcPanel};
    CSpcPanelAdapter m_SpcPanel{*this, *this, m_Table, m_Spc, m_Mode};
    CPlainDownload m_Plain{m_Engine, m_Download, m_Mode};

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
    BOOL OnDeviceChange(UINT event, DWORD_PTR data) override;
    void OnDestroy() override;

private:
    void StopAllThreads();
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
    void RunUploadDialog(CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device);

    COLORREF m_crLamp = 0x404040;
    CTraceLog m_Trace;
};
