#pragma once
// The state every panel operation shares, in one record: the window owns it, the subsystems
// (dfu/, workflows/, spc/) read and write it through IPanel::State(). Fields written by worker
// threads are atomics; the rest belong to the window thread unless m_csPanel is held.
#include <atomic>

#include "platform/win/cstring.h"
#include "platform/win/types.h"

struct PanelState {
    // Layout and options (window thread).
    BYTE m_bAdvanced = 0;
    BYTE m_bEraseModel = 0;
    BYTE m_bFlashChip0 = 0;
    BYTE m_bFlashChip1 = 0;
    BYTE m_bShaBlock = 0;
    std::atomic<BYTE> m_bDfuDeviceArrived{0};

    // Running workers, guarded by m_csPanel.
    DWORD m_nDownloadsRunning = 0;
    DWORD m_nUploadsRunning = 0;

    // The chosen firmware file (filled by the firmware selection).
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
};
