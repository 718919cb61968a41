#pragma once
// The downloader panel: the window (controls, layouts, menus, drawing, timers, command routing).
// Operations live in their subsystems, composed by CPanelEngines, and reach the panel through
// IPanel; the DFU engine also through IDeviceTableHost and IDfuPanelHooks.
#include <memory>
#include <vector>

#include "dfu/panel_services.h"
#include "panel/device_listing.h"
#include "panel/panel_engines.h"
#include "panel/run_results.h"
#include "panel/trace_log.h"
#include "platform/ui/dialog.h"

class CDfuUIWnd : public CDialog, public IPanel, public IDeviceTableHost, public IDfuPanelHooks {
public:
    explicit CDfuUIWnd(CWnd* pParent);
    ~CDfuUIWnd() override;

    // Shared operations.
    void AddTraceLine(const char* text);
    void AddTraceLine(const CString& text) override;
    void ClearTrace() override;
    // Targets: the selected rows (all rows when none is selected; the selection is cleared), or
    // the record of the combo box's current entry (null with "Invalid device selection").
    bool GetSelectedDevices(std::vector<DEVICEINFO*>& list);
    DEVICEINFO* GetComboDevice();
    void SetBusyLamp(bool on) override;
    void SetAdvancedMode(bool advanced);
    int StartDeviceMonitoring();

    // IPanel.
    int Prompt(const char* text, const char* caption, UINT type) override;
    bool ChooseFile(bool open, const char* defaultExt, const char* filter, CString& path, const char* caption) override;
    void ShowField(PanelField field, const CString& text) override;
    CString DetachTimeoutText() override;
    PanelOptions Options() override;
    void EnableDownloadButtons(DownloadButtons which) override;

    // IDeviceTableHost.
    void ShowModelControl(ModelControl control, bool show) override;
    void ApplyAdvancedMode(bool advanced) override { SetAdvancedMode(advanced); }
    void InvalidatePanel() override;

    // IDfuPanelHooks.
    void EnableDfuButtons() override;
    bool IsLoopStopRequested() override { return m_Engines.Loop().IsLoopStopRequested(); }
    bool NoSuffixQuestion() override { return false; }
    void CountLoopResult(bool good) override { m_Engines.Loop().CountLoopResult(good); }
    CString UpdateLoopCaption() override;
    void ShowUpdateLoopButton(const CString& caption, bool pushed) override;

    // Ends the device's running worker at once (no further request, no report).
    void CancelDeviceOperation(DEVICEINFO* device);

    COLORREF LampColour() const { return m_crLamp; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // What tests and the plug-in reach.
    CPanelEngines& Engines() { return m_Engines; }
    // The engine's state: the layout and options the window sets, the choice it shows.
    EngineState& State() { return m_Engines.State(); }
    CRichEditCtrl& TraceView() { return m_TraceView; }
    CListCtrl& DeviceList() { return m_DeviceList; }
    CDeviceListing& DeviceListing() { return m_DeviceListing; }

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
    void EnableControl(UINT id);
    void FillField(UINT id, const CString& text);
    bool IsChecked(UINT id);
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
    void RouteRunButton(UINT id);
    void RunUploadDialog(CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device);

    CStatic m_stFirmware;
    CBrush* m_pbrWhite;
    CDeviceListing m_DeviceListing;
    CButton m_chkEraseUserSettings;
    CButton m_chkDornellFw;
    CRichEditCtrl m_TraceView;
    CListCtrl m_DeviceList;  // the device list (subclassed in OnInitDialog)
    COLORREF m_crLamp = 0x404040;
    CTraceLog m_Trace;
    CRunResults m_Runs;  // outlives the engines, whose workers report to it
    // Declared last: its parts stop and go before the controls they reach.
    CPanelEngines m_Engines;
};
