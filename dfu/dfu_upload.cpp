/*
 * Runs a firmware upload from one DFU device into the upload dialog. StartDfuUpload checks the
 * single selected device on the window thread and hands it to m_runDialog. When Upload is pressed,
 * the dialog's CDfuUploadSession starts a worker thread on RunWorker, which reads blocks into
 * m_images's device buffer. On success, or through FailDfuUpload, the worker clears the record's
 * worker fields and the running-upload counter under m_ctx.state.lock, the same lock the
 * window-side calls take to set or read them. The destructor cancels and waits for the worker
 * before the buffers go.
 */
#include "dfu/dfu_upload.h"

#include <algorithm>
#include <cstring>

#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "platform/win/message_box.h"
#include "platform/win/sync.h"

namespace {

// The range given to both progress bars.
constexpr int kProgressMax = 1000;
constexpr DWORD kBytesPerLine = 16;

}  // namespace

void CDfuUploadEngine::StartDfuUpload()
{
    IPanel& panel = m_ctx.panel;
    std::vector<DEVICEINFO*> list;
    if (!m_ctx.table.SelectedDevicesOrSay(list, kNoDeviceSelectedOne)) return;
    if (list.size() > 1) {
        panel.Prompt("Cannot upload more than one device at a time. Please select only one device from the device box.",
                     nullptr, MB_OK);
        return;
    }
    // The trace is cleared only once the one-device check has passed.
    panel.ClearTrace();
    auto device = m_ctx.table.Hold(list[0]);
    // A record that can no longer be held ends the command silently.
    if (!device) return;
    const auto dd = DeviceDescOf(*device);
    const auto f = DfuDescOf(*device).DfuFunctionalDescriptor;
    CString text;
    // Devices not in DFU mode, or without upload support, get a trace line only, no box.
    if (!IsDfuSideDevice(*device)) {
        text.Format(" with PID %#x is not in DFU mode - Ignored!", dd.idProduct);
        panel.AddTraceLine("Device " + device->m_strName + text);
        return;
    }
    if (!(f.bmAttributes & DFU_ATTR_BIT_CAN_UPLOAD)) {
        text.Format(" with PID %#x does not support upload operation - Ignored!", dd.idProduct);
        panel.AddTraceLine("Device " + device->m_strName + text);
        return;
    }
    // A record that already has a worker is busy.
    if (device->m_hWorker) {
        text.Format("An upgrade is already in progress for device %s - Abort", device->m_strName.GetString());
        panel.Prompt(text, "Error", MB_OK);
        m_ctx.hooks.EnableDfuButtons();
        return;
    }
    // An oversized transfer size needs the user's yes; a no leaves without starting.
    if (f.wTransferSize > kMaxTransferSize) {
        text.Format("%s: Transfer size (%d) in DFU Func Descriptor is bigger than (%d). Continue?", device->m_strName.GetString(),
                    f.wTransferSize, static_cast<int>(kMaxTransferSize));
        if (panel.Prompt(text, "Error", MB_YESNO) != IDYES) {
            m_ctx.hooks.EnableDfuButtons();
            return;
        }
    }
    // Reset before the dialog, so an earlier run's result does not carry over.
    device->m_dwResult = DFU_RESULT_OK;
    // When m_runDialog is not set, the checks run but nothing opens.
    if (m_runDialog) m_runDialog(m_ctx, device);
}

CDfuUploadSession::CDfuUploadSession(CDfuEngineContext& ctx, std::shared_ptr<DEVICEINFO> device, IUploadDialogView& view)
    : m_ctx(ctx), m_device(std::move(device)), m_view(view)
{
}

CDfuUploadSession::~CDfuUploadSession()
{
    // The dialog goes with its buffers: no worker may still write into them.
    OnCloseDialog();
    // Waits without limit, after the cancel above, so the worker has finished before the object
    // goes.
    if (m_worker) WaitForSingleObject(m_worker->Get(), INFINITE);
}

void CDfuUploadSession::OnInitDialog()
{
    m_view.SetStatus("Ready.");
    m_view.SetCompareText("N/A");
    m_view.EnableSaveAs(false);
}

