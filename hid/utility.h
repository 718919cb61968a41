#pragma once
// The library's log file. The design's "C:\debugDD.log" is a setting here: entry "File" of
// section "Log" in Brantor.ini of the configuration folder; by default debugDD.log in the state
// folder ($XDG_STATE_HOME/KESTRUN, ~/.local/state/KESTRUN).
#include <string>

#include "hid/brantor_api.h"

class BRANTOR_API CUtility {
public:
    virtual ~CUtility() = default;

    // Appends "\n--> ", the local time as "HH:MM:SS " when bWithTime is nonzero, and the text.
    // The first message of a process (or after SetLogFilePath) opens the file and writes its
    // header; if that fails, messages are dropped. Lines of concurrent callers never mix.
    static void LogMessage(const char* pszText, int bWithTime);
    // Uses another log file from the next message on (a new header is written then).
    static void SetLogFilePath(const std::string& path);
    static std::string LogFilePath();
};
