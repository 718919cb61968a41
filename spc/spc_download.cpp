// Detach, the waits on the state word and the block download over the download interface.
#include <cstring>
#include <fstream>
#include <new>

#include "spc/spc_device.h"
#include "spc/spc_io.h"
#include "spc/spc_vocabulary.h"

namespace {

constexpr DWORD kStateTickLimit = 3600;    // 50 ms ticks: about three minutes
constexpr DWORD kBlockTickLimit = 1000;    // about 50 seconds per block
constexpr DWORD kReplugSecondLimit = 25;   // WaitForState shows the replug box after this
constexpr DWORD kBlockingSecondLimit = 10;
constexpr DWORD kFeatureDescriptorLength = 64;

// The file's bytes, or false when it cannot be opened or read whole.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& data, bool& outOfMemory)
{
    outOfMemory = false;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    if (size < 0) return false;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        return false;
    }
    file.seekg(0);
    return size == 0 || static_cast<bool>(file.read(reinterpret_cast<char*>(data.data()), size));
}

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

bool CSpcDevice::DownloadFile(const char* path)
{
    m_strFirmware = path ? path : "";
    if (HANDLE worker = StartDownload()) WaitForSingleObject(worker, INFINITE);
    return true;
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
        const bool reached = WaitTicks([this] { return m_wState == 1 || m_wState == 2; }, kStateTickLimit);
        if (!reached) {
            Error("Time out on status WAIT_USB_RESET (0x0001)");
            KillTimer(SPC_TIMER_TICK);
            return 1;
        }
        Trace("Please wait for upgrade idle status from device");
    }
    KillTimer(SPC_TIMER_TICK);
    return 0;
}

DWORD CSpcDevice::DownloadWorker()
{
    if (m_wState != SPC_STATE_UPGRADE_IDLE) {
        if (!WaitTicks([this] { return m_wState == 1 || m_wState == 2; }, kStateTickLimit)) {
            Error("Time out on status WAIT_USB_RESET (0x0001)");
            KillTimer(SPC_TIMER_TICK);
            return 1;
        }
        KillTimer(SPC_TIMER_TICK);
        ResetDevice();
        Trace("Please wait for upgrade idle status from device");
        if (!WaitTicks([this] { return m_wState == SPC_STATE_UPGRADE_IDLE; }, kStateTickLimit)) {
            Error("Time out on status UPGRADE_IDLE (0x0002)");
            KillTimer(SPC_TIMER_TICK);
            return 1;
        }
        KillTimer(SPC_TIMER_TICK);
    }

    std::vector<BYTE> file;
    bool outOfMemory = false;
    if (!ReadWholeFile(m_strFirmware, file, outOfMemory)) {
        if (outOfMemory)
            Error("Unable to allocate buffer for file downloading");
        else
            Error(("Unable to read the firmware file " + m_strFirmware).c_str());
        return 1;
    }
    const WORD blockSize = m_wBlockSize;
    std::vector<BYTE> block;
    try {
        block.assign(blockSize, 0);
    } catch (const std::bad_alloc&) {
        Error("Unable to allocate memory for buffer");
        return 1;
    }
    block[6] = SPC_CMD_DOWNLOAD_BLOCK;

    const WORD index = m_wDownloadIndex;
    CSpcHandle h(index < SPC_MAX_INSTANCES ? std::string(m_cache.instances[index].path) : std::string());
    if (!h.IsOpen()) {
        Error("Device not found");
        return 1;
    }
    m_bDownloading = true;
    Trace("Download in progress");
    // Only a report that comes after a block counts for that block: the Upgrade Idle that let the
    // download start must not end the wait for a single short block.
    m_wState = SPC_STATE_HOST_BLOCK_TAKEN;
    SetTimer(SPC_TIMER_TICK, 50);

    const std::size_t dataPerBlock = blockSize - SPC_BLOCK_OVERHEAD;
    const std::size_t fullBlocks = file.size() / dataPerBlock;
    const std::size_t rest = file.size() % dataPerBlock;
    const ULONG pipe = 0;
    auto endEarly = [&](bool lastBlock) {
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
        return DWORD{1};
    };
    auto send = [&](std::size_t number, const BYTE* data, std::size_t length) {
        const WORD payload = static_cast<WORD>(length + 3);
        block[4] = static_cast<BYTE>(payload & 0xFF);
        block[5] = static_cast<BYTE>(payload >> 8);
        block[7] = static_cast<BYTE>(number & 0xFF);
        block[8] = static_cast<BYTE>((number >> 8) & 0xFF);
        std::memcpy(block.data() + SPC_BLOCK_OVERHEAD, data, length);
        return h.Control(IOCTL_SPC_PIPE_WRITE, &pipe, sizeof pipe, block.data(), static_cast<DWORD>(length + SPC_BLOCK_OVERHEAD));
    };
    auto failWrite = [&] {
        h.Close();
        KillTimer(SPC_TIMER_TICK);
        Error("Unable to download the firmware block(s)");
        m_bDownloading = false;
        return DWORD{1};
    };

    for (std::size_t i = 0; i < fullBlocks; ++i) {
        if (!send(i, file.data() + i * dataPerBlock, dataPerBlock)) return failWrite();
        const bool taken = WaitTicks(
            [this] {
                const WORD s = m_wState;
                return s == SPC_STATE_READY_FOR_NEXT_BLOCK || m_bAbortRequested || (s & SPC_STATE_ERROR_BIT);
            },
            kBlockTickLimit);
        if (!taken || m_wState != SPC_STATE_READY_FOR_NEXT_BLOCK || m_bAbortRequested) return endEarly(false);
        m_wState = SPC_STATE_HOST_BLOCK_TAKEN;
    }
    if (rest) {
        if (!send(fullBlocks, file.data() + fullBlocks * dataPerBlock, rest)) return failWrite();
        const bool taken = WaitTicks(
            [this] {
                const WORD s = m_wState;
                return s == SPC_STATE_READY_FOR_NEXT_BLOCK || s == SPC_STATE_UPGRADE_IDLE || m_bAbortRequested ||
                       (s & SPC_STATE_ERROR_BIT);
            },
            kBlockTickLimit);
        if (!taken || m_wState != SPC_STATE_READY_FOR_NEXT_BLOCK || m_bAbortRequested) return endEarly(true);
    }

    KillTimer(SPC_TIMER_TICK);
    h.Close();
    file.clear();
    const BYTE complete[2] = {SPC_CMD_DOWNLOAD_COMPLETE, 0};
    if (!SendMessage(complete, 2)) {
        Error("Download complete command failed");
    } else {
        Trace("File downloaded");
        Trace("Please Wait...");
    }
    m_bDownloading = false;
    if (!WaitTicks([this] { return m_wState == SPC_STATE_WAIT_USB_RESET; }, kStateTickLimit)) {
        Error("Time out waiting for device to come back (SPC)");
        KillTimer(SPC_TIMER_TICK);
        return 1;
    }
    KillTimer(SPC_TIMER_TICK);
    ResetDevice();
    return 0;
}

bool CSpcDevice::WaitForState(DWORD state)
{
    m_dwWantedState = state;
    HANDLE h = m_threads.Start([this] { return SpcWait(); });
    if (!h) {
        Error("SPCWait Thread creation Failed");
        return false;
    }
    WaitForSingleObject(h, INFINITE);
    return true;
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