void CDfuUploadSession::OnUploadButton()
{
    struct Param {
        CDfuUploadSession* session;
    };
    // Held for the whole start. The worker's own lock use waits until the record fields and the
    // counter below are set, so it cannot clear them first.
    platform::CsLock lock(m_ctx.state.lock);
    DWORD id = 0;
    // Put on the heap because the thread outlives this call. The thread deletes it on entry; this
    // function deletes it only when no thread started.
    auto* param = new Param{this};
    m_worker = m_ctx.workers.Start(
        [](LPVOID p) -> DWORD {
            auto* param = static_cast<Param*>(p);
            CDfuUploadSession* session = param->session;
            delete param;
            // The session must outlive the worker, which the destructor's wait ensures.
            return session->RunWorker();
        },
        param, id);
    if (!m_worker) {
        delete param;
        m_view.SetStatus("Failed to start the upload thread");
        m_ctx.hooks.EnableDfuButtons();
        return;
    }
    // StartDfuUpload and OnCloseDialog check these fields to see that an upload is running.
    m_device->m_hWorker = m_worker->Get();
    m_device->m_dwWorkerId = id;
    m_device->m_bUploading = 1;
    ++m_ctx.state.m_nUploadsRunning;
    m_view.EnableUpload(false);
    m_view.SetStatus("Uploading firmware ...");
}

