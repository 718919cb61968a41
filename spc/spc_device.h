#pragma once
// CSpcDevice: the panel's one SPC access object. It finds the printer's SPC instances, keeps the
// descriptor cache, detaches the printer and downloads firmware over the download interface, and
// runs the presence monitor, report reader, status poll and event acknowledgement threads. It is
// the SPC printer the workflows act on.
//
// Fields shared between its threads are atomics with one writer at a time; waits wake on a change
// of what they look at (state word, tick counters, timer flags) and count ticks of its own timers
// (CSpcTimers, on the platform clock), which reach OnTimer on the timers' thread: a host without a
// window runs them as the window does.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win/cstring.h"
#include "spc/spc_descriptor_cache.h"
#include "spc/spc_panel.h"
#include "spc/spc_printer.h"
#include "spc/spc_signal.h"
#include "spc/spc_threads.h"
#include "spc/spc_timers.h"

class CSpcHandle;

constexpr WORD SPC_NO_DOWNLOAD_INTERFACE = 0xFFFF;

// Timer ids of CSpcDevice.
constexpr UINT SPC_TIMER_STATUS_POLL = 2000;
constexpr UINT SPC_TIMER_REDETECT = 3000;
constexpr UINT SPC_TIMER_SETTLE = 4000;
constexpr UINT SPC_TIMER_TICK = 5000;    // 50 ms ticks of the download waits
constexpr UINT SPC_TIMER_SECOND = 7000;  // 1 s ticks of the state waits

class CSpcDevice : public ISpcPrinterState, public ISpcPrinterOps {
public:
    CSpcDevice();
    ~CSpcDevice() override;
    CSpcDevice(const CSpcDevice&) = delete;
    CSpcDevice& operator=(const CSpcDevice&) = delete;

    // Monitor (spc_monitor.cpp).
    void Start(ISpcPanel* panel);
    // Stops and joins every thread of this object, its timers' too; the pending report read is
    // cancelled through the driver's pipe abort. Safe to call more than once.
    void Shutdown();
    bool IsPresent() const override { return m_bPresent; }
    bool IsNormalRuntime() const override { return m_wState == SPC_STATE_NORMAL_RUNTIME; }
    bool IsUpgradeIdle() const override { return m_wState == SPC_STATE_UPGRADE_IDLE; }
    CString ConfigurationString() const override
    {
        std::lock_guard lock(m_pathLock);
        return CString(m_cache.configurationString);
    }

    // Detach, waits and download (spc_download.cpp). Called on worker threads.
    // True only when the printer took the whole file and was reset to apply it.
    bool DownloadFile(const CString& path) override;
    HANDLE StartDownload();  // the DownloadWorker, or nullptr when nothing was started
    bool Detach() override;
    // Both: true only when the state was reached (WaitForState after its replug box).
    bool WaitForState(DWORD state) override;
    bool WaitForStateBlocking(DWORD state) override;

    // Commands (spc_commands.cpp).
    void SendFeatureCommand(BYTE sequence, BYTE parameter, BYTE command, BYTE interfaceNo) override;
    void SendInterfaceCommand(BYTE command, BYTE interfaceNo);
    bool SendMessage(const BYTE* payload, WORD length);
    void ResetDevice();

    // Descriptors (spc_descriptors.cpp).
    void ResetInstanceTable();
    DWORD CountInstances();
    // Of the instances counted, those of the first printer (spc_further_printers.cpp); each further
    // printer is named once in the trace.
    DWORD ServedInstances(DWORD count);
    void ReadDescriptors();
    void SelectMainInterface();
    void GetDeviceDescriptor(BYTE (&out)[18]) const;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor() const override;
    CString TraceStrings() override;
    void DumpDescriptors();
    void GetFeatureDescriptor(BYTE type, WORD interfaceIndex, BYTE* buffer, DWORD length);

    // Read-outs for the panel and tests.
    std::string CurrentPath() const;
    std::string MainPath() const;
    WORD StateWord() const { return m_wState; }
    WORD DownloadInterfaceIndex() const { return m_wDownloadIndex; }
    WORD BlockSize() const { return m_wBlockSize; }
    DWORD InstanceCount() const { return m_nInstances; }
    const SpcDescriptorCache& Cache() const { return m_cache; }
    std::vector<WORD> FeatureNumbers() const;
    bool IsDownloading() const { return m_bDownloading; }
    bool WasAbsent() const { return m_bWasAbsent; }  // the presence monitor found no printer on its last try
    bool IsTimerArmed(UINT id) const { return m_timers.IsArmed(id); }
    bool IsPolling() const { return m_bPollBusy; }  // a status poll started and has not finished

private:
    // A firing of one of its timers, on the timers' thread.
    void OnTimer(UINT id);

