#pragma once
// The engine's own bookkeeping, in one record with the lock that guards it: the engine owns it
// (CDfuEngine), the window and the tools only read and set what a technician chose. Fields
// written by worker threads are atomics; the rest belong to the thread that runs the operations
// (the window thread in the panel) unless `lock` is held.
#include <atomic>
#include <memory>
#include <mutex>

#include "dfu/firmware_choice.h"
#include "platform/win/cstring.h"
#include "platform/win/sync.h"
#include "platform/win/types.h"

struct EngineState {
    EngineState() { InitializeCriticalSection(&lock); }
    ~EngineState() { DeleteCriticalSection(&lock); }
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // Guards the running counts, the table's records and the shared images; the window thread
    // takes it in arrival and removal, so nothing holding it waits for the window thread.
    CRITICAL_SECTION lock;

    // Layout and options (window thread).
    BYTE m_bAdvanced = 0;
    BYTE m_bEraseModel = 0;
    BYTE m_bFlashChip0 = 0;
    BYTE m_bFlashChip1 = 0;
    BYTE m_bShaBlock = 0;
    std::atomic<BYTE> m_bDfuDeviceArrived{0};

    // Running workers, guarded by `lock`.
    DWORD m_nDownloadsRunning = 0;
    DWORD m_nUploadsRunning = 0;

    // The chosen firmware file as one value (with its bytes), set by the firmware selection on
    // the operations' thread and taken by workers. Its own lock, taken last and holding nothing
    // else: a run asks for the choice's bytes while it is being told things under `lock`.
    void SetChoice(std::shared_ptr<const FirmwareChoice> choice)
    {
        std::lock_guard held(m_choiceLock);
        m_choice = std::move(choice);
    }
    std::shared_ptr<const FirmwareChoice> Choice()
    {
        std::lock_guard held(m_choiceLock);
        return m_choice;
    }

    // The chosen firmware file's fields, as the window shows them (filled by the firmware
    // selection with the choice).
    CString m_strFilePath;
    CString m_strFileName;
    CString m_strFileExt;
    int m_nFileKind = 0;
    int m_nFileFamily = 0;
    CString m_strFileTitle;
    int m_nModelCode = 0;
    // Set by the workflows for files they generated: StartDfuDownload skips the suffix question.
    BYTE m_bNoSuffixQuestion = 0;

    // Update-loop counters.
    std::atomic<DWORD> m_nGood{0};
    std::atomic<DWORD> m_nBad{0};
    // The update loop's stop request (window thread) and its running flag (both sides).
    std::atomic<BYTE> m_bLoopStop{0};
    std::atomic<BYTE> m_bLoopRunning{0};

    // The erase's kind (user settings or serial flash) and whether an Advanced button started it.
    std::atomic<BYTE> m_bEraseUserSettings{0};
    std::atomic<BYTE> m_bEraseFromButton{0};

private:
    std::mutex m_choiceLock;
    std::shared_ptr<const FirmwareChoice> m_choice;
};
