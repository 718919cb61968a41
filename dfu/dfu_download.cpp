#include "dfu/dfu_download.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "dfu/device_records.h"
#include "dfu/dfu_suffix.h"
#include "dfu/device_side.h"
#include "platform/win/message_box.h"
#include "platform/win/clock.h"
#include "platform/win/deadline.h"
#include "platform/win/sync.h"
#include "platform/win/file_bytes.h"

namespace {

constexpr int kStateReadRounds = 5;
constexpr char kNotPresent[] = "Device not present";

DWORD PollTimeoutMs(const DFUSTATUS& s)
{
    return s.bwPollTimeout[0] | (s.bwPollTimeout[1] << 8) | (s.bwPollTimeout[2] << 16);
}

CString DevicePrefix(const DEVICEINFO& d) { return "Device " + d.m_strName; }

// The transfer buffer: 4-byte header, block size bytes of data, one spare byte.
struct TransferBuffer {
    explicit TransferBuffer(DWORD blockSize) : bytes(DFU_TRANSFER_HEADER_SIZE + blockSize + 1, 0) {}
    DFU_TRANSFER_BUFFER* Get() { return reinterpret_cast<DFU_TRANSFER_BUFFER*>(bytes.data()); }
    DWORD Length() const { return static_cast<DWORD>(bytes.size()); }
    void Set(DWORD blockNum, const BYTE* data, DWORD count, DWORD blockSize)
    {
        Get()->wBlockNum = static_cast<USHORT>(blockNum);
        Get()->wLength = static_cast<USHORT>(count);
        if (count) std::memcpy(bytes.data() + DFU_TRANSFER_HEADER_SIZE, data, count);
        // Only a short last block leaves room behind its data; it goes out as zeros.
        std::fill(bytes.begin() + DFU_TRANSFER_HEADER_SIZE + count, bytes.begin() + DFU_TRANSFER_HEADER_SIZE + blockSize, 0);
    }
    std::vector<BYTE> bytes;
};

}  // namespace

bool CDfuDownloadEngine::LoadImage(const CString& path, const std::vector<BYTE>* bytes, std::unique_ptr<LargeBytes>& image)
{
    // The image length travels as 32 bits; a larger file, or one that is gone or unreadable,
    // must not start anything.
    std::error_code ec;
    const auto size = bytes ? bytes->size() : std::filesystem::file_size(std::filesystem::path(path.str()), ec);
    if (!ec && size > std::numeric_limits<DWORD>::max()) {
        CString text;
        text.Format("File %s is too large to download - Abort", path.GetString());
        m_ctx.panel.Prompt(text, "Error", MB_OK);
        return false;
    }
    image = std::make_unique<LargeBytes>();
    if (bytes) {
        image->assign(bytes->begin(), bytes->end());
        return true;
    }
    if (ec || !ReadWholeFile(path, *image)) {
        m_ctx.panel.Prompt("File cannot be opened, please verify it exists and retry.", "Error", MB_OK);
        return false;
    }
    return true;
}

// The file, read whole and checked: its length without a valid suffix, or false once the user
// was told why nothing is sent.
bool CDfuDownloadEngine::PrepareImage(const CString& path, const std::vector<BYTE>* bytes,
                                      std::unique_ptr<LargeBytes>& image, DWORD& imageLength)
{
    IPanel& panel = m_ctx.panel;
    if (path.IsEmpty()) {
        panel.Prompt("Empty selected file - Abort", "Error", MB_OK);
        if (onRefused) onRefused("Error: Empty selected file - Abort");
        return false;
    }
    if (!LoadImage(path, bytes, image)) {
        if (onRefused) onRefused("");  // the box it showed says why
        return false;
    }
    imageLength = static_cast<DWORD>(image->size());
    DWORD vid = 0, pid = 0, bcd = 0;
    const auto trace = [&panel](const CString& line) { panel.AddTraceLine(line); };
    // The suffix is checked on the bytes just read: the file is read once, and what is checked is
    // what gets sent.
    const BYTE* tail = image->size() >= DFU_SUFFIX_LENGTH ? image->data() + image->size() - DFU_SUFFIX_LENGTH : nullptr;
    switch (CheckDfuSuffixTail(tail, vid, pid, bcd, image->data(), image->size(), trace)) {
    case DFU_SUFFIX_OK: imageLength -= DFU_SUFFIX_LENGTH; return true;
    case DFU_SUFFIX_NONE:
        return m_ctx.state.m_bNoSuffixQuestion || m_ctx.hooks.NoSuffixQuestion() || panel.Prompt("No DFU Suffix Detected. Continue?", "Error", MB_YESNO) == IDYES;
    default:
        panel.Prompt("DFU Suffix check failed. See Debug box", "Error", MB_OK);
        if (onRefused) onRefused("Error: DFU Suffix check failed. See Debug box");
        return false;
    }
}

