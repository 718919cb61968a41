/*
 * Turns the command line into HostOptions and supplies the usage text. ParseHostOptions walks the
 * arguments once and stops at the first bad one, leaving a message in error. Flags set booleans,
 * valued options take the next argument, and a repeated option overwrites its earlier value.
 * AnswerFromName maps answer words to dialog result codes, and --answer checks its value through
 * it.
 */
#include "host/options.h"

#include <cstdlib>

#include "platform/ui/styles.h"
#include "platform/win/clock.h"

// Matching is exact, so "OK" or "Yes" give nullopt just like an unknown word.
std::optional<int> AnswerFromName(const std::string& name)
{
    if (name == "ok") return IDOK;
    if (name == "cancel") return IDCANCEL;
    if (name == "yes") return IDYES;
    if (name == "no") return IDNO;
    if (name == "retry") return IDRETRY;
    if (name == "abort") return IDABORT;
    if (name == "ignore") return IDIGNORE;
    return std::nullopt;
}

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // This consumes the following argument by advancing i. An option at the end of the line,
        // or one followed by an empty string, fails: "--sim" alone gives "--sim needs a value". A
        // following argument that itself starts with "--" is still taken as the value.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--no-usb") {
            options.noUsb = true;
        } else if (a == "--trace-stdout") {
            options.traceStdout = true;
        } else if (a == "--sim") {
            if (!value(options.sim)) return false;
        } else if (a == "--record") {
            if (!value(options.record)) return false;
        } else if (a == "--screenshot") {
            if (!value(options.screenshot)) return false;
        } else if (a == "--script") {
            if (!value(options.script)) return false;
        } else if (a == "--result-json") {
            if (!value(options.resultJson)) return false;
        } else if (a == "--time-scale") {
            if (!value(v)) return false;
            // strtod must consume the whole string: for "2x" end stops at 'x' and the check fails.
            // The !(scale >= 1) form also rejects NaN, because every comparison with NaN is false.
            char* end = nullptr;
            double scale = std::strtod(v.c_str(), &end);
            // Faster than the clock can keep, timers would fire late against sleeps.
            if (!end || *end || !(scale >= 1) || scale > platform::kMaxTimeScale) {
                error = "--time-scale needs a number of at least 1 and at most " +
                        std::to_string(static_cast<int>(platform::kMaxTimeScale)) + ", not \"" + v + "\"";
                return false;
            }
            options.timeScale = scale;
        } else if (a == "--answer") {
            if (!value(v)) return false;
            options.answer = AnswerFromName(v);
            // AnswerFromName also knows retry, abort and ignore, but only ok, yes, no and cancel
            // are accepted here.
            if (!options.answer || (*options.answer != IDOK && *options.answer != IDYES && *options.answer != IDNO &&
                                    *options.answer != IDCANCEL)) {
                error = "--answer takes ok, yes, no or cancel, not \"" + v + "\"";
                return false;
            }
        } else {
            // Any other argument, including a bare positional one, is an error.
            error = "unknown option \"" + a + "\"";
            return false;
        }
    }
    // help and version are only recorded here; main acts on them after the whole line has parsed,
    // so a bad option anywhere still ends with status 2.
    return true;
}

std::string HostUsage()
{
    // The exit statuses listed at the end must stay in step with main and Run, which return 2 for
    // parse, record and sim failures and 1 when there is no display.
    return "Usage: KESTRUN [options]\n"
           "Updates the firmware of USB ticket printers. Tamsel.so is looked for beside the program, then in the current folder.\n"
           "\n"
           "Options:\n"
           "  --sim SPEC          attach simulated devices described by SPEC (e.g. dfu) beside\n"
           "                      the real printers\n"
           "                      (replay:FILE plays a recorded USB session back)\n"
           "  --record FILE       record every request made of the real USB devices into FILE\n"
           "                      (docs/recording.md)\n"
           "  --no-usb            leave the real USB devices out (so does KESTRUN_NO_USB=1)\n"
           "  --headless          run without a display; message boxes are printed to standard\n"
           "                      error as \"caption: text\" and answered by --answer\n"
           "  --answer CHOICE     answer for message boxes in headless runs: ok, yes, no or cancel\n"
           "                      (default: each box's safe choice: No, Cancel or OK)\n"
           "  --trace-stdout      write every trace line to standard output as well\n"
           "  --screenshot FILE   save a PNG of the main window once the panel is shown\n"
           "  --time-scale N      run every wait, sleep and timer N times faster (1 <= N <= 1000;\n"
           "                      default: KESTRUN_TIME_SCALE or 1)\n"
           "  --script FILE       run the steps of FILE (see docs/automation.md); a failed step\n"
           "                      ends the program with status 3\n"
           "  --result-json FILE  keep a JSON array with one object per download or workflow\n"
           "                      run in FILE, replaced whole after every run\n"
           "  --version           show the version information and exit\n"
           "  -h, --help          show this help and exit\n"
           "\n"
           "Exit status: 0 normal end, 1 start-up failed (message shown), 2 bad command line,\n"
           "3 script failed.\n";
}
