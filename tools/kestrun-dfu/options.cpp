/*
 * Turns the program's arguments into an Options value and an ordered list of Commands, or into an
 * error message. ParseOptions walks the arguments once from left to right. Flags set fields
 * wherever they appear. File commands take the next argument as their file. The names in kCommands
 * become commands, and some of them take an optional number. After the walk it checks the
 * combinations that single flags cannot: a command is needed unless help was asked, recording
 * redact must stand alone, and the selection flags must not contradict each other. Number does the
 * numeric checks for device indexes, ids and command numbers.
 */
#include "tools/kestrun-dfu/options.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "tools/kestrun-dfu/history_reader.h"

namespace kdfu {
namespace {

// One command that needs no file: whether a number may follow it, the value used when none
// follows, and the largest number accepted.
struct CommandSpec {
    const char* name;
    bool takesNumber;        // an optional number follows (or, with maximum 0 and defaultNumber 1, a file)
    unsigned defaultNumber;
    unsigned maximum;
};

// Names must be unique, since the lookup in ParseOptions keeps the last entry whose name matches.
// Only detach takes a number here: it defaults to 1000 and accepts at most 0xFFFF.
constexpr CommandSpec kCommands[] = {
    {"list", false, 0, 0},    {"descriptors", false, 0, 0}, {"state", false, 0, 0},   {"status", false, 0, 0},
    {"clear", false, 0, 0},   {"abort", false, 0, 0},       {"detach", true, 1000, 0xFFFF},
    {"reset", false, 0, 0},   {"cycle", false, 0, 0},       {"version", false, 0, 0}, {"count", false, 0, 0},
    {"wait", false, 0, 0},    {"history", false, 0, 0}, {"versions", false, 0, 0},
};
// Each of these always consumes the next argument as its file, whatever that argument looks like;
// they are matched before the names in kCommands.
constexpr const char* kFileCommands[] = {"download", "upload", "support-bundle", "upgrade"};

// Parses text as an unsigned number no greater than maximum; value is written even when false is
// returned. Base 0 lets strtoul read "0x1f" as 31 and treat a leading zero as octal, so "010"
// gives 8.
bool Number(const std::string& text, unsigned long maximum, unsigned long& value)
{
    // strtoul would skip leading spaces and accept a sign, turning "-1" into a huge value;
    // requiring a digit first rules both out.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    // The whole text must be consumed, so "12ms" fails. An out-of-range value makes strtoul return
    // ULONG_MAX, which is above every maximum passed here.
    return *end == '\0' && value <= maximum;
}

}  // namespace

const char* UsageText()
{
    return "usage: kestrun-dfu [--sim SPEC] [--record FILE] [--no-usb] [--json] [--time-scale N] [SELECTION] [--yes | --no]\n"
           "                   [--no-suffix-ok] [--any-ids] [--trace] [--app-only] [--erase-user-settings] [--dornell]\n"
           "                   COMMAND...\n"
           "       kestrun-dfu recording redact IN OUT\n"
           "SELECTION: --device N | --path PATH | --serial S | --vid V | --pid P | --all (download: every match)\n"
           "commands (several may follow each other; each acts on the device list as it is then):\n"
           "  download FILE     send FILE through the DFU engine to the selected device(s) in DFU mode\n"
           "  upload FILE       read the selected device's firmware into FILE\n"
           "  upgrade FILE      the window's Full Upgrade of the one chosen printer, from any face, to FILE\n"
           "                    (--app-only: Download Application Only; --erase-user-settings, --dornell:\n"
           "                    the window's boxes ticked; questions answered no unless --yes)\n"
           "  versions          every printer, SPC face included: face, image, model, serial, ids, versions\n"
           "  history           the update history (every download and run, also the panel's), oldest first;\n"
           "                    --serial S, --since DAY, --until DAY (YYYY-MM-DD, UTC) keep the lines of one\n"
           "                    printer and of those days\n"
           "  support-bundle FILE  the newest session logs, the update history and the version in one tar\n"
           "                    archive for support ($XDG_STATE_HOME/KESTRUN/logs holds a log of every run)\n"
           "  list              DFU devices: path, name, ids, interface string, state\n"
           "  descriptors       device, configuration, interface and DFU functional descriptors, strings\n"
           "  state             DFU_GETSTATE\n"
           "  status            DFU_GETSTATUS\n"
           "  clear             DFU_CLRSTATUS\n"
           "  abort             DFU_ABORT\n"
           "  detach [MS]       DFU_DETACH with a time-out (default 1000 ms)\n"
           "  reset             reset the device's port\n"
           "  cycle             cycle the device's port\n"
           "  version           the driver's version\n"
           "  count             the driver's device count\n"
           "  wait              wait until devices that left the bus have enumerated again\n"
           "--sim SPEC attaches simulated printers (docs/sim.md) beside the real ones, e.g.\n"
           "  --sim 'dfu:model=tarrow;dfu:mode=runtime'\n"
           "  --sim replay:FILE[,timing=1] plays a recorded session back as its printer\n"
           "--record FILE records every request made of the real USB devices into FILE (docs/recording.md)\n"
           "recording redact IN OUT writes IN without serial numbers and download data as OUT\n"
           "--no-usb leaves the real USB devices out (so does KESTRUN_NO_USB=1)\n"
           "--no-suffix-ok sends a file without a DFU suffix; --yes answers every question yes\n"
           "--any-ids sends a file whose suffix names another vendor or product (0xFFFF matches any)\n"
           "exit status: 0 every device succeeded, 1 one failed (or none matched), 2 usage error,\n"
           "3 the firmware file cannot be read or holds no image (download), or the upload or bundle\n"
           "cannot be saved where asked, 4 no printer (upgrade, versions), 5 the upgrade was refused\n";
}

// Options may come before, between or after commands, since every argument goes through the same
// loop. The function returns false at the first wrong argument with error set, and fields already
// set stay in options.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // argv[0], the program name, is left out.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Hands out the argument after the option and moves i past it, so the loop resumes after
        // the value. At the end of the list it sets error, e.g. "--sim needs a spec", and returns
        // null. The value is not checked for a leading '-', so "--sim --json" takes "--json" as
        // the spec.
        const auto value = [&](const char* what) -> const std::string* {
            if (i + 1 >= args.size()) {
                error = a + " needs " + what;
                return nullptr;
            }
            return &args[++i];
        };
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--no-usb") {
            options.noUsb = true;
        } else if (a == "--sim") {
            const std::string* v = value("a spec");
            if (!v)
                return false;
            options.sim = *v;
        } else if (a == "--record") {
            const std::string* v = value("a file");
            if (!v)
                return false;
            options.record = *v;
        } else if (a == "recording") {
            // Three more arguments must follow: "redact", IN and OUT, so i + 3 must be a valid
            // index.
            if (i + 3 >= args.size() || args[i + 1] != "redact") {
                error = "recording takes: redact IN OUT";
                return false;
            }
            // Command's constructor has no parameter for the output, so target is set on the
            // pushed element.
            options.commands.push_back(Command{"recording-redact", 0, args[i + 2]});
            options.commands.back().target = args[i + 3];
            // Skips the three consumed arguments; the loop's ++i then moves past OUT.
            i += 3;
        } else if (a == "--time-scale") {
            const std::string* v = value("a number");
            if (!v)
                return false;
            char* end = nullptr;
            options.timeScale = std::strtod(v->c_str(), &end);
            // Anything after the number fails the first test. The negated comparison also rejects
            // NaN, since any comparison with NaN is false. An empty value reads as 0 with end at
            // the terminator, and the lower bound of 1 rejects it.
            if (*end != '\0' || !(options.timeScale >= 1)) {
                error = "--time-scale needs a number of at least 1, got \"" + *v + "\"";
                return false;
            }
        } else if (a == "--device") {
            const std::string* v = value("a device index");
            unsigned long n = 0;
            if (!v)
                return false;
            // Indexes 0 to 7 are accepted; "0x7" also passes, because Number reads hex.
            if (!Number(*v, 7, n)) {
                error = "--device needs an index from 0 to 7, got \"" + *v + "\"";
                return false;
            }
            options.device = static_cast<int>(n);
            // deviceGiven is kept apart from device because 0 is both the default and a valid
            // index.
            options.deviceGiven = true;
        } else if (a == "--all") {
            options.all = true;
        } else if (a == "--yes" || a == "-y") {
            options.yes = true;
        } else if (a == "--no") {
            options.no = true;
        } else if (a == "--app-only") {
            options.appOnly = true;
        } else if (a == "--erase-user-settings") {
            options.eraseUserSettings = true;
        } else if (a == "--dornell") {
            options.dornell = true;
        } else if (a == "--no-suffix-ok") {
            options.noSuffixOk = true;
        } else if (a == "--any-ids") {
            options.anyIds = true;
        } else if (a == "--trace") {
            options.trace = true;
        } else if (a == "--since" || a == "--until") {
            const std::string* v = value("a day (YYYY-MM-DD)");
            if (!v)
                return false;
            // IsHistoryDay decides what counts as a valid day; the text is stored exactly as
            // given.
            if (!IsHistoryDay(*v)) {
                error = a + " needs a day as YYYY-MM-DD, got \"" + *v + "\"";
                return false;
            }
            (a == "--since" ? options.since : options.until) = *v;
        } else if (a == "--serial") {
            const std::string* v = value("a serial number");
            if (!v)
                return false;
            options.serial = *v;
        } else if (a == "--vid" || a == "--pid") {
            const std::string* v = value("an id");
            unsigned long n = 0;
            if (!v)
                return false;
            // Ids accept hex or decimal, so "0x10" and "16" give the same value.
            if (!Number(*v, 0xFFFF, n)) {
                error = a + " needs a number from 0 to 0xffff, got \"" + *v + "\"";
                return false;
            }
            (a == "--vid" ? options.vid : options.pid) = static_cast<int>(n);
        } else if (a == "--path") {
            const std::string* v = value("a device path");
            if (!v)
                return false;
            options.path = *v;
        } else if (!a.empty() && a[0] == '-') {
            error = "unknown option \"" + a + "\"";
            return false;
        } else if (std::find(std::begin(kFileCommands), std::end(kFileCommands), a) != std::end(kFileCommands)) {
            const std::string* v = value("a file");
            if (!v)
                return false;
            options.commands.push_back(Command{a, 0, *v});
        } else {
            // Any other word must name an entry in kCommands.
            const CommandSpec* spec = nullptr;
            for (const auto& c : kCommands)
                if (a == c.name)
                    spec = &c;
            if (!spec) {
                error = "unknown command \"" + a + "\"";
                return false;
            }
            // argument starts at the spec's default, so "detach" alone carries 1000.
            Command command{a, spec->defaultNumber};
            unsigned long n = 0;
            // The number is optional and is taken only when the next argument begins with a digit.
            // So "detach list" keeps 1000 and leaves list to be parsed as the next command, while
            // "detach 500" gives 500.
            if (spec->takesNumber && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] >= '0' &&
                args[i + 1][0] <= '9') {
                // A leading digit commits to a number, so "detach 70000" or "detach 5x" is an
                // error, not a new command.
                if (!Number(args[i + 1], spec->maximum, n)) {
                    error = a + " needs a number from 0 to " + std::to_string(spec->maximum) + ", got \"" + args[i + 1] + "\"";
                    return false;
                }
                command.argument = static_cast<unsigned>(n);
                ++i;
            }
            options.commands.push_back(command);
        }
    }
    // With --help the command list may stay empty.
    if (options.commands.empty() && !options.help) {
        error = "no command given";
        return false;
    }
    // recording-redact is checked after the walk, so "list recording redact IN OUT" is refused
    // whichever command comes first.
    for (const auto& c : options.commands)
        if (c.name == "recording-redact" && options.commands.size() > 1) {
            error = "recording redact stands alone: give no other command with it";
            return false;
        }
    if (options.yes && options.no) {
        error = "--yes and --no answer the same questions: give one of them";
        return false;
    }
    // Counts how many single-device choices were given; --serial, --vid and --pid are filters and
    // are not counted.
    const int choices = (options.deviceGiven ? 1 : 0) + (options.path.empty() ? 0 : 1);
    if (choices > 1) {
        error = "--device and --path name one device each: give one of them";
        return false;
    }
    // --all may only be narrowed by the filters.
    if (options.all && choices) {
        error = "--all takes every matching device: it goes with --serial, --vid and --pid, not with --device or --path";
        return false;
    }
    return true;
}

}  // namespace kdfu
