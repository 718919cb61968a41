#pragma once
// Command line of kestrun-dfu, parsed in one place.
//
//   kestrun-dfu recording redact IN OUT
//   kestrun-dfu [--sim SPEC] [--record FILE] [--no-usb] [--json] [--time-scale N] [SELECTION] [--yes | --no]
//               [--no-suffix-ok] [--trace] [--app-only] [--erase-user-settings] [--dornell]
//               [--since DAY] [--until DAY] COMMAND [ARG] [COMMAND [ARG]]...
//   SELECTION: --device N | --path PATH | --serial S | --vid V | --pid P | --all
#include <string>
#include <utility>
#include <vector>

namespace kdfu {

struct Command {
    Command(std::string n = {}, unsigned a = 0, std::string f = {}) : name(std::move(n)), argument(a), file(std::move(f)) {}
    std::string name;      // list, descriptors, state, status, clear, abort, detach, reset, cycle, version, count, wait,
                           // download, upload, history, support-bundle, upgrade, versions
    unsigned argument = 0; // detach: time-out in ms
    std::string file;      // download, upload, upgrade: the firmware file; support-bundle: the archive; recording-redact: the recording read
    std::string target;    // recording-redact: the redacted copy written
};

struct Options {
    std::string sim;       // --sim SPEC: simulated printers to attach beside the real ones
    std::string record;    // --record FILE: the real devices' requests are recorded into FILE
    bool noUsb = false;    // --no-usb: leave the real USB devices out
    bool json = false;
    double timeScale = 0;  // 0: KESTRUN_TIME_SCALE or 1
    int device = 0;        // --device N: index in the device list
    bool deviceGiven = false;
    std::string path;      // --path PATH: an interface path instead
    std::string serial;    // --serial S: the device whose serial number string is S
    int vid = -1, pid = -1;  // --vid, --pid: devices with these ids
    bool all = false;      // --all: every DFU-mode device the other choices leave
    bool yes = false;      // --yes: every question of a download or upgrade is answered yes
    bool no = false;       // --no: every question is answered no (the default, said outright)
    bool noSuffixOk = false;  // --no-suffix-ok: a file without a DFU suffix is sent without asking
    bool anyIds = false;      // --any-ids: a suffix naming other vendor/product ids does not stop the download
    bool trace = false;  // --trace: the engine's trace lines go to standard error
    bool appOnly = false;            // --app-only: upgrade runs Download Application Only
    bool eraseUserSettings = false;  // --erase-user-settings: "Erase User Settings" ticked
    bool dornell = false;            // --dornell: "Download Dornell FW" ticked
    std::string since, until;        // --since, --until DAY (YYYY-MM-DD, UTC): the days history shows
    bool help = false;
    std::vector<Command> commands;
};

// False with 'error' set when the command line is wrong.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);
const char* UsageText();

}  // namespace kdfu
