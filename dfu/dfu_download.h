#pragma once
// The download engine: StartDfuDownload sends one file to every selected device in DFU mode,
// one worker per device, all reading one shared copy of the image.
#include <functional>
#include <memory>
#include <vector>

#include "dfu/dfu_engine_context.h"
#include "dfu/download_history.h"

class CDfuDownloadEngine {
public:
    explicit CDfuDownloadEngine(CDfuEngineContext& ctx) : m_ctx(ctx) {}

    // Blocks until every worker it started has ended: never call on the window thread. True only
    // when each of them succeeded.
    // `bytes`, when given, are the file's as the firmware choice read them: the file is not
    // opened again, and `path` only names it.
    bool StartDfuDownload(const CString& path, std::shared_ptr<const std::vector<BYTE>> bytes = {});

    // The worker of one device (exit code 0 success, 1 failure).
    static DWORD DfuDownloadWorker(LPVOID parameter);

    // Runs on a device's worker when its download has ended (a cancelled one reports nothing),
    // before the outcome goes into the update history; it may fill in what the engine does not
    // know. Set it before the first download.
    std::function<void(DownloadOutcome&)> onDeviceEnd;
    // The engine's account of runs: each device's worker as it begins and ends (with the thread
    // that started the download), the device's end before onDeviceEnd hears of it, and a start
    // that turned the download away before anything was sent (busy device, unusable file).
    std::function<void(DWORD starter, bool begins)> onWorker;
    std::function<void(DownloadOutcome&)> onRunDeviceEnd;
    std::function<void(const CString&)> onRefused;

    // Polls the device's status after a block until it is idle again; false with the result and
    // the message of the failure. The erase command uses it too.
    bool WaitDownloadBlockStatus(HANDLE handle, DEVICEINFO& device, DWORD& result, CString& message, DWORD block);

private:
    struct WorkerParam {
        CDfuDownloadEngine* engine;
        std::shared_ptr<DEVICEINFO> device;
        CString file;
        const BYTE* image;  // the worker's use of the shared image, dropped when it ends
        DWORD imageLength;
        DWORD starter;  // the thread that started the download
    };
    struct StartedDevice {
        std::shared_ptr<DEVICEINFO> device;
        std::shared_ptr<CWorkerHandle> worker;
    };

    // What a step of the worker came to: the result code and, on failure, the message traced.
    struct Step {
        bool ok = true;
        DWORD result = DFU_RESULT_OK;
        CString message;
        bool named = false;  // the message already starts with the device's name
        static Step Ok() { return {}; }
        static Step Fail(DWORD result, const CString& message) { return {false, result, message}; }
        static Step FailNamed(DWORD result, const CString& message) { return {false, result, message, true}; }
    };
    enum class Admission { Go, Skip, EndAll };

    bool PrepareImage(const CString& path, const std::vector<BYTE>* bytes, std::unique_ptr<LargeBytes>& image,
                      DWORD& imageLength);
    Admission AdmitDevice(const DEVICEINFO& device);
    std::shared_ptr<CWorkerHandle> StartWorker(const std::shared_ptr<DEVICEINFO>& device, BYTE* image, DWORD imageLength,
                                               const CString& file);
    bool WaitForStartedDevices(const std::vector<StartedDevice>& started);

    DWORD RunWorker(DEVICEINFO& device, const CString& file, const BYTE* image, DWORD imageLength);
    void ReportEnd(DownloadOutcome& outcome);
    Step OpenAtIdle(DEVICEINFO& device, class CDfuDeviceHandle& h);
    Step SendBlocks(DEVICEINFO& device, HANDLE h, const BYTE* image, DWORD imageLength, DWORD blockSize, DWORD blockCount,
                    DWORD& sent);
    Step ExpectStatus(HANDLE h, BYTE state, DFUSTATUS& status);
    Step Manifest(HANDLE h, BYTE attributes);
    bool FailDfuDownload(DEVICEINFO& device, DWORD result, class CDfuDeviceHandle& handle, const CString& message,
                         bool named = false);
    bool FinishWorker(DEVICEINFO& device, DWORD result);
    bool LoadImage(const CString& path, const std::vector<BYTE>* bytes, std::unique_ptr<LargeBytes>& image);

    CDfuEngineContext& m_ctx;
};
