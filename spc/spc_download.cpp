// Detach, the waits on the state word and the block download over the download interface.
#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#include "spc/spc_device.h"
#include "spc/spc_io.h"
#include "spc/spc_vocabulary.h"
#include "platform/win/file_bytes.h"

namespace {

constexpr DWORD kStateTickLimit = 3600;    // 50 ms ticks: about three minutes
constexpr DWORD kBlockTickLimit = 1000;    // about 50 seconds per block
constexpr DWORD kReplugSecondLimit = 25;   // WaitForState shows the replug box after this
constexpr DWORD kBlockingSecondLimit = 10;
constexpr DWORD kFeatureDescriptorLength = 64;

// The time-out texts of the two state waits carry the number of the state each waits for. The
// first names the detach-received state (1) with the words of state 7, as the design's text
// does; the number is what the wait looks for, and the number is checked here.
constexpr char kTimeoutDetachReceived[] = "Time out on status WAIT_USB_RESET (0x0001)";
constexpr char kTimeoutUpgradeIdle[] = "Time out on status UPGRADE_IDLE (0x0002)";

constexpr unsigned HexDigit(char c)
{
    return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10);
}

// The number written "(0x....)" at the end of a time-out text.
constexpr unsigned StateInTimeoutText(std::string_view text)
{
    unsigned value = 0;
    for (std::size_t i = text.rfind("(0x") + 3; i < text.size() && text[i] != ')'; ++i) value = value * 16 + HexDigit(text[i]);
    return value;
}
static_assert(StateInTimeoutText(kTimeoutDetachReceived) == SPC_STATE_DETACH_RECEIVED);
static_assert(StateInTimeoutText(kTimeoutUpgradeIdle) == SPC_STATE_UPGRADE_IDLE);


}  // namespace

bool CSpcDevice::WaitTicks(const std::function<bool()>& stop, DWORD limit)
{
    m_nTicks = 0;
    SetTimer(SPC_TIMER_TICK, 50);
    bool reached = false;
    m_signal.WaitUntil([&] {
        reached = stop();
        return reached || m_nTicks > limit;
    });
    return reached;
}

bool CSpcDevice::CheckBeforeDownload(bool forDownload)
{
    if (!m_bPresent) {
        Error("Device not found");
        return false;
    }
    const WORD index = m_wDownloadIndex;
    if (index == SPC_NO_DOWNLOAD_INTERFACE) {
        Error("Download not found");
        return false;
    }
    CSpcHandle h(index < SPC_MAX_INSTANCES ? std::string(m_cache.instances[index].path) : std::string());
    if (!h.IsOpen()) {
        Error("Download not found (INVALID_HANDLE_VALUE)");
        return false;
    }
    if (m_bDownloading) {
        // A second request while a download runs stops the running one and starts nothing.
        Trace("Download in progress");
        m_bDownloading = false;
        const BYTE abort[2] = {SPC_CMD_ABORT, 0};
        if (!SendMessage(abort, 2)) Error("Reset Failed");
        m_bAbortRequested = true;
        Changed();
        return false;
    }
    h.Close();
    BYTE feature[kFeatureDescriptorLength] = {};
    GetFeatureDescriptor(SPC_FEATURE_DESCRIPTOR_TYPE, index, feature, sizeof feature);
    if (!(feature[2] & 1)) {
        Error("Device does not support download");
        return false;
    }
    const WORD blockSize = static_cast<WORD>(feature[5] | feature[6] << 8);
    if (blockSize <= SPC_BLOCK_OVERHEAD) {
        // A block must carry data after its 9-byte header; nothing is sent to such a device.
        Error("Download interface block size too small for firmware blocks");
        return false;
    }
    m_wBlockSize = blockSize;
    const WORD state = m_wState;
    if (state != SPC_STATE_NORMAL_RUNTIME && state != SPC_STATE_UPGRADE_IDLE) {
        Error("Download interface is not in Runtime or Upgrade Idle mode");
        return false;
    }
    if (state == SPC_STATE_NORMAL_RUNTIME) {
        const BYTE detach[2] = {SPC_CMD_DETACH, 0};
        if (!SendMessage(detach, 2)) {
            Error("Detach Failed");
            return false;
        }
        if (forDownload) Trace("Flushed image. Waiting for status from device");
    }
    return true;
}

bool CSpcDevice::DownloadFile(const CString& path)
{
    m_strFirmware = path.str();
    m_bDownloadDone = false;
    HANDLE worker = StartDownload();
    if (!worker) return false;
    WaitForSingleObject(worker, INFINITE);
    return m_bDownloadDone;
}

HANDLE CSpcDevice::StartDownload()
{
    if (!CheckBeforeDownload(true)) return nullptr;
    HANDLE h = m_threads.Start([this] { return DownloadWorker(); });
    if (!h) Error("Download Thread creation Failed");
    return h;
}

