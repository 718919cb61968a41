// The workflow buttons' handlers, the download file, and the short workflows: Load BSP SHA,
// Flush Application, Flush BSP, Trigger Boot Update.
#include "workflows/advanced_downloads.h"

#include <algorithm>

#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "platform/win/message_box.h"
#include "workflows/firmware_convert.h"
#include "workflows/host_files.h"

namespace {

// A file-dialog filter of description and pattern, ended by "||", that matches every file.
constexpr const char* kAnyFileFilter = "DFU/SHA/VFX Files (*.*)|*.*||";

// Boot and BSP modes each come in an SPC and a DFU variant; both count.
bool IsBootMode(DeviceMode m) { return m == DeviceMode::SpcBoot || m == DeviceMode::DfuBoot; }
bool IsBspMode(DeviceMode m) { return m == DeviceMode::SpcBsp || m == DeviceMode::DfuBsp; }

}  // namespace

// Thread entry for one workflow: Body is the member function fixed at compile time, and self is
// the CAdvancedDownloads passed to Start.
template <void (CAdvancedDownloads::*Body)()>
DWORD CAdvancedDownloads::Run(LPVOID self)
{
    auto* w = static_cast<CAdvancedDownloads*>(self);
    // On every way a workflow ends by itself; a cancelled one (shutdown) reports nothing.
    w->m_ctx.panel.SetBusyLamp(true);
    (w->*Body)();
    // The lamp is cleared only after Body returns.
    w->m_ctx.panel.SetBusyLamp(false);
    return 0;
}

template <void (CAdvancedDownloads::*Body)()>
void CAdvancedDownloads::Start(const char* failure)
{
    DWORD id = 0;
    // If the thread cannot start, Run never runs, so the busy lamp is never lit and only the
    // failure prompt is shown.
    if (!m_threads.Start(&CAdvancedDownloads::Run<Body>, this, id)) m_ctx.panel.Prompt(failure, "Error", MB_OK);
}

void CAdvancedDownloads::OnDownloadBoot()
{
    m_ctx.panel.ClearTrace();
    // Boot and BSP downloads set the model code before the thread starts; OnDownloadApp neither
    // clears the trace nor sets the model.
    m_ctx.state.m_nModelCode = static_cast<int>(PrinterModel::Tarrow);
    Start<&CAdvancedDownloads::DownloadBootThread>("Download Boot Thread Failed");
}

void CAdvancedDownloads::OnDownloadBsp()
{
    m_ctx.panel.ClearTrace();
    m_ctx.state.m_nModelCode = static_cast<int>(PrinterModel::Tarrow);
    Start<&CAdvancedDownloads::DownloadBspThread>("Download Bsp Thread Failed");
}

void CAdvancedDownloads::OnDownloadApp() { Start<&CAdvancedDownloads::DownloadAppThread>("Download App Thread Failed"); }

void CAdvancedDownloads::OnLoadBspSha()
{
    m_ctx.panel.ClearTrace();
    Start<&CAdvancedDownloads::LoadBspShaThread>("Download Bsp Sha Thread Failed");
}

void CAdvancedDownloads::OnFlushApplication()
{
    Start<&CAdvancedDownloads::FlushApplicationThread>("Flush Application Thread Failed");
}

void CAdvancedDownloads::OnFlushBsp() { Start<&CAdvancedDownloads::FlushBspThread>("Flush BSP Thread Failed"); }

// Always returns false, so a bool method can end with return Refuse(...).
bool CAdvancedDownloads::Refuse(const char* text, const char* caption)
{
    m_ctx.panel.Prompt(text, caption, MB_OK);
    return false;
}

// True only for an explicit Yes.
bool CAdvancedDownloads::Ask(const char* text) { return m_ctx.panel.Prompt(text, "Error", MB_YESNO) == IDYES; }

void CAdvancedDownloads::RefuseOldBsp()
{
    Refuse("Running an old BSP image. Please first update the Boot then BSP - Abort");
    // After the refusal, the BSP and App download buttons are enabled again.
    m_ctx.panel.EnableDownloadButtons(DownloadButtons::BspAndApp);
}

bool CAdvancedDownloads::GetDownloadFile(DownloadFile& file)
{
    IPanel& panel = m_ctx.panel;
    // In advanced mode the user picks the file; otherwise the engine state's current file is used.
    if (IsAdvanced()) {
        CString path;
        if (!panel.ChooseFile(true, nullptr, kAnyFileFilter, path, "Firmware Upgrade")) return false;
        // With no slash, ReverseFind gives -1 and Mid(0) keeps the whole path. "/fw/app.v2.dfu"
        // gives name "app.v2.dfu", ext "dfu" and title "app.v2".
        const int slash = path.ReverseFind('/');  // a backslash is part of a Linux file name
        file.path = path;
        file.name = path.Mid(slash + 1);
        const int dot = file.name.ReverseFind('.');
        file.ext = dot >= 0 ? file.name.Mid(dot + 1) : CString();
        file.title = dot >= 0 ? file.name.Left(dot) : file.name;
    } else {
        const EngineState& st = m_ctx.state;
        file = {st.m_strFilePath, st.m_strFileName, st.m_strFileExt, st.m_strFileTitle};
    }
    // The empty check comes first, so FileExists is never asked about an empty path.
    if (file.path.IsEmpty()) return Refuse("Empty selected file - Abort");
    if (!FileExists(file.path)) return Refuse("File cannot be opened, please verify it exists and retry.");
    return true;
}

