// The presence monitor, the report reader, the status poll and the event acknowledgement, and
// the start and shutdown of all threads of CSpcDevice.
#include <cstdio>
#include <cstring>

#include "spc/spc_device.h"
#include "spc/spc_io.h"
#include "platform/win/clock.h"
#include "spc/spc_vocabulary.h"

namespace {

constexpr DWORD kReportLength = 128;
constexpr DWORD kAbsentRetryMs = 2000;
constexpr DWORD kRedetectRetryMs = 3000;
constexpr UINT kRemovedRedetectMs = 5000;
constexpr UINT kResetRedetectMs = 10000;
constexpr UINT kSettleMs = 5000;
constexpr UINT kPollMs = 2000;
constexpr UINT kPollAfterEnumerationMs = 2500;
// A read that fails while the printer's handle still opens (its USB side restarted without a
// reset of ours, a halted pipe) fails again at once: after one retry at once, one each this often.
constexpr DWORD kFailedReadRetryMs = 100;
constexpr BYTE kStatusPollRequest = 1;
constexpr WORD kStatusPollValue = 0x00FF;
constexpr DWORD kStatusPollLength = 32;
constexpr BYTE kGreetingInterface = 1;

}  // namespace

void CSpcDevice::Start(ISpcPanel* panel)
{
    if (m_bStarted.exchange(true)) return;
    m_pPanel = panel;
    SetCurrentDigit(0);
    ResetInstanceTable();
    m_threads.Start([this] { return PresenceMonitor(); });
}

void CSpcDevice::Shutdown()
{
    if (m_bShutDown.exchange(true)) return;
    m_bAbortRequested = true;
    const bool helperRunning = m_threads.IsRunning(m_hPoll) || m_threads.IsRunning(m_hAck);
    bool resetSent = false;
    m_threads.StopAll([&] {
        // The report reader waits inside the driver until a report comes, the download worker
        // until the printer took its block: the pipe aborts end both transfers (sent again while
        // threads remain, as one may come just before the next transfer).
        const ULONG pipe = 0;
        std::string downloadPath;
        {
            std::lock_guard lock(m_pathLock);
            downloadPath = m_strDownloadPath;
        }
        if (!downloadPath.empty()) {
            CSpcHandle download(downloadPath);
            if (download.IsOpen()) download.Control(IOCTL_SPC_ABORT_PIPE, &pipe, sizeof pipe, nullptr, 0);
        }
        CSpcHandle h(MainPath());
        if (!h.IsOpen()) return;
        h.Control(IOCTL_SPC_ABORT_PIPE, &pipe, sizeof pipe, nullptr, 0);
        if (helperRunning && !resetSent) {
            h.Control(IOCTL_SPC_RESET_PORT, nullptr, 0, nullptr, 0);
            resetSent = true;
        }
    });
    m_timers.Stop();
    std::lock_guard lock(m_pathLock);
    m_FeatureNumbers.clear();
}

bool CSpcDevice::TryOpenMainPath()
{
    std::string zero = MainPath();
    zero[SPC_PATH_FORM_CHAR] = '0';
    if (CSpcHandle(zero).IsOpen()) return true;
    std::string dash = zero;
    dash[SPC_PATH_FORM_CHAR] = '-';
    if (!CSpcHandle(dash).IsOpen()) return false;
    SwitchPathsToDashForm();
    return true;
}

void CSpcDevice::Settle()
{
    m_bSettleDone = false;
    SetTimer(SPC_TIMER_SETTLE, kSettleMs);
    m_signal.WaitUntil([this] { return m_bSettleDone.load(); });
    KillTimer(SPC_TIMER_SETTLE);
}

void CSpcDevice::Enumerate()
{
    m_nInstances = ServedInstances(CountInstances());
    ReadDescriptors();
    SelectMainInterface();
    char line[96];
    std::snprintf(line, sizeof line, "SPC Class USB Device Functional # of Features: %x", static_cast<unsigned>(m_nInstances));
    Trace(line);
}

DWORD CSpcDevice::PresenceMonitor()
{
    while (!TryOpenMainPath()) {
        m_bWasAbsent = true;
        Sleep(kAbsentRetryMs);
    }
    Trace("SPC Class USB Device Detected ...");
    if (m_bWasAbsent) {
        Trace("SPC Class USB Device Detected.. Waiting For Enumeration");
        Settle();
    }
    m_bPresent = true;
    Enumerate();
    m_bWasAbsent = false;
    m_hReader = m_threads.Start([this] { return ReportReader(); });
    SetTimer(SPC_TIMER_STATUS_POLL, kPollMs);
    SendInterfaceCommand(SPC_CMD_ABORT, kGreetingInterface);
    return 0;
}

void CSpcDevice::ForgetDevice(UINT redetectMs)
{
    {
        std::lock_guard lock(m_pollLock);
        m_bPresent = false;
        ++m_nPresence;
        KillTimer(SPC_TIMER_STATUS_POLL);
    }
    m_bRedetectDue = false;
    SetTimer(SPC_TIMER_REDETECT, redetectMs);
    m_bWasAbsent = false;
    ResetPaths();
}