// Whether a selected device takes the download: skipped with a trace line when it cannot, or
// the whole start ends when it is busy or the user declines its transfer size.
CDfuDownloadEngine::Admission CDfuDownloadEngine::AdmitDevice(const DEVICEINFO& device)
{
    IPanel& panel = m_ctx.panel;
    const auto dd = DeviceDescOf(device);
    const auto dfu = DfuDescOf(device);
    CString text;
    if (!IsDfuSideDevice(device)) {
        text.Format(" with PID %#x is not in DFU mode - Ignored!", dd.idProduct);
        panel.AddTraceLine(DevicePrefix(device) + text);
        return Admission::Skip;
    }
    if (!(dfu.DfuFunctionalDescriptor.bmAttributes & DFU_ATTR_BIT_CAN_DNLOAD)) {
        text.Format(" with PID %#x does not support download operation - Ignored!", dd.idProduct);
        panel.AddTraceLine(DevicePrefix(device) + text);
        return Admission::Skip;
    }
    if (device.m_hWorker) {
        text.Format("An upgrade is already in progress for device %s - Abort", device.m_strName.GetString());
        panel.Prompt(text, "Error", MB_OK);
        if (onRefused) onRefused("Error: " + text);
        return Admission::EndAll;
    }
    if (dfu.DfuFunctionalDescriptor.wTransferSize > kMaxTransferSize) {
        text.Format("%s: Transfer size (%d) in DFU Func Descriptor is bigger than (%d). Continue?",
                    device.m_strName.GetString(), dfu.DfuFunctionalDescriptor.wTransferSize,
                    static_cast<int>(kMaxTransferSize));
        if (panel.Prompt(text, "Error", MB_YESNO) != IDYES) return Admission::EndAll;
    }
    return Admission::Go;
}

// Starts the device's worker on the shared image; null (with a trace line) when no thread starts.
std::shared_ptr<CWorkerHandle> CDfuDownloadEngine::StartWorker(const std::shared_ptr<DEVICEINFO>& device, BYTE* image,
                                                              DWORD imageLength, const CString& file)
{
    IPanel& panel = m_ctx.panel;
    platform::CsLock lock(m_ctx.state.lock);
    device->m_dwResult = DFU_RESULT_OK;
    device->m_pImage = image;
    device->m_nImageLength = imageLength;
    auto* param = new WorkerParam{this, device, file, image, imageLength, GetCurrentThreadId()};
    DWORD id = 0;
    auto worker = m_ctx.workers.Start(&CDfuDownloadEngine::DfuDownloadWorker, param, id);
    if (!worker) {
        delete param;
        device->m_pImage = nullptr;
        device->m_nImageLength = 0;
        CString text;
        text.Format("Failed to start the upgrade thread for %s - Abort", device->m_strName.GetString());
        panel.AddTraceLine(text);
        return nullptr;
    }
    // The worker settles its bookkeeping under this lock, so it sees all of this first.
    device->m_hWorker = worker->Get();
    device->m_dwWorkerId = id;
    m_ctx.images.AddUse(image);
    ++m_ctx.state.m_nDownloadsRunning;
    device->m_bDownloading = 1;
    return worker;
}

