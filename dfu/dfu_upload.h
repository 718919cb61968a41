#pragma once
// The upload engine and the logic of the "Firmware Upload" dialog (resource 10057): reading a
// printer's firmware back block by block on one worker, comparing it with a reference file and
// saving it. The dialog window only draws what CDfuUploadSession tells it through
// IUploadDialogView.
#include <functional>
#include <memory>

#include "dfu/dfu_engine_context.h"
#include "dfu/firmware_compare.h"

class IUploadDialogView {
public:
    virtual ~IUploadDialogView() = default;
    virtual void SetStatus(const CString& text) = 0;         // label 10275
    virtual void EnableUpload(bool enable) = 0;              // button 10283
    virtual void EnableSaveAs(bool enable) = 0;              // button 10284
    virtual void SetProgressRange(int lower, int upper) = 0; // bar 10287
    virtual void SetProgress(int position) = 0;
    virtual void SetCompareText(const CString& text) = 0;    // label 10286
    virtual void SetReferencePath(const CString& text) = 0;  // label 10281
    virtual void SetScroll(int maximum, int position) = 0;   // bar 10278
    virtual int ScrollPos() = 0;
    virtual int ScrollLimit() = 0;
    virtual void ShowReference(const CString& text) = 0;           // view 10276, black Courier
    virtual void ShowDevice(const std::vector<HexRun>& runs) = 0;  // view 10277, Courier
};

class CDfuUploadSession {
public:
    CDfuUploadSession(CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device, IUploadDialogView& view);
    ~CDfuUploadSession();
    CDfuUploadSession(const CDfuUploadSession&) = delete;
    CDfuUploadSession& operator=(const CDfuUploadSession&) = delete;

    void OnInitDialog();
    void OnUploadButton();
    void OnSaveAsButton();
    void OnOpenButton();
    void OnVScroll(ScrollCode code, int thumb);
    void OnCloseDialog();

    // Tests and the dialog wait for the worker with this.
    bool WaitForWorker(DWORD timeoutMs);
    const CFirmwareCompare& Images() const { return m_images; }
    DEVICEINFO& Device() { return *m_device; }

private:
    static DWORD DfuUploadWorker(LPVOID parameter);
    DWORD RunWorker();
    DWORD FailDfuUpload(DWORD result, class CDfuDeviceHandle& handle, const CString& message);
    void RefreshDeviceView(DWORD start, bool updateCompare);
    void RefreshReferenceView(DWORD start);

    CDfuEngineContext& m_ctx;
    std::shared_ptr<DEVICEINFO> m_device;
    IUploadDialogView& m_view;
    CFirmwareCompare m_images;
    std::shared_ptr<CWorkerHandle> m_worker;
};

class CDfuUploadEngine {
public:
    // runDialog shows the dialog modally for the session and returns when it has closed.
    using DialogRunner = std::function<void(CDfuEngineContext&, std::shared_ptr<DEVICEINFO>)>;
    CDfuUploadEngine(CDfuEngineContext& ctx, DialogRunner runDialog) : m_ctx(ctx), m_runDialog(std::move(runDialog)) {}

    // The panel's Upload button (10202).
    void StartDfuUpload();

private:
    CDfuEngineContext& m_ctx;
    DialogRunner m_runDialog;
};