DWORD CSpcDevice::ReportReader()
{
    unsigned failedReads = 0;  // in a row
    for (;;) {
        if (m_bPresent) {
            // A port reset this panel issued means the printer enumerates anew, whether the
            // reset caught a read in flight or fell between two reads.
            if (m_bResetIssued.exchange(false)) {
                ForgetDevice(kResetRedetectMs);
                continue;
            }
            CSpcHandle h(MainPath());
            if (!h.IsOpen()) {
                m_bPresent = false;
                Trace("Device Removed");
                if (m_pPanel) m_pPanel->RemoveSpcRows();
                ForgetDevice(kRemovedRedetectMs);
                continue;
            }
            BYTE report[kReportLength] = {};
            const ULONG pipe = 0;
            DWORD received = 0;
            if (!h.Control(IOCTL_SPC_PIPE_READ, &pipe, sizeof pipe, report, sizeof report, &received)) {
                // After this panel reset the port the printer is enumerating anew.
                if (m_bResetIssued.exchange(false)) {
                    failedReads = 0;
                    ForgetDevice(kResetRedetectMs);
                } else if (++failedReads > 1) {
                    // Removal is found by the open above, at once; a reset of ours by the check
                    // at the top when the pause ends.
                    h.Close();
                    Sleep(kFailedReadRetryMs);
                }
                continue;
            }
            failedReads = 0;
            HandleReport(report, received);
            continue;
        }

        failedReads = 0;
        m_signal.WaitUntil([this] { return m_bRedetectDue.load(); });
        KillTimer(SPC_TIMER_REDETECT);
        while (!TryOpenMainPath()) {
            m_bWasAbsent = true;
            Sleep(kRedetectRetryMs);
        }
        Trace("SPC Class USB Device Detected..Waiting Enumeration");
        Settle();
        m_bPresent = true;
        m_bRedetectDue = false;
        SetTimer(SPC_TIMER_STATUS_POLL, kPollAfterEnumerationMs);
        m_bWasAbsent = false;
        {
            std::lock_guard lock(m_pathLock);
            m_FeatureNumbers.clear();
        }
        m_nParseIndex = 0;
        Enumerate();
        SendInterfaceCommand(SPC_CMD_ABORT, kGreetingInterface);
    }
}

void CSpcDevice::HandleReport(const BYTE* report, DWORD length)
{
    if (length < 8) return;  // no interface number and report type: nothing to decode
    const auto interfaceNumber = static_cast<signed char>(report[6]);
    const auto type = static_cast<signed char>(report[7]);
    if (type == SPC_REPORT_EVENT) {
        m_nEventInterface = interfaceNumber;
        m_nEventSequence = report[1];
        m_bAckPending = true;
        if (HANDLE h = m_threads.Start([this] { return EventAck(); })) m_hAck = h;
    }
    if (interfaceNumber == static_cast<int>(m_wDownloadIndex)) {
        WalkStatusItems(report, length);
        const WORD state = m_wState;
        if (state == SPC_STATE_NORMAL_RUNTIME) {
            Trace("Device in Normal Run time mode");
            if (m_pPanel) m_pPanel->AddSpcDeviceRow();
        } else if (state == SPC_STATE_UPGRADE_IDLE) {
            Trace("Device in Upgrade Idle mode");
            if (m_pPanel) m_pPanel->AddSpcDeviceRow();
        }
    }
}

void CSpcDevice::WalkStatusItems(const BYTE* report, DWORD length)
{
    const DWORD payload = static_cast<DWORD>(report[4] | report[5] << 8);
    DWORD budget = payload >= 2 ? payload - 2 : 0;
    DWORD at = 8;
    while (budget != 0 && at + 3 <= length) {
        const BYTE itemLength = report[at];
        const WORD value = static_cast<WORD>(report[at + 1] | report[at + 2] << 8);
        if (value != SPC_ITEM_NO_STATE) {
            m_wState = value;
            Changed();
            return;
        }
        if (itemLength == 0 || itemLength > budget) return;
        budget -= itemLength;
        at += itemLength;
    }
}

DWORD CSpcDevice::StatusPoll()
{
    unsigned presence;
    {
        std::lock_guard lock(m_pollLock);
        presence = m_nPresence;
    }
    {
        CSpcHandle h(MainPath());
        if (h.IsOpen()) {
            SPC_CONTROL_REQUEST request{1, SPC_TYPE_VENDOR, SPC_RECIPIENT_INTERFACE, 0, kStatusPollRequest, 0, kStatusPollValue, 0};
            BYTE reply[kStatusPollLength];  // the printer's answer is not looked at
            h.Control(IOCTL_SPC_CONTROL_REQUEST, &request, sizeof request, reply, sizeof reply);
        }
    }
    // The next poll is for the printer this one polled: one forgotten meanwhile gets its timer
    // again when it is enumerated anew.
    std::lock_guard lock(m_pollLock);
    if (m_bPresent && presence == m_nPresence) SetTimer(SPC_TIMER_STATUS_POLL, kPollMs);
    m_bPollBusy = false;
    return 0;
}

DWORD CSpcDevice::EventAck()
{
    if (!m_bAckPending.exchange(false)) return 0;
    if (!m_bPresent) {
        Error("Device Not Present");
        return 1;
    }
    CSpcHandle h(CurrentPath());
    if (!h.IsOpen()) {
        Error("Device Not Present");
        return 1;
    }
    const auto interfaceNumber = static_cast<WORD>(static_cast<short>(m_nEventInterface.load()));
    SPC_CONTROL_REQUEST request{0, SPC_TYPE_VENDOR, SPC_RECIPIENT_INTERFACE, 0, SPC_REQUEST_EVENT_ACK, 0, 0, interfaceNumber};
    BYTE message[7] = {0, 0, 0, 0, 1, 0, m_nEventSequence};
    if (!h.Control(IOCTL_SPC_CONTROL_REQUEST, &request, sizeof request, message, sizeof message))
        Error("Sequence Msg Proc Request Failed");
    return 0;
}