bool CDfuDownloadEngine::StartDfuDownload(const CString& path, std::shared_ptr<const std::vector<BYTE>> bytes)
{
    IPanel& panel = m_ctx.panel;
    // Shares of the chosen records, taken before any question: a printer unplugged while the user
    // thinks about a box must not take its record with it.
    std::vector<std::shared_ptr<DEVICEINFO>> devices;
    if (!m_ctx.table.HeldSelectedDevicesOrSay(devices, kNoDeviceSelectedMany)) return false;
    std::unique_ptr<LargeBytes> image;
    DWORD imageLength = 0;
    if (!PrepareImage(path, bytes.get(), image, imageLength)) return false;

    BYTE* shared = nullptr;
    {
        platform::CsLock lock(m_ctx.state.lock);
        shared = m_ctx.images.Add(std::move(image));  // this call's own use, dropped below
    }
    bool endedEarly = false;
    std::vector<StartedDevice> started;
    for (auto& device : devices) {
        if (!m_ctx.table.IsListed(*device)) {
            panel.AddTraceLine(DevicePrefix(*device) + " is no longer connected - Ignored!");
            continue;
        }
        const Admission admission = AdmitDevice(*device);
        if (admission == Admission::Skip) continue;
        std::shared_ptr<CWorkerHandle> worker;
        if (admission == Admission::EndAll || !(worker = StartWorker(device, shared, imageLength, path))) {
            endedEarly = true;
            break;
        }
        started.push_back({device, std::move(worker)});
    }
    {
        platform::CsLock lock(m_ctx.state.lock);
        m_ctx.images.Release(shared);
    }
    if (endedEarly) return false;
    if (!started.empty()) m_ctx.hooks.EnableDfuButtons();
    return WaitForStartedDevices(started);
}

// The start reports success only when every device it started ended with success: nothing
// started is no success, and neither is a failure hidden behind a later device that went well
// or was skipped.
bool CDfuDownloadEngine::WaitForStartedDevices(const std::vector<StartedDevice>& started)
{
    for (const auto& s : started) WaitForSingleObject(s.worker->Get(), INFINITE);
    bool ok = !started.empty();
    {
        platform::CsLock lock(m_ctx.state.lock);
        for (const auto& s : started) ok = ok && s.device->m_dwResult == DFU_RESULT_OK;
    }
    m_ctx.hooks.CountLoopResult(ok);
    for (const auto& s : started)
        if (s.device->m_bRemovePending) m_ctx.table.RemoveDeviceRecord(s.device.get());
    return ok;
}

namespace {

// The worker's use of the shared image, dropped when the worker ends however it ends. A cancel
// undoes the rest of the worker's bookkeeping at once, but the worker may still be between a
// status read and the copy of its next block: the image must outlive it.
class ImageUse {
public:
    ImageUse(CDfuEngineContext& ctx, const BYTE* image) : m_ctx(ctx), m_image(image) {}
    ~ImageUse()
    {
        platform::CsLock lock(m_ctx.state.lock);
        m_ctx.images.Release(m_image);
    }
    ImageUse(const ImageUse&) = delete;
    ImageUse& operator=(const ImageUse&) = delete;

private:
    CDfuEngineContext& m_ctx;
    const BYTE* m_image;
};

}  // namespace

DWORD CDfuDownloadEngine::DfuDownloadWorker(LPVOID parameter)
{
    const std::unique_ptr<WorkerParam> param(static_cast<WorkerParam*>(parameter));
    CDfuDownloadEngine* engine = param->engine;
    const ImageUse use(engine->m_ctx, param->image);
    const std::shared_ptr<DEVICEINFO> device = std::move(param->device);
    // The worker speaks for whoever started it until it ends, however it ends.
    struct Speaking {
        CDfuDownloadEngine& engine;
        DWORD starter;
        Speaking(CDfuDownloadEngine& e, DWORD s) : engine(e), starter(s)
        {
            if (engine.onWorker) engine.onWorker(starter, true);
        }
        ~Speaking()
        {
            if (engine.onWorker) engine.onWorker(starter, false);
        }
    } speaking(*engine, param->starter);
    return engine->RunWorker(*device, param->file, param->image, param->imageLength);
}

