#pragma once
// KESTRUN's command line.
#include <optional>
#include <string>
#include <vector>

struct HostOptions {
    std::string sim;             // --sim SPEC: simulated devices to attach beside the real ones
    bool noUsb = false;          // --no-usb: leave the real USB devices out
    std::string record;          // --record FILE: record the real USB devices' requests into FILE
    bool headless = false;       // --headless: no display, message boxes to standard error
    bool traceStdout = false;    // --trace-stdout
    std::string screenshot;      // --screenshot FILE
    double timeScale = 0;        // --time-scale N (0: from KESTRUN_TIME_SCALE)
    std::string script;          // --script FILE
    std::string resultJson;      // --result-json FILE: the record of the runs, kept whole
    std::optional<int> answer;   // --answer ok|yes|no|cancel (an IDOK.. value)
    bool help = false;
    bool version = false;        // --version: the version information, then exit
};

// Parses argv; false with error set on a bad option.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& error);
std::string HostUsage();
// "ok", "yes", "no", "cancel", "retry", "abort", "ignore" to the IDOK.. value; nullopt otherwise.
std::optional<int> AnswerFromName(const std::string& name);
