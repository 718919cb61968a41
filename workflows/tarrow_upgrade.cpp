// The Tarrow upgrade: an old boot loader and BSP are brought up to date on the way (unless only
// the application was asked for), the printer is looked for again after every change of face,
// and a .sha application is wrapped for the DFU download.
#include "dfu/device_records.h"
#include "dfu/device_side.h"
#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "workflows/firmware_convert.h"
#include "workflows/full_upgrade.h"
#include "workflows/host_files.h"

namespace {

// WaitForPrinter looks at most 30 times, 1000 ms apart, so it gives up after about 30 seconds.
constexpr int kFindAttempts = 30;
constexpr DWORD kFindRetryMs = 1000;
// Fixed pauses in milliseconds, each one plain Sleep that does not poll, after the steps that
// restart or re-enumerate the printer.
constexpr DWORD kSettleAfterBootMs = 10000;
constexpr DWORD kSettleAfterDownloadMs = 1000;
constexpr DWORD kSettleAfterBootDeliveryMs = 15000;
constexpr DWORD kSettleAfterTriggerMs = 9000;
constexpr DWORD kSettleBeforeVersionMs = 5000;
constexpr DWORD kSettleAfterBspMs = 10000;

constexpr const char* kNotFoundAfterSwitch = "Unable to find a printer after switching from SPC to DFU interface...";


}  // namespace

bool CFullUpgrade::WaitForPrinter(HeldDevice& device)
{
    bool found = false;
    // The loop sleeps even after a successful look, so finding the printer at once still costs one
    // 1000 ms pause; device keeps whatever the last look left in it.
    for (int attempt = 0; attempt < kFindAttempts && !found; ++attempt) {
        found = m_mode.GetSelectedDevice(device);
        Sleep(kFindRetryMs);
    }
    return found;
}

// Used when a run that cannot bring the BSP up to date meets one too old for the firmware being
// sent.
void CFullUpgrade::RefuseIncompatibleBsp()
{
    Refuse("Sorry, this Firmware download cannot be completed.\r\n\r\nCause:\r\n    The version of BSP in this "
           "printer is not compatible with this\r\n    version of firmware you are trying to download.\r\n\r\n"
           "Solution:\r\n    Please run the Full Upgrade to bring the Printer up to\r\n    the latest version of BSP "
           "so this firmware can be\r\n    downloaded.\r\n\r\nIf you need any help please contact your local "
           "Vellacort\r\nRepresentatives and they will be happy to assist.");
}

// Only SpcApp and SpcBoot are acted on; any other mode, SpcBsp included, returns true untouched,
// so the caller goes on to switch.
bool CFullUpgrade::LeaveSpcRuntime(DeviceMode mode)
{
    IPanel& panel = m_ctx.panel;
    if (mode == DeviceMode::SpcApp) {
        panel.AddTraceLine("Transitioning printer to SDFU mode...");
        m_ctx.table.RemoveSpcRows();
        // Whether the detach worked shows in the wait for the printer that follows.
        m_bsp.BringToBspMode(mode);
    } else if (mode == DeviceMode::SpcBoot) {
        panel.AddTraceLine("Printer running BOOT code, please update BSP first...");
        panel.AddTraceLine("Cannot continue with download.");
        // The run is refused with the same two lines the trace shows, joined by "\n" instead of
        // two trace lines.
        RunRefused("Printer running BOOT code, please update BSP first...\nCannot continue with download.");
        return false;
    }
    return true;
}

// The switch call's own result is never checked: success means only that the printer is found
// again within the wait.
bool CFullUpgrade::SwitchToDfu(HeldDevice& device, DeviceMode mode)
{
    m_bsp.SwitchSdfuDfu(mode);
    m_ctx.table.RemoveSpcRows();
    if (WaitForPrinter(device)) return true;
    m_ctx.panel.AddTraceLine(kNotFoundAfterSwitch);
    return false;
}