// False when a cancel took the device away meanwhile.
bool CDfuDownloadEngine::FailDfuDownload(DEVICEINFO& device, DWORD result, CDfuDeviceHandle& handle,
                                         const CString& message, bool named)
{
    // The line names the device once: the status poll's messages already start with its name.
    m_ctx.panel.AddTraceLine(named ? message : DevicePrefix(device) + ": " + message);
    handle.Close();
    m_ctx.panel.AddTraceLine("Error in Download!");
    const bool owned = FinishWorker(device, result);
    m_ctx.hooks.EnableDfuButtons();
    return owned;
}

// The worker's own end: counters, the shared image, the record. A cancel may have done this
// already, in which case the worker no longer owns the device and leaves it alone.
bool CDfuDownloadEngine::FinishWorker(DEVICEINFO& device, DWORD result)
{
    bool removePending = false;
    {
        platform::CsLock lock(m_ctx.state.lock);
        if (!CDfuEngineContext::OwnsDevice(device)) return false;
        EngineState& st = m_ctx.state;
        if (st.m_nDownloadsRunning > 0) --st.m_nDownloadsRunning;
        // The image itself goes with the worker's ImageUse.
        device.m_pImage = nullptr;
        device.m_nImageLength = 0;
        device.m_dwResult = result;
        device.m_hWorker = nullptr;
        device.m_dwWorkerId = 0;
        device.m_bDownloading = 0;
        removePending = device.m_bRemovePending != 0;
    }
    if (removePending) m_ctx.table.RemoveDeviceRecord(&device);
    return true;
}

bool CDfuDownloadEngine::WaitDownloadBlockStatus(HANDLE handle, DEVICEINFO& device, DWORD& result, CString& message,
                                                 DWORD block)
{
    CDfuRequests& req = m_ctx.requests;
    for (;;) {
        DFUSTATUS status{};
        result = req.DfuGetStatus(handle, status);
        // The device's poll time runs from its answer, not from whenever the sleep starts.
        const auto pollDue = platform::DeadlineAfter(PollTimeoutMs(status));
        if (result != DFU_RESULT_OK) {
            message.Format("Device %s: failed to Getstatus for block (%d)", device.m_strName.GetString(), static_cast<int>(block));
            return false;
        }
        if (status.bStatus != DFU_STATUS_OK) {
            message.Format("Device %s: Invalid Status (%s)", device.m_strName.GetString(), DfuStatusText(status.bStatus));
            result = DfuUnexpectedState(status.bStatus);
            return false;
        }
        if (status.bState == DFU_STATE_dfuDNLOAD_IDLE) return true;
        if (status.bState != DFU_STATE_dfuDNBUSY) {
            message.Format("Device %s: expect (DNBUSY or DNLOAD_IDLE) but got (%s).", device.m_strName.GetString(),
                           DfuStateText(status.bState));
            result = DfuUnexpectedState(status.bState);
            return false;
        }
        platform::SleepUntil(pollDue);
    }
}