    // Threads.
    DWORD PresenceMonitor();
    DWORD ReportReader();
    DWORD StatusPoll();
    DWORD EventAck();
    DWORD DownloadWorker();
    DWORD SpcDetach();
    DWORD SpcWait();

    // Steps of the detach and download threads.
    bool WaitForDetachReceived();
    bool WaitForUpgradeIdle();
    bool LoadFirmware(std::vector<BYTE>& file, std::vector<BYTE>& block);
    bool SendBlocks(CSpcHandle& h, const std::vector<BYTE>& file, std::vector<BYTE>& block);
    bool WriteBlock(CSpcHandle& h, std::vector<BYTE>& block, std::size_t number, const BYTE* data, std::size_t length);
    bool WaitBlockTaken(bool lastBlock);
    bool EndDownloadEarly(CSpcHandle& h, bool lastBlock);
    bool FailBlockWrite(CSpcHandle& h);
    bool FinishDownload();

    // Steps shared by the threads.
    bool CheckBeforeDownload(bool forDownload);
    bool TryOpenMainPath();
    void Enumerate();
    void Settle();
    void HandleReport(const BYTE* report, DWORD length);
    void WalkStatusItems(const BYTE* report, DWORD length);
    void ForgetDevice(UINT redetectMs);
    bool WaitTicks(const std::function<bool()>& stop, DWORD limit);
    bool WaitSeconds(DWORD state, DWORD limit);
    bool SendCommandMessage(const std::string& path, WORD wIndex, BYTE sequence, const BYTE* payload, WORD length);
    bool ReadString(HANDLE h, BYTE index, char (&text)[SPC_TEXT_FIELD]);
    void TellFurtherPrinter(const std::string& path);

    // Paths (15 characters: form at 9, instance digit at 10).
    void SetCurrentDigit(unsigned digit);
    void SwitchPathsToDashForm();
    void ResetPaths();
    static std::string WithDigit(const std::string& path, unsigned digit);

    void Trace(const char* text);
    void Error(const char* text, const char* caption = "Error");
    void SetTimer(UINT id, UINT ms);
    void KillTimer(UINT id);
    void Changed() { m_signal.Notify(); }

    ISpcPanel* m_pPanel = nullptr;
    std::atomic<DWORD> m_dwWantedState{0};
    std::atomic<bool> m_bPresent{false};
    std::string m_strFirmware;
    std::atomic<DWORD> m_nInstances{0};
    std::atomic<bool> m_bPollBusy{false};
    std::atomic<bool> m_bRedetectDue{false};
    std::atomic<bool> m_bSettleDone{false};
    std::atomic<bool> m_bAckPending{false};
    std::atomic<bool> m_bWasAbsent{false};
    std::atomic<bool> m_bAbortRequested{false};
    std::atomic<bool> m_bResetIssued{false};
    std::atomic<bool> m_bDownloading{false};
    std::atomic<bool> m_bDownloadDone{false};  // the last DownloadWorker's outcome
    std::atomic<DWORD> m_nSecondTicks{0};
    std::vector<WORD> m_FeatureNumbers;
    std::set<std::string> m_toldFurther;  // further printers named so far (presence monitor only)
    BYTE m_nParseIndex = 0;
    std::atomic<WORD> m_wState{0};
    std::atomic<WORD> m_wBlockSize{0};
    std::atomic<WORD> m_wDownloadIndex{SPC_NO_DOWNLOAD_INTERFACE};
    std::atomic<DWORD> m_nTicks{0};
    std::atomic<signed char> m_nEventInterface{0};
    std::atomic<BYTE> m_nEventSequence{0};

    SpcDescriptorCache m_cache;
    mutable std::mutex m_pathLock;  // the kept paths, the feature numbers and the configuration string
    std::string m_strPath;
    std::string m_strMainPath;
    std::string m_strDownloadPath;  // where the download worker writes its blocks (shutdown aborts that pipe)

    CSpcSignal m_signal;
    CSpcThreads m_threads;
    std::atomic<HANDLE> m_hReader{nullptr};
    std::atomic<HANDLE> m_hPoll{nullptr};
    std::atomic<HANDLE> m_hAck{nullptr};
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bShutDown{false};
    // The status poll's timer and the presence it polls for: ForgetDevice and the end of a poll
    // take turns, so a poll that was in flight does not re-arm the timer of a printer forgotten.
    std::mutex m_pollLock;
    unsigned m_nPresence = 0;  // counts ForgetDevice calls

    // Last: its thread, which calls OnTimer, goes before anything OnTimer touches.
    CSpcTimers m_timers{[this](UINT id) { OnTimer(id); }};
};
