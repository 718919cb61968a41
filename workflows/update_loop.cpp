#include "workflows/update_loop.h"

#include <memory>

#include "platform/win/clock.h"
#include "platform/win/message_box.h"
#include "workflows/host_files.h"

namespace {

constexpr int kArrivalLooks = 60;
constexpr DWORD kArrivalLookMs = 1000;
constexpr DWORD kPauseAfterDownloadMs = 10000;

}  // namespace

void CUpdateLoop::OnUpdateLoop()
{
    IPanel& panel = m_ctx.panel;
    IDfuPanelHooks& hooks = m_ctx.hooks;
    EngineState& st = m_ctx.state;
    if (hooks.UpdateLoopCaption() != UPDATE_LOOP_START_CAPTION) {
        st.m_bLoopStop = 1;
        hooks.ShowUpdateLoopButton(UPDATE_LOOP_START_CAPTION, false);
        return;
    }
    // The box's click pushed it in; a loop that does not start leaves it out again.
    const auto refuse = [&](const char* text) {
        hooks.ShowUpdateLoopButton(UPDATE_LOOP_START_CAPTION, false);
        panel.Prompt(text, "Error", MB_OK);
    };
    // The label says "No Firmware File Selected" exactly while no file was chosen; the check is
    // on the chosen file's full path, which a long path's shortened label no longer shows.
    if (st.m_strFilePath.IsEmpty()) return refuse("Please select a valid Firmware file before starting download.");
    if (!FileExists(st.m_strFilePath)) return refuse("Upgrade file cannot be opened, please verify it exists and retry.");
    st.m_nGood = 0;
    st.m_nBad = 0;
    st.m_bLoopStop = 0;
    st.m_bLoopRunning = 1;
    DWORD id = 0;
    auto* param = new RunParam{this, ++m_generation};
    if (!m_threads.Start(&CUpdateLoop::Run, param, id)) {
        delete param;
        st.m_bLoopRunning = 0;
        return refuse("Update loop Thread Failed");
    }
    hooks.ShowUpdateLoopButton(UPDATE_LOOP_STOP_CAPTION, true);
}

DWORD CUpdateLoop::Run(LPVOID param)
{
    const std::unique_ptr<RunParam> p(static_cast<RunParam*>(param));
    CUpdateLoop* loop = p->loop;
    // On every way the loop ends by itself; a cancelled one (shutdown) reports nothing.
    loop->m_ctx.panel.SetBusyLamp(true);
    loop->UpdateLoopThread(p->generation);
    loop->m_ctx.panel.SetBusyLamp(false);
    return 0;
}

void CUpdateLoop::CountLoopResult(bool good)
{
    EngineState& st = m_ctx.state;
    if (good)
        ++st.m_nGood;
    else
        ++st.m_nBad;
    if (!st.m_bLoopRunning) return;
    CString text;
    text.Format("Good: %d, Bad: %d", static_cast<int>(st.m_nGood.load()), static_cast<int>(st.m_nBad.load()));
    m_ctx.panel.ShowField(PanelField::LoopCounters, text);
}

bool CUpdateLoop::IsLoopStopRequested()
{
    const EngineState& st = m_ctx.state;
    return st.m_bLoopRunning && st.m_bLoopStop;
}

bool CUpdateLoop::WaitForArrival()
{
    std::atomic<BYTE>& arrived = m_ctx.state.m_bDfuDeviceArrived;
    for (int look = 0; look < kArrivalLooks && !arrived; ++look) Sleep(kArrivalLookMs);
    return arrived != 0;
}

void CUpdateLoop::UpdateLoopThread(unsigned generation)
{
    IPanel& panel = m_ctx.panel;
    EngineState& st = m_ctx.state;
    // One name serves every loop; a loop that replaced this one made its own file there, which
    // this owner leaves alone.
    platform::TemporaryFile tmp;
    for (int repetition = 1;; ++repetition) {
        const bool superseded = generation != m_generation;
        if (superseded || IsLoopStopRequested()) {
            // The running flag and the counters belong to the loop that replaced this one.
            if (!superseded) st.m_bLoopRunning = 0;
            panel.AddTraceLine("Upgrade loop finished");
            panel.EnableDownloadButtons(DownloadButtons::All);
            return;
        }
        CString line;
        line.Format("Starting download loop. repetition %d", repetition);
        panel.AddTraceLine(line);
        if (!Repeat(tmp)) return;
        panel.EnableDownloadButtons(DownloadButtons::All);
        panel.AddTraceLine("Downloading: " + st.m_strFilePath);
        // Cleared before the download rather than after it: the printer's re-enumeration at the
        // end of the download may arrive before the download call returns, and that arrival is
        // the one the next repetition waits for.
        st.m_bDfuDeviceArrived = 0;
        m_download.StartDfuDownload(tmp.Path().c_str());  // the engine counts the result
        Sleep(kPauseAfterDownloadMs);
    }
}

bool CUpdateLoop::Repeat(platform::TemporaryFile& tmp)
{
    IPanel& panel = m_ctx.panel;
    const EngineState& st = m_ctx.state;
    if (!WaitForArrival()) {
        panel.AddTraceLine("Device not found. stopping download loop.");
        return false;
    }
    HeldDevice device;
    if (!m_mode.GetSelectedDevice(device)) {
        panel.AddTraceLine("Device info not found. stopping download loop.");
        return false;
    }
    DeviceMode mode = m_mode.DetermineDeviceMode(device.get());
    if (mode == DeviceMode::SpcBoot || mode == DeviceMode::DfuBoot)
        return m_advanced.Refuse("Device in boot mode. Please update BSP first - Abort");
    if (st.m_bFlashChip0 && !m_advanced.Ask("Flash Chip zero requested, continue?")) return false;
    if (st.m_bFlashChip1 && !m_advanced.Ask("Flash Chip one requested, continue?")) return false;
    if (!m_bsp.BringToBspMode(mode) || !m_mode.GetSelectedDevice(device)) return false;
    mode = m_mode.DetermineDeviceMode(device.get());
    CString version;
    if (mode == DeviceMode::SpcBsp) {
        if (!m_versions.IsImageCurrent(mode, device.get(), version)) {
            m_advanced.RefuseOldBsp();
            return false;
        }
        if (!m_bsp.SwitchSdfuDfu(mode) || !m_mode.GetSelectedDevice(device)) return false;
        mode = m_mode.DetermineDeviceMode(device.get());
    }
    if (mode == DeviceMode::DfuBsp && !st.m_bAdvanced && !m_versions.IsImageCurrent(mode, device.get(), version)) {
        m_advanced.RefuseOldBsp();
        return false;
    }
    const DownloadFile file{st.m_strFilePath, st.m_strFileName, st.m_strFileExt, st.m_strFileTitle};
    if (!m_advanced.PrepareTempFile(file, device, tmp)) {
        panel.AddTraceLine("Upgrade loop finished");
        return false;
    }
    return true;
}