// Opens the device and brings it to dfuIDLE: up to five state reads, clearing dfuERROR on the way.
CDfuDownloadEngine::Step CDfuDownloadEngine::OpenAtIdle(DEVICEINFO& device, CDfuDeviceHandle& h)
{
    CDfuRequests& req = m_ctx.requests;
    const DWORD result = req.OpenDfuDevice(device.m_strPath, h.Ref());
    if (result != DFU_RESULT_OK) return Step::Fail(result, kNotPresent);
    UCHAR state = 0;
    bool stateRead = false;
    for (int round = 0; round < kStateReadRounds; ++round) {
        UCHAR s = 0;
        const DWORD read = req.DfuGetState(h.Get(), s);
        // A printer that left answers no later round either.
        if (read == DFU_RESULT_NOT_PRESENT) return Step::Fail(read, kNotPresent);
        if (read != DFU_RESULT_OK) continue;
        state = s;
        stateRead = true;
        if (state == DFU_STATE_dfuIDLE) break;
        if (state == DFU_STATE_dfuERROR && req.DfuClearStatus(h.Get()) == DFU_RESULT_NOT_PRESENT)
            return Step::Fail(DFU_RESULT_NOT_PRESENT, kNotPresent);
    }
    // No state came back: there is none to name.
    if (!stateRead) return Step::Fail(0, "Error clearing state of printer. Its state could not be read.");
    if (state != DFU_STATE_dfuIDLE) {
        CString text;
        text.Format("Error clearing state of printer. Invalid State (%s)", DfuStateText(state));
        return Step::Fail(DfuUnexpectedState(state), text);
    }
    return Step::Ok();
}

// Every block of the image, each followed by status polls until the device is idle again; then
// the zero-length block that ends the transfer.
CDfuDownloadEngine::Step CDfuDownloadEngine::SendBlocks(DEVICEINFO& device, HANDLE h, const BYTE* image, DWORD imageLength,
                                                        DWORD blockSize, DWORD blockCount, DWORD& sent)
{
    CDfuRequests& req = m_ctx.requests;
    TransferBuffer buffer(blockSize);
    DWORD result = DFU_RESULT_OK;
    CString text;
    for (DWORD i = 0; i < blockCount; ++i) {
        const DWORD offset = i * blockSize;
        const DWORD count = std::min(blockSize, imageLength - offset);
        buffer.Set(i % kBlockNumberModulus, image + offset, count, blockSize);
        result = req.DfuDownloadBlock(h, buffer.Get(), buffer.Length());
        if (result != DFU_RESULT_OK) {
            text.Format("Failed to download block (%d)", static_cast<int>(i));
            return Step::Fail(result, text);
        }
        if (!WaitDownloadBlockStatus(h, device, result, text, i)) return Step::FailNamed(result, text);
        sent = i + 1;
        // The bar moves by whole percents: a window call per block would make every worker wait
        // on the window thread thousands of times for no visible change.
        if (blockCount > 1 && (i + 1 == blockCount || (i * 100ull) / blockCount != ((i + 1) * 100ull) / blockCount))
            m_ctx.table.SetProgressPos(device, static_cast<int>(i));
        // Not a success: the image was not sent whole, and the loop counts it with the failures
        // its "Error in Download!" line announces.
        if (m_ctx.hooks.IsLoopStopRequested()) return Step::Fail(DFU_RESULT_STOPPED, "Upgrade loop stopped by user.");
    }
    buffer.Set(blockCount % kBlockNumberModulus, nullptr, 0, blockSize);
    result = req.DfuDownloadBlock(h, buffer.Get(), buffer.Length());
    if (result != DFU_RESULT_OK) return Step::Fail(result, "Failed to download a zero-length packet");
    return Step::Ok();
}

// One status read that must come back with status OK in the given state.
CDfuDownloadEngine::Step CDfuDownloadEngine::ExpectStatus(HANDLE h, BYTE state, DFUSTATUS& status)
{
    status = DFUSTATUS{};
    const DWORD result = m_ctx.requests.DfuGetStatus(h, status);
    if (result != DFU_RESULT_OK) return Step::Fail(result, "Failed to get status");
    CString text;
    if (status.bStatus != DFU_STATUS_OK) {
        text.Format("Invalid Status (%s)", DfuStatusText(status.bStatus));
        return Step::Fail(DfuUnexpectedState(status.bStatus), text);
    }
    if (status.bState != state) {
        text.Format("Invalid State (%s)", DfuStateText(status.bState));
        return Step::Fail(DfuUnexpectedState(0), text);
    }
    return Step::Ok();
}