bool CSpcDevice::Detach()
{
    if (!CheckBeforeDownload(false)) return false;
    HANDLE h = m_threads.Start([this] { return SpcDetach(); });
    if (!h) {
        Error("SPCDetach Thread creation Failed");
        return false;
    }
    WaitForSingleObject(h, INFINITE);
    return true;
}

DWORD CSpcDevice::SpcDetach()
{
    if (m_wState != SPC_STATE_UPGRADE_IDLE) {
        if (!WaitForDetachReceived()) return 1;
        Trace("Please wait for upgrade idle status from device");
    }
    KillTimer(SPC_TIMER_TICK);
    return 0;
}

// The printer took the detach: it says so (1), or has already come back in Upgrade Idle (2).
bool CSpcDevice::WaitForDetachReceived()
{
    const bool reached = WaitTicks(
        [this] {
            const WORD s = m_wState;
            return s == SPC_STATE_DETACH_RECEIVED || s == SPC_STATE_UPGRADE_IDLE;
        },
        kStateTickLimit);
    if (!reached) {
        Error(kTimeoutDetachReceived);
        KillTimer(SPC_TIMER_TICK);
    }
    return reached;
}

DWORD CSpcDevice::DownloadWorker()
{
    if (m_wState != SPC_STATE_UPGRADE_IDLE && !WaitForUpgradeIdle()) return 1;
    std::vector<BYTE> file;
    std::vector<BYTE> block;
    if (!LoadFirmware(file, block)) return 1;
    const WORD index = m_wDownloadIndex;
    const std::string path = index < SPC_MAX_INSTANCES ? std::string(m_cache.instances[index].path) : std::string();
    {
        std::lock_guard lock(m_pathLock);
        m_strDownloadPath = path;
    }
    CSpcHandle h(path);
    if (!h.IsOpen()) {
        Error("Device not found");
        return 1;
    }
    if (!SendBlocks(h, file, block)) return 1;
    file.clear();
    if (!FinishDownload()) return 1;
    m_bDownloadDone = true;
    return 0;
}

// From run time: the detach, the reset that brings the printer back, and its Upgrade Idle.
bool CSpcDevice::WaitForUpgradeIdle()
{
    if (!WaitForDetachReceived()) return false;
    KillTimer(SPC_TIMER_TICK);
    ResetDevice();
    Trace("Please wait for upgrade idle status from device");
    if (!WaitTicks([this] { return m_wState == SPC_STATE_UPGRADE_IDLE; }, kStateTickLimit)) {
        Error(kTimeoutUpgradeIdle);
        KillTimer(SPC_TIMER_TICK);
        return false;
    }
    KillTimer(SPC_TIMER_TICK);
    return true;
}

// The firmware file, and one block buffer with its command byte set.
bool CSpcDevice::LoadFirmware(std::vector<BYTE>& file, std::vector<BYTE>& block)
{
    bool outOfMemory = false;
    if (!ReadWholeFile(m_strFirmware, file, &outOfMemory)) {
        if (outOfMemory)
            Error("Unable to allocate buffer for file downloading");
        else
            Error(("Unable to read the firmware file " + m_strFirmware).c_str());
        return false;
    }
    const WORD blockSize = m_wBlockSize;
    try {
        block.assign(blockSize, 0);
    } catch (const std::bad_alloc&) {
        Error("Unable to allocate memory for buffer");
        return false;
    }
    block[6] = SPC_CMD_DOWNLOAD_BLOCK;
    return true;
}

// Every block, each sent once the printer took the one before; false when the download ended
// early (traced, the handle closed).
bool CSpcDevice::SendBlocks(CSpcHandle& h, const std::vector<BYTE>& file, std::vector<BYTE>& block)
{
    m_bDownloading = true;
    Trace("Download in progress");
    // Only a report that comes after a block counts for that block: the Upgrade Idle that let the
    // download start must not end the wait for a single short block.
    m_wState = SPC_STATE_HOST_BLOCK_TAKEN;
    SetTimer(SPC_TIMER_TICK, 50);

    const std::size_t dataPerBlock = block.size() - SPC_BLOCK_OVERHEAD;
    const std::size_t fullBlocks = file.size() / dataPerBlock;
    const std::size_t rest = file.size() % dataPerBlock;
    for (std::size_t i = 0; i < fullBlocks; ++i) {
        if (!WriteBlock(h, block, i, file.data() + i * dataPerBlock, dataPerBlock)) return FailBlockWrite(h);
        if (!WaitBlockTaken(false)) return EndDownloadEarly(h, false);
        m_wState = SPC_STATE_HOST_BLOCK_TAKEN;
    }
    if (rest) {
        if (!WriteBlock(h, block, fullBlocks, file.data() + fullBlocks * dataPerBlock, rest)) return FailBlockWrite(h);
        if (!WaitBlockTaken(true)) return EndDownloadEarly(h, true);
    }
    KillTimer(SPC_TIMER_TICK);
    h.Close();
    return true;
}