bool CDfuUploadSession::WaitForWorker(DWORD timeoutMs)
{
    // True when there is no worker, or when its thread ended within timeoutMs.
    return !m_worker || WaitForSingleObject(m_worker->Get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD CDfuUploadSession::FailDfuUpload(DWORD result, CDfuDeviceHandle& handle, const CString& message)
{
    m_ctx.panel.AddTraceLine("Device " + m_device->m_strName + ": " + message);
    // Closed before taking the lock, so the lock is never held during a driver call.
    handle.Close();
    {
        platform::CsLock lock(m_ctx.state.lock);
        // When OwnsDevice says no, the worker leaves the record and the view alone and only ends.
        if (!CDfuEngineContext::OwnsDevice(*m_device)) return 1;
        m_device->m_dwResult = result;
        m_device->m_hWorker = nullptr;
        m_device->m_dwWorkerId = 0;
        m_device->m_bUploading = 0;
        // The counter is never taken below zero.
        if (m_ctx.state.m_nUploadsRunning > 0) --m_ctx.state.m_nUploadsRunning;
    }
    m_ctx.hooks.EnableDfuButtons();
    m_view.SetStatus(message);
    m_view.EnableUpload(true);
    m_view.EnableSaveAs(false);
    // 1 is the worker's exit code for a failed upload.
    return 1;
}

DWORD CDfuUploadSession::RunWorker()
{
    CDfuRequests& req = m_ctx.requests;
    DEVICEINFO& device = *m_device;
    // At least 1, so a zero transfer size still gives a usable buffer and a working short-block
    // test below.
    const DWORD blockSize = std::max<DWORD>(TransferBlockSize(device), 1);
    CString text;
    text.Format("%s: start uploading %d-sized packets.", device.m_strName.GetString(), static_cast<int>(blockSize));
    m_ctx.panel.AddTraceLine(text);
    m_ctx.table.SetProgressRange(device, 0, kProgressMax);
    m_ctx.table.SetProgressPos(device, 0);
    m_view.SetProgressRange(0, kProgressMax);
    m_view.SetProgress(0);

    CDfuDeviceHandle h(req);
    DWORD result = req.OpenDfuDevice(device.m_strPath, h.Ref());
    if (result != DFU_RESULT_OK) return FailDfuUpload(result, h, "Device not present");
    UCHAR state = 0;
    result = req.DfuGetState(h.Get(), state);
    if (result != DFU_RESULT_OK)
        return FailDfuUpload(result, h, result == DFU_RESULT_NOT_PRESENT ? "Device not present" : "Failed to get state");
    // The upload starts only from dfuIDLE.
    if (state != DFU_STATE_dfuIDLE) {
        text.Format("Invalid State ID %i", state);
        return FailDfuUpload(DfuUnexpectedState(state), h, text);
    }

    // Room for the header, one block and one spare byte, all zero.
    std::vector<BYTE> bytes(DFU_TRANSFER_HEADER_SIZE + blockSize + 1, 0);
    auto* buffer = reinterpret_cast<DFU_TRANSFER_BUFFER*>(bytes.data());
    BYTE* image = m_images.DeviceBuffer();
    // The device image is shown as empty until the upload has finished.
    m_images.SetDeviceLength(0);
    DWORD block = 0, total = 0;
    for (;;) {
        // Zeroed each round, so a short answer cannot leave the previous block's bytes behind.
        std::fill(bytes.begin(), bytes.end(), 0);
        // Block numbers wrap at kBlockNumberModulus, while block keeps counting past it.
        buffer->wBlockNum = static_cast<USHORT>(block % kBlockNumberModulus);
        buffer->wLength = static_cast<USHORT>(blockSize);
        result = req.DfuUploadBlock(h.Get(), buffer, static_cast<DWORD>(bytes.size()));
        if (result != DFU_RESULT_OK) {
            text.Format("Failed to upload block (%d)", static_cast<int>(block));
            return FailDfuUpload(result, h, text);
        }
        // A wLength above the requested size is cut to blockSize.
        const DWORD got = std::min<DWORD>(buffer->wLength, blockSize);
        if (got) {
            // A device that sends more than the dialog holds ends the upload; nothing overflows.
            if (got > kUploadImageCapacity - total)
                return FailDfuUpload(DfuUnexpectedState(0), h, "Device image is larger than the 16 MiB upload buffer - Abort");
            // The check above keeps total + got within kUploadImageCapacity, so the copy stays
            // inside the buffer.
            std::memcpy(image + total, buffer->Data, got);
            m_ctx.table.SetProgressPos(device, static_cast<int>(block));
            m_view.SetProgress(static_cast<int>(block));
            total += got;
            ++block;
        }
        // A short block ends the upload. With blockSize 64, answers of 64, 64 and 20 bytes give
        // total 148 and block 3. A zero-length answer also ends it, without counting a block.
        if (got < blockSize) break;
    }
    // The device must be back in dfuIDLE after the last block.
    result = req.DfuGetState(h.Get(), state);
    if (result != DFU_RESULT_OK) return FailDfuUpload(result, h, "Failed to get state");
    if (state != DFU_STATE_dfuIDLE) {
        text.Format("Expected state (DFU_STATE_dfuIDLE) but got state ID %i.", state);
        return FailDfuUpload(DfuUnexpectedState(state), h, text);
    }
    DFUSTATUS status{};
    result = req.DfuGetStatus(h.Get(), status);
    if (result != DFU_RESULT_OK) return FailDfuUpload(result, h, "Failed to get status");
    if (status.bStatus != DFU_STATUS_OK) {
        text.Format("Invalid Status ID %i", status.bStatus);
        return FailDfuUpload(DfuUnexpectedState(status.bStatus), h, text);
    }
    // Closed before taking the lock, as in FailDfuUpload.
    h.Close();
    {
        platform::CsLock lock(m_ctx.state.lock);
        // Same ownership rule as FailDfuUpload: the image is not published.
        if (!CDfuEngineContext::OwnsDevice(device)) return 1;
        device.m_hWorker = nullptr;
        device.m_dwWorkerId = 0;
        device.m_bUploading = 0;
        if (m_ctx.state.m_nUploadsRunning > 0) --m_ctx.state.m_nUploadsRunning;
    }
    m_ctx.table.SetProgressPos(device, 0);
    // The length is published only now that every block has arrived.
    m_images.SetDeviceLength(total);
    // When the device image is longer than the reference, the scroll range grows to cover it; e.g.
    // total 4096 gives 256 lines.
    if (total > m_images.ReferenceLength()) m_view.SetScroll(static_cast<int>(total / kBytesPerLine), 0);
    // The compare text is recomputed now that the device image is complete.
    RefreshDeviceView(0, true);
    text.Format("%s: %d packets uploaded successfully!", device.m_strName.GetString(), static_cast<int>(block));
    m_ctx.panel.AddTraceLine(text);
    m_ctx.hooks.EnableDfuButtons();
    m_view.SetStatus("Firmware upload complete");
    m_view.EnableUpload(true);
    m_view.EnableSaveAs(true);
    // The dialog's bar is filled, while the table's bar was set back to 0 above.
    m_view.SetProgress(kProgressMax);
    return 0;
}

void CDfuUploadSession::RefreshDeviceView(DWORD start, bool updateCompare)
{
    if (updateCompare) m_view.SetCompareText(m_images.CompareText());
    m_view.ShowDevice(m_images.DeviceView(start));
}

void CDfuUploadSession::RefreshReferenceView(DWORD start) { m_view.ShowReference(m_images.ReferenceView(start)); }

void CDfuUploadSession::OnOpenButton()
{
    IPanel& panel = m_ctx.panel;
    CString path;
    if (!panel.ChooseFile(true, nullptr, "DFU Files (*.dfu)|*.dfu|All Files (*.*)|*.*||", path,
                          "Open Reference Firmware File"))
        return;
    if (path.IsEmpty()) {
        panel.Prompt("Empty selected file - Abort", "Error", MB_OK);
        return;
    }
    switch (m_images.LoadReference(path)) {
    case CFirmwareCompare::Load::Unreadable:
        panel.Prompt("File cannot be opened, please verify it exists and retry.", "Error", MB_OK);
        return;
    case CFirmwareCompare::Load::TooLarge:
        // A file that is too large still has its path shown.
        m_view.SetReferencePath(CFirmwareCompare::ShownPath(path));
        panel.Prompt("File exceeds maximum expected size (1MB)", "Error", MB_OK);
        return;
    case CFirmwareCompare::Load::Loaded: break;
    }
    m_view.SetReferencePath(CFirmwareCompare::ShownPath(path));
    // The scroll range follows the longer of the two images.
    if (m_images.DeviceLength() < m_images.ReferenceLength())
        m_view.SetScroll(static_cast<int>(m_images.ReferenceLength() / kBytesPerLine), 0);
    RefreshReferenceView(0);
    RefreshDeviceView(0, true);
}

void CDfuUploadSession::OnSaveAsButton()
{
    IPanel& panel = m_ctx.panel;
    // A loaded reference makes the save dialog offer the .dfu extension; otherwise it offers .bin.
    const bool dfu = m_images.ReferenceLength() > 0;
    CString path;
    if (!panel.ChooseFile(false, dfu ? "dfu" : "bin",
                          dfu ? "DFU Files (*.dfu)|*.dfu|All Files (*.*)|*.*||" : "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||",
                          path, "Please select a file to save the old image"))
        return;
    if (path.IsEmpty()) {
        panel.Prompt("Empty selected file - Abort", "Error", MB_OK);
        return;
    }
    if (!m_images.SaveDeviceImage(path)) {
        panel.Prompt("File cannot be opened, please verify it exists and retry.", "Error", MB_OK);
        return;
    }
    // Said only of a file that now holds the image.
    panel.AddTraceLine("File " + path + " is created.");
}

void CDfuUploadSession::OnVScroll(ScrollCode code, int thumb)
{
    // ScrollTo turns the scroll code, current position, limit and thumb into the new line.
    const int p = CFirmwareCompare::ScrollTo(code, m_view.ScrollPos(), m_view.ScrollLimit(), thumb);
    m_view.SetScroll(m_view.ScrollLimit(), p);
    // Both views are redrawn from the same byte offset. The compare text is left as it is, since
    // neither image changed.
    RefreshReferenceView(static_cast<DWORD>(p) * kBytesPerLine);
    RefreshDeviceView(static_cast<DWORD>(p) * kBytesPerLine, false);
}

void CDfuUploadSession::OnCloseDialog()
{
    bool running = false;
    {
        platform::CsLock lock(m_ctx.state.lock);
        // Read under the lock the worker uses; the cancel itself runs after the lock is released.
        running = m_device->m_hWorker != nullptr && m_device->m_bUploading;
    }
    if (!running) return;
    m_ctx.CancelDeviceOperation(*m_device);
    m_ctx.hooks.EnableDfuButtons();
}