// Manifestation: dfuMANIFEST_SYNC, then dfuMANIFEST; a tolerant device comes back to dfuIDLE,
// and the port is cycled unless the device detaches by itself.
CDfuDownloadEngine::Step CDfuDownloadEngine::Manifest(HANDLE h, BYTE attributes)
{
    CDfuRequests& req = m_ctx.requests;
    UCHAR state = 0;
    const DWORD result = req.DfuGetState(h, state);
    if (result != DFU_RESULT_OK) return Step::Fail(result, "Failed to get state");
    if (state != DFU_STATE_dfuMANIFEST_SYNC) {
        CString text;
        text.Format("Expected state (dfuMANIFEST_SYNC) but got state (%s).", DfuStateText(state));
        return Step::Fail(DfuUnexpectedState(state), text);
    }
    DFUSTATUS status{};
    if (Step step = ExpectStatus(h, DFU_STATE_dfuMANIFEST, status); !step.ok) return step;
    Sleep(PollTimeoutMs(status));
    if (!(attributes & DFU_ATTR_BIT_MANIFESTATION_TOLERANT)) {
        if (!(attributes & DFU_ATTR_BIT_WILL_DETACH)) req.DfuCyclePort(h);
        return Step::Ok();
    }
    if (Step step = ExpectStatus(h, DFU_STATE_dfuIDLE, status); !step.ok) return step;
    req.DfuCyclePort(h);
    return Step::Ok();
}

// The history line, and first whoever asked to hear of the outcome.
void CDfuDownloadEngine::ReportEnd(DownloadOutcome& outcome)
{
    if (onRunDeviceEnd) onRunDeviceEnd(outcome);
    if (onDeviceEnd) onDeviceEnd(outcome);
    AppendDownloadHistory(outcome);
}

DWORD CDfuDownloadEngine::RunWorker(DEVICEINFO& device, const CString& file, const BYTE* image, DWORD imageLength)
{
    const auto began = std::chrono::steady_clock::now();
    const BYTE attributes = DfuDescOf(device).DfuFunctionalDescriptor.bmAttributes;
    const DWORD blockSize = std::max<DWORD>(TransferBlockSize(device), 1);
    const DWORD blockCount = imageLength / blockSize + (imageLength % blockSize ? 1 : 0);
    CString text;
    text.Format("%s: start downloading %d %d-byte packets.", device.m_strName.GetString(), static_cast<int>(blockCount),
                static_cast<int>(blockSize));
    m_ctx.panel.AddTraceLine(text);
    if (blockCount > 1) {
        m_ctx.table.SetProgressRange(device, 0, static_cast<int>(blockCount));
        m_ctx.table.SetProgressPos(device, 0);
    }

    CDfuDeviceHandle h(m_ctx.requests);
    DWORD sent = 0;
    Step step = OpenAtIdle(device, h);
    if (step.ok) step = SendBlocks(device, h.Get(), image, imageLength, blockSize, blockCount, sent);
    if (step.ok) step = Manifest(h.Get(), attributes);

    const auto dd = DeviceDescOf(device);
    DownloadOutcome outcome;
    outcome.file = file;
    outcome.path = device.m_strPath;
    outcome.name = device.m_strName;
    outcome.serial = device.m_strSerial;
    outcome.vid = dd.idVendor;
    outcome.pid = dd.idProduct;
    outcome.bcd = dd.bcdDevice;
    outcome.blocks = sent;
    outcome.bytes = static_cast<DWORD>(std::min<std::uint64_t>(imageLength, std::uint64_t{sent} * blockSize));
    outcome.blockSize = blockSize;
    outcome.result = step.ok ? DFU_RESULT_OK : step.result;
    outcome.ok = step.ok;
    outcome.text = step.ok ? CString("ok") : step.message;
    const auto reportEnd = [&] {
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ReportEnd(outcome);
    };
    if (!step.ok) {
        if (FailDfuDownload(device, step.result, h, step.message, step.named)) reportEnd();
        return 1;
    }
    h.Close();
    if (FinishWorker(device, DFU_RESULT_OK)) reportEnd();
    return 0;
}