void CFullUpgrade::TarrowUpgradeThread()
{
    IPanel& panel = m_ctx.panel;
    EngineState& st = m_ctx.state;
    // Read once, so the whole run follows the choice as it stood at its start.
    const bool appOnly = m_bAppOnly;
    // A run declined at the boot alert must not make a later run's failure read as declined.
    m_bBootCancelled = false;
    HeldDevice device;
    // This first look is not checked: with no printer found, the `device` test below skips the BSP
    // step.
    m_mode.GetSelectedDevice(device);
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    CString version;
    // An old BSP on the SPC face cannot switch to DFU: the boot upgrade goes over SPC instead.
    bool bootOverSpc = false;
    // Leaving the SPC face comes first. After the detach, the freshly found printer's image
    // decides the way on: a current one can switch to DFU, an old one cannot.
    if (IsSpcMode(mode)) {
        panel.AddTraceLine("Printer in SPC mode...");
        if (!LeaveSpcRuntime(mode)) return;
        if (!WaitForPrinter(device)) {
            panel.AddTraceLine("Unable to find a printer after detaching on the SPC interface...");
            return;
        }
        mode = m_mode.DetermineDeviceMode(device.get());
        if (!m_versions.IsImageCurrent(mode, device.get(), version)) {
            panel.AddTraceLine("BSP does not support switching to DFU mode...");
            // An application-only run has no boot or BSP step to fall back on, so an old BSP is
            // refused.
            if (appOnly) return RefuseIncompatibleBsp();
            panel.AddTraceLine("Sending boot upgrade using the SPC interface...");
            bootOverSpc = true;
        } else {
            panel.AddTraceLine("Sending Switch mode command...");
            if (!SwitchToDfu(device, mode)) return;
        }
    }
    // On the DFU face, an application-side printer is brought to BSP mode; one already on the DFU
    // side is left as it is.
    if (!bootOverSpc && device) {
        if (!IsApplicationSideDevice(*device))
            panel.AddTraceLine("printer already in DFU BSP mode...");
        else
            m_bsp.BringToBspMode(m_mode.DetermineDeviceMode(device.get()));
    }

    if (!appOnly) {
        m_mode.GetSelectedDevice(device);
        panel.AddTraceLine("Checking printer version of BOOT/BSP images...");
        mode = m_mode.DetermineDeviceMode(device.get());
        if (m_versions.IsImageCurrent(mode, device.get(), version)) {
            panel.AddTraceLine("Printer BSP version is up to date...");
        } else {
            // False covers both a declined prompt and a failure; m_bBootCancelled, set only by the
            // prompt, tells them apart.
            if (!TarrowBootUpgrade()) {
                if (m_bBootCancelled) {
                    panel.AddTraceLine("Boot/BSP update cancelled. Your printer was not updated.");
                } else {
                    panel.AddTraceLine("Boot update failed.");
                    panel.AddTraceLine("Reason: DFU Driver is not installed or the key is faulty");
                    panel.AddTraceLine("Failed to upgrade BOOT version, cannot continue with upgrade");
                }
                return;
            }
            Sleep(kSettleAfterBootMs);
            panel.AddTraceLine("Downloading BSP...");
            // The BSP step's result is not checked. A failed step shows up later, in the DfuBsp
            // mode check or in the version check that ends a full upgrade.
            TarrowBspUpgrade();
            m_mode.GetSelectedDevice(device);
            mode = m_mode.DetermineDeviceMode(device.get());
            if (IsSpcMode(mode) && !SwitchToDfu(device, mode)) return;
        }
    }

    // Whatever the boot and BSP steps left behind, an SPC face is left again before the download,
    // with the same refusal for SpcBoot.
    m_mode.GetSelectedDevice(device);
    mode = m_mode.DetermineDeviceMode(device.get());
    if (IsSpcMode(mode)) {
        if (!LeaveSpcRuntime(mode)) return;
        panel.AddTraceLine("Sending Switch mode command...");
        if (!SwitchToDfu(device, m_mode.DetermineDeviceMode(device.get()))) return;
    }
    mode = m_mode.DetermineDeviceMode(device.get());
    // Only DfuBsp takes the application download; every other mode ends the run here.
    if (mode != DeviceMode::DfuBsp) {
        panel.AddTraceLine("Printer not in DFU BSP mode, aborting download...");
        return;
    }
    // For a full upgrade, an out-of-date BSP here means its own BSP step did not work. An
    // application-only run goes on with an old BSP unless the file is .sha, which gets the BSP
    // refusal.
    if (!m_versions.IsImageCurrent(mode, device.get(), version)) {
        if (!appOnly) {
            panel.AddTraceLine("Failed to upgrade BSP, cannot continue with upgrade");
            return;
        }
        if (st.m_nFileKind == FirmwareFileKind::Sha) return RefuseIncompatibleBsp();
    }

    CString file = st.m_strFilePath;
    platform::TemporaryFile wrapped;
    if (st.m_nFileKind == FirmwareFileKind::Sha) {
        const CString host = m_hostFolder();
        file = TempFirmwarePath(host, st.m_strFileTitle, TEMP_ENDING_DOWNLOAD);
        // Set in the shared engine state as well as in the options below.
        st.m_bShaBlock = 1;
        // The same wrap as every other .sha download: the chosen flash chip's block goes first.
        ConversionOptions options;
        options.bShaBlock = true;
        options.bFlashChip0 = st.m_bFlashChip0 != 0;
        options.bFlashChip1 = st.m_bFlashChip1 != 0;
        FirmwareTargets targets;
        const auto dd = DeviceDescOf(*device);
        targets.device = FirmwareDevice{device->m_strName, IsDfuSideDevice(*device), {dd.idVendor, dd.idProduct, dd.bcdDevice}};
        FirmwareContext fc;
        fc.trace = [&panel](const CString& line) { panel.AddTraceLine(line); };
        fc.message = [&panel](const CString& text, const CString& caption) { panel.Prompt(text, caption, MB_OK); };
        // A failure of either the temporary copy or the encapsulation ends the run with one trace
        // line.
        if (!CreateTempCopy(wrapped, file) ||
            !EncapsulateShaFile(st.m_strFilePath, file, TempFirmwarePath(host, st.m_strFileTitle, TEMP_ENDING_SIDE_COPY),
                                options, targets, fc)) {
            panel.AddTraceLine("Error encapsulating SHA file in DFU format. Aborting download.");
            return;
        }
    }
    panel.AddTraceLine("Starting download...");
    // A failed download returns before the pause and without RunOk.
    if (!m_download.StartDfuDownload(file)) return;
    Sleep(kSettleAfterDownloadMs);
    panel.AddTraceLine("\r\n***Printer Successfully updated.***\r\n");
    RunOk("***Printer Successfully updated.***");
}