bool CSpcDevice::WriteBlock(CSpcHandle& h, std::vector<BYTE>& block, std::size_t number, const BYTE* data, std::size_t length)
{
    const WORD payload = static_cast<WORD>(length + 3);
    block[4] = static_cast<BYTE>(payload & 0xFF);
    block[5] = static_cast<BYTE>(payload >> 8);
    block[7] = static_cast<BYTE>(number & 0xFF);
    block[8] = static_cast<BYTE>((number >> 8) & 0xFF);
    std::memcpy(block.data() + SPC_BLOCK_OVERHEAD, data, length);
    const ULONG pipe = 0;
    return h.Control(IOCTL_SPC_PIPE_WRITE, &pipe, sizeof pipe, block.data(), static_cast<DWORD>(length + SPC_BLOCK_OVERHEAD));
}

// The printer's answer to a block: "Ready for next Block", or for the last one of a file that
// does not fill it, Upgrade Idle (which still ends the download early).
bool CSpcDevice::WaitBlockTaken(bool lastBlock)
{
    const bool answered = WaitTicks(
        [this, lastBlock] {
            const WORD s = m_wState;
            return s == SPC_STATE_READY_FOR_NEXT_BLOCK || (lastBlock && s == SPC_STATE_UPGRADE_IDLE) ||
                   m_bAbortRequested || (s & SPC_STATE_ERROR_BIT);
        },
        kBlockTickLimit);
    return answered && m_wState == SPC_STATE_READY_FOR_NEXT_BLOCK && !m_bAbortRequested;
}

bool CSpcDevice::EndDownloadEarly(CSpcHandle& h, bool lastBlock)
{
    h.Close();
    const bool byUser = m_bAbortRequested;
    if (byUser) Trace("Download aborted by the user");
    if (m_nTicks > kBlockTickLimit)
        Trace("Download aborted due to timeout");
    else if (!(lastBlock && m_wState == SPC_STATE_UPGRADE_IDLE))
        Trace("Download aborted due to an error");
    KillTimer(SPC_TIMER_TICK);
    m_bDownloading = false;
    m_bAbortRequested = false;
    return false;
}

bool CSpcDevice::FailBlockWrite(CSpcHandle& h)
{
    h.Close();
    KillTimer(SPC_TIMER_TICK);
    Error("Unable to download the firmware block(s)");
    m_bDownloading = false;
    return false;
}

// Download complete, then the reset once the printer waits for it.
bool CSpcDevice::FinishDownload()
{
    const BYTE complete[2] = {SPC_CMD_DOWNLOAD_COMPLETE, 0};
    if (!SendMessage(complete, 2)) Error("Download complete command failed");
    m_bDownloading = false;
    if (!WaitTicks([this] { return m_wState == SPC_STATE_WAIT_USB_RESET; }, kStateTickLimit)) {
        Error("Time out waiting for device to come back (SPC)");
        KillTimer(SPC_TIMER_TICK);
        return false;
    }
    KillTimer(SPC_TIMER_TICK);
    // The file counts as downloaded once the printer took it: it waits for the reset that
    // applies it. A Download complete refused, or never sent, ends at the time-out above.
    Trace("File downloaded");
    Trace("Please Wait...");
    ResetDevice();
    return true;
}

bool CSpcDevice::WaitForState(DWORD state)
{
    m_dwWantedState = state;
    // The thread's handle may be reaped by the next start: its outcome comes back through this.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    HANDLE h = m_threads.Start([this, reached] {
        const DWORD code = SpcWait();
        *reached = code == 0;
        return code;
    });
    if (!h) {
        Error("SPCWait Thread creation Failed");
        return false;
    }
    WaitForSingleObject(h, INFINITE);
    return *reached;
}

DWORD CSpcDevice::SpcWait() { return WaitSeconds(m_dwWantedState, kReplugSecondLimit) ? 0 : 1; }

bool CSpcDevice::WaitForStateBlocking(DWORD state) { return WaitSeconds(state, kBlockingSecondLimit); }

bool CSpcDevice::WaitSeconds(DWORD state, DWORD limit)
{
    m_nSecondTicks = 0;
    SetTimer(SPC_TIMER_SECOND, 1000);
    bool reached = false;
    m_signal.WaitUntil([&] {
        reached = m_wState == state;
        return reached || m_nSecondTicks > limit;
    });
    if (!reached) Error("Please unplug and replug USB cable, then click OK");
    KillTimer(SPC_TIMER_SECOND);
    return reached;
}