bool CAdvancedDownloads::PrepareTempFile(const DownloadFile& file, const HeldDevice& device, platform::TemporaryFile& tmp)
{
    IPanel& panel = m_ctx.panel;
    EngineState& st = m_ctx.state;
    FirmwareContext fc;
    fc.trace = [&panel](const CString& line) { panel.AddTraceLine(line); };
    fc.message = [&panel](const CString& text, const CString& caption) { panel.Prompt(text, caption, MB_OK); };
    fc.ask = [&panel](const CString& text, const CString& caption) { return panel.Prompt(text, caption, MB_YESNO) == IDYES; };
    FirmwareTargets targets;
    // The attached SPC printer's ids take precedence over the held device's descriptor. With
    // neither, targets stay default.
    if (m_mode.SpcPresent() && m_spc) {
        targets.spcPrinter = m_spc->DeviceIds();
    } else if (device) {
        const auto dd = DeviceDescOf(*device);
        targets.device = FirmwareDevice{device->m_strName, IsDfuSideDevice(*device), {dd.idVendor, dd.idProduct, dd.bcdDevice}};
    }
    ConversionOptions options;
    options.bFlashChip0 = st.m_bFlashChip0 != 0;
    options.bFlashChip1 = st.m_bFlashChip1 != 0;
    const bool ok = PrepareDownloadFile(file.path, file.ext, file.title, m_hostFolder(), tmp, options, targets, fc);
    // The SHA-block choice is written back to the state whether or not preparation succeeded.
    st.m_bShaBlock = options.bShaBlock ? 1 : 0;
    return ok;
}

void CAdvancedDownloads::LoadBspShaThread()
{
    // The question is asked before any device or file is chosen, so declining costs nothing.
    if (!Ask("Please flush App and BSP before sending the BSP SHA image, continue?")) return;
    HeldDevice device;
    m_mode.GetSelectedDevice(device);
    DownloadFile file;
    if (!GetDownloadFile(file)) return;
    // The extension test is case-insensitive; it lowers a copy, and file.ext keeps its case.
    if (CString(file.ext).MakeLower() != "sha") {
        Refuse("File extension is not Sha - Abort");
        return;
    }
    // Only the APP modes, DFU BSP and DFU Boot are refused. SPC BSP, SPC Boot and the remaining
    // modes go on to the download.
    switch (m_mode.DetermineDeviceMode(device.get())) {
    case DeviceMode::SpcApp:
    case DeviceMode::DfuApp: Refuse("Device in APP Mode - Abort"); return;
    case DeviceMode::DfuBsp: Refuse("Device in DFU BSP Mode - Abort"); return;
    case DeviceMode::DfuBoot: Refuse("Device in DFU Boot Mode - Abort"); return;
    default: break;
    }
    m_ctx.panel.AddTraceLine("Sending BSP image...Please Wait...");
    // Without an SPC printer, the workflow stops here with no further message.
    if (!m_spc) return;
    // Complete only when the printer took the image and its new BSP came up.
    if (m_spc->DownloadFile(file.path) && m_spc->WaitForState(SPC_WAIT_UPGRADE_IDLE))
        m_ctx.panel.AddTraceLine("BSP SHA update is complete");
}

// Fills mode and returns true, unless the device cannot be queried or sits in a boot or BSP mode;
// each refusal prompts first.
bool CAdvancedDownloads::ApplicationMode(DeviceMode& mode)
{
    HeldDevice device;
    if (!m_mode.GetSelectedDevice(device)) return Refuse("Failed to query device information - Abort");
    mode = m_mode.DetermineDeviceMode(device.get());
    if (IsBootMode(mode)) return Refuse("Device in boot mode");
    if (IsBspMode(mode)) return Refuse("Device in BSP mode");
    return true;
}

void CAdvancedDownloads::FlushApplicationThread()
{
    DeviceMode mode = DeviceMode::NoMode;
    if (!ApplicationMode(mode)) return;
    m_ctx.panel.AddTraceLine("Flushing application...Please Wait...");
    // Other modes that pass ApplicationMode, such as NoMode, detach nothing, but the second trace
    // line is still added.
    if (mode == DeviceMode::SpcApp && m_spc)
        m_spc->Detach();
    else if (mode == DeviceMode::DfuApp)
        m_manual.OnDetach();
    m_ctx.panel.AddTraceLine("Application flushed");
}

void CAdvancedDownloads::FlushBspThread()
{
    HeldDevice device;
    if (!m_mode.GetSelectedDevice(device)) {
        Refuse("Failed to query device information - Abort");
        return;
    }
    // The mode is passed on unchecked; FlushBsp's result alone decides the success line.
    const DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    m_ctx.panel.AddTraceLine("Flushing BSP");
    if (m_bsp.FlushBsp(mode)) m_ctx.panel.AddTraceLine("BSP flushed");
}

void CAdvancedDownloads::OnTriggerBootUpdate()
{
    DeviceMode mode = DeviceMode::NoMode;
    if (!ApplicationMode(mode)) return;
    m_ctx.panel.AddTraceLine("Triggering boot update...Please Wait...");
    // Runs on the caller's thread rather than through Start, and sends the command only when an
    // SPC printer is present.
    if (m_spc) m_spc->SendFeatureCommand(0, 0, SPC_BOOT_UPDATE_COMMAND, SPC_BOOT_UPDATE_INTERFACE);
}