// True once the boot update was triggered and the printer came back to normal runtime, even when
// the boot version cannot be shown afterwards; only the trace then says the update failed.
bool CFullUpgrade::TarrowBootUpgrade()
{
    IPanel& panel = m_ctx.panel;
    HeldDevice device;
    if (!m_mode.GetSelectedDevice(device)) return false;
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    // A printer already running boot code is refused; its BSP has to be updated first.
    if (mode == DeviceMode::SpcBoot || mode == DeviceMode::DfuBoot)
        return Refuse("Device in boot mode. Please update BSP first - Abort");
    const CString file = FirmwareFile(SUPPORT_TARROW_BOOT_TITLE) + "." + SUPPORT_TARROW_BOOT_EXT;
    if (!FileExists(file)) {
        panel.AddTraceLine("Boot Download file does not exist - Abort");
        return Refuse("Boot Download file does not exist - Abort");
    }
    // Cleared here so that only a "no" at the prompt sets it; every other false return reads as a
    // failure to the caller.
    m_bBootCancelled = false;
    if (panel.Prompt("The UPGRADE KEY and USB SIDE PORT connectivity will be needed for\r\nthis operation. Failure to "
                     "have either of the two correctly installed will\r\nput your printer in the non recovery mode."
                     "\r\n\r\nContinue?\r\n",
                     "Upgrading Boot/BSP - Alert!", MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
        m_bBootCancelled = true;
        return false;
    }
    // The shown boot and BSP versions are blanked before the printer changes.
    panel.ShowField(PanelField::BootVersion, "");
    panel.ShowField(PanelField::BspVersion, "");
    if (!m_bsp.BringToBspMode(mode)) return false;
    if (!m_mode.GetSelectedDevice(device)) return false;
    mode = m_mode.DetermineDeviceMode(device.get());
    CString version;
    // A current boot image stops the update unless advanced mode is on, which sends it again.
    if (m_versions.IsImageCurrent(mode, device.get(), version) && !m_ctx.state.m_bAdvanced) {
        CString text;
        text.Format("Boot image is current [%s] - Abort", version.GetString());
        panel.AddTraceLine(text);
        return Refuse(text, "Warning");
    }
    panel.AddTraceLine("Boot update is in progress...Please Wait...");
    // The SPC face sends the file through the SPC object, and the DFU face downloads a prepared
    // temporary copy. Neither send's result is checked; the runtime wait below is the test.
    if (mode == DeviceMode::SpcBsp) {
        if (m_spc) m_spc->DownloadFile(file);
    } else if (mode == DeviceMode::DfuBsp) {
        platform::TemporaryFile tmp;  // owns the copy from the moment it exists, failures included
        const DownloadFile source{file, CString(SUPPORT_TARROW_BOOT_TITLE) + "." + SUPPORT_TARROW_BOOT_EXT,
                                  SUPPORT_TARROW_BOOT_EXT, SUPPORT_TARROW_BOOT_TITLE};
        if (!m_advanced.PrepareTempFile(source, device, tmp)) return false;
        m_download.StartDfuDownload(tmp.Path().c_str());
        Sleep(kSettleAfterBootDeliveryMs);
    } else {
        return Refuse("Not in BSP mode - Abort");
    }
    // Both ways must see the printer back at normal SPC runtime; with no SPC object the update
    // fails here.
    if (!m_spc || !m_spc->WaitForState(SPC_WAIT_NORMAL_RUNTIME)) return false;
    panel.AddTraceLine("Triggering boot update...Please Wait...");
    m_spc->SendFeatureCommand(0, 0, SPC_BOOT_UPDATE_COMMAND, SPC_BOOT_UPDATE_INTERFACE);
    // A fixed 9 s pause after the trigger, then a blocking wait for runtime, then 5 s more before
    // the version is read.
    Sleep(kSettleAfterTriggerMs);
    if (!m_spc->WaitForStateBlocking(SPC_WAIT_NORMAL_RUNTIME)) return false;
    Sleep(kSettleBeforeVersionMs);
    if (m_versions.ShowBootVersion()) {
        panel.AddTraceLine("Boot update is complete");
    } else {
        panel.AddTraceLine("Boot update failed");
        panel.AddTraceLine("Reason: DFU Driver is not installed or the key is faulty");
    }
    return true;
}

// A printer on a BSP face is flushed first and its mode read again, since the BSP image goes only
// to DfuBoot.
bool CFullUpgrade::TarrowBspUpgrade()
{
    IPanel& panel = m_ctx.panel;
    HeldDevice device;
    if (!m_mode.GetSelectedDevice(device)) return false;
    const CString file = FirmwareFile(SUPPORT_TARROW_BSP_TITLE) + "." + SUPPORT_TARROW_BSP_EXT;
    if (!FileExists(file)) {
        panel.AddTraceLine("BSP Download file does not exist - Abort");
        return Refuse("BSP Download file does not exist - Abort");
    }
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    if (mode == DeviceMode::SpcBsp || mode == DeviceMode::DfuBsp) {
        if (!m_bsp.FlushBsp(mode)) return false;
        if (!m_mode.GetSelectedDevice(device)) return false;
        mode = m_mode.DetermineDeviceMode(device.get());
    }
    if (mode == DeviceMode::DfuBoot) {
        panel.AddTraceLine("DFU Boot Mode detected - Sending BSP image...Please Wait...");
        // A failed download has been reported by the engine; "complete" would be a claim nobody
        // checked. The upgrade then finds no BSP to download the application to.
        if (!m_download.StartDfuDownload(file)) return false;
        // The version display's result is not checked; "complete" follows any successful download.
        Sleep(kSettleAfterBspMs);
        m_versions.ShowBspVersion();
        panel.AddTraceLine("BSP update is complete");
        return true;
    }
    // The SPC face takes only .sha files, and this image is a .dfu.
    if (mode == DeviceMode::SpcBoot) return Refuse("Please first update the Boot code and then retry - Abort");
    // Any other mode falls through to a plain failure, including a BSP face that is still there
    // after the flush.
    panel.AddTraceLine("Problem Sending BSP file - Abort");
    return false;
}
