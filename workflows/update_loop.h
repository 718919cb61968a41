#pragma once
// Start Update loop: the chosen application downloaded to the attached printer again and again,
// each time after the printer came back and was brought to its BSP on the DFU face, until the
// technician presses the button again. The download engine counts each download here and asks
// here, between blocks, whether to stop.
#include "workflows/advanced_downloads.h"

constexpr const char* UPDATE_LOOP_START_CAPTION = "Start Update loop";
constexpr const char* UPDATE_LOOP_STOP_CAPTION = "Stop Update loop";

class CUpdateLoop {
public:
    CUpdateLoop(CDfuEngineContext& ctx, CPrinterMode& mode, CBspMode& bsp, CImageVersions& versions,
                CDfuDownloadEngine& download, CAdvancedDownloads& advanced, CRunRegistry& runs)
        : m_ctx(ctx), m_mode(mode), m_bsp(bsp), m_versions(versions), m_download(download), m_advanced(advanced),
          m_runs(runs)
    {
    }
    ~CUpdateLoop() { Stop(); }
    CUpdateLoop(const CUpdateLoop&) = delete;
    CUpdateLoop& operator=(const CUpdateLoop&) = delete;

    // The button (window thread): starts the loop or asks it to stop, by the button's caption.
    void OnUpdateLoop();
    // The repetitions (the loop's worker); generation is the start that made this loop.
    void UpdateLoopThread(unsigned generation);

    // Any thread: the engine's count of a finished download, shown while a loop runs.
    void CountLoopResult(bool good);
    // Any thread: a running loop was asked to stop.
    bool IsLoopStopRequested();

    // Cancels the loop at its next request or sleep and joins it.
    void Stop() { m_threads.JoinAll(); }
    // Waits for the loop to end by itself (tests).
    void WaitAll() { m_threads.WaitAll(); }

private:
    // The printer came back as a DFU device: the arrival flag, looked at once a second for a minute.
    bool WaitForArrival();
    // One repetition up to the download; false when the loop ends here (after saying why).
    bool Repeat(platform::TemporaryFile& tmp);

    CDfuEngineContext& m_ctx;
    CPrinterMode& m_mode;
    CBspMode& m_bsp;
    CImageVersions& m_versions;
    CDfuDownloadEngine& m_download;
    CAdvancedDownloads& m_advanced;
    CRunRegistry& m_runs;
    // Counts the starts. A loop that was stopped and started again while it still paused after
    // a download is no longer the current one: it ends at the top of its next repetition instead
    // of carrying on beside the new loop (the stop request it would have seen is already cleared).
    std::atomic<unsigned> m_generation{0};
    CWorkerThreads m_threads;  // declared last: joined first
};
