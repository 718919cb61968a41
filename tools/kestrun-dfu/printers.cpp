/*
 * Reads the printers the engine reports, narrows them to those the command line names, and writes
 * their identity and version fields into a Report. Versions come from the one string each printer
 * shows: a loader's after the first "v", an application's after " R" on the SPC face or after "RUN
 * v" otherwise. Versions drives the versions command. It waits for the SPC side through
 * PresentPrinters, filters with ChoiceFits and writes one array item per chosen printer. It fails
 * only when a filter was given and matched nothing.
 */
#include "tools/kestrun-dfu/printers.h"

#include <cstdio>

#include "tools/kestrun-dfu/engine_host.h"
#include "tools/kestrun-dfu/exit_status.h"
#include "tools/kestrun-dfu/transfer.h"

namespace kdfu {
namespace {


// Checks only the shape NNNN-NN-NN with ASCII digits; month and day ranges are not checked.
bool IsDate(const std::string& s)
{
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// A loader's version as the window reads a BSP's: the two characters after the first "v".
std::optional<std::string> LoaderVersion(const std::string& text)
{
    // Finds the first 'v' anywhere, so an earlier 'v' in the text wins.
    const auto v = text.find('v');
    // Two characters must follow the 'v': "v1" gives nothing, while "BSP v12b" gives "v12".
    if (v == std::string::npos || v + 3 > text.size())
        return std::nullopt;
    return "v" + text.substr(v + 1, 2);
}

// The application's version: after " R" in the SPC configuration string (its date after it),
// after "RUN v" in a DFU run-time interface string.
std::optional<std::string> ApplicationVersion(const std::string& text, bool spc)
{
    const std::string mark = spc ? " R" : "RUN v";
    const auto at = text.find(mark);
    if (at == std::string::npos)
        return std::nullopt;
    // Everything after the mark is kept, e.g. "RUN v2.10" gives "2.10".
    std::string version = text.substr(at + mark.size());
    const auto space = version.rfind(' ');
    // The last word is cut off with its space only on the SPC face and only when that word has a
    // date's shape; otherwise the whole remainder stays.
    if (spc && space != std::string::npos && IsDate(version.substr(space + 1)))
        version.resize(space);
    // A mark at the very end leaves nothing, and that is reported as unknown.
    if (version.empty())
        return std::nullopt;
    return version;
}

// Writes the value as Windows-1252 text, or a null field when it is unknown, so boot, bsp and app
// appear in every item.
void Optional(Report& report, const std::string& key, const std::optional<std::string>& value)
{
    if (value)
        report.Text(key, *value, platform::NonUtf8::Windows1252);
    else
        report.Null(key);
}

}  // namespace

ImageVersions ReadImageVersions(const PrinterSnapshot& p)
{
    ImageVersions v;
    // Fills only the slot of the image the printer runs; any other image name leaves all three
    // unknown.
    if (p.image == "app")
        v.app = ApplicationVersion(p.versions, p.face == "spc");
    else if (p.image == "bsp")
        v.bsp = LoaderVersion(p.versions);
    else if (p.image == "boot")
        v.boot = LoaderVersion(p.versions);
    return v;
}

bool PresentPrinters(EngineHost& host, std::vector<PrinterSnapshot>& printers, Report& report)
{
    // Fails before the table is read, so no printer list is written; the report gets a failed
    // result but no exit status of its own.
    if (!host.WaitForSpcSettled()) {
        const std::string text = "the SPC printer did not show its state: nothing was done (try again once it has started)";
        std::fprintf(stderr, "kestrun-dfu: %s\n", text.c_str());
        report.Text("result", "failed");
        report.Text("error", text);
        return false;
    }
    printers = host.engine.Printers();
    return true;
}

bool ChosenPrinters(EngineHost& host, const Options& options, std::vector<PrinterSnapshot>& present,
                    std::vector<PrinterSnapshot>& chosen, Report& report)
{
    if (!PresentPrinters(host, present, report))
        return false;
    // chosen keeps the engine's order; with no filter given, every printer present is chosen.
    for (const auto& p : present)
        if (ChoiceFits(options, p))
            chosen.push_back(p);
    return true;
}

bool ChoiceFits(const Options& o, const PrinterSnapshot& p)
{
    // Each filter applies only when given: an empty serial or path, or a vid or pid below 0,
    // matches anything. Paths are compared after Lower on both sides; serials are compared
    // exactly.
    if (!o.serial.empty() && p.serial != o.serial)
        return false;
    if (!o.path.empty() && Lower(p.path) != Lower(o.path))
        return false;
    return (o.vid < 0 || p.vid == o.vid) && (o.pid < 0 || p.pid == o.pid);
}

void IdentityFields(Report& report, const PrinterSnapshot& p)
{
    report.Text("model", p.model);
    report.Hex("vid", p.vid, 4);
    report.Hex("pid", p.pid, 4);
    report.Text("serial", p.serial, platform::NonUtf8::Windows1252);
    report.Text("path", p.path);
}

void StateFields(Report& report, const PrinterSnapshot& p)
{
    report.Text("face", p.face);
    report.Text("image", p.image);
    report.Text("versions", p.versions, platform::NonUtf8::Windows1252);
    const ImageVersions v = ReadImageVersions(p);
    Optional(report, "boot", v.boot);
    Optional(report, "bsp", v.bsp);
    Optional(report, "app", v.app);
}

bool Versions(const Command&, const Options& options, Report& report)
{
    // Refused before any engine is started, with the usage exit status.
    if (options.all || options.deviceGiven) {
        report.Text("result", "failed");
        report.Text("error", "versions lists printers by --serial, --path, --vid and --pid: --all and --device do not apply");
        report.SetExitStatus(kExitUsage);
        std::fprintf(stderr, "kestrun-dfu: versions lists printers by --serial, --path, --vid and --pid\n");
        return false;
    }
    EngineHost host(false, false, options.trace, false, HostKind::Workflows);
    std::vector<PrinterSnapshot> present, chosen;
    if (!ChosenPrinters(host, options, present, chosen, report))
        return false;
    // The array is written even when it is empty, so the output always has a printers list.
    report.BeginArray("printers");
    for (const auto& p : chosen) {
        report.BeginItem();
        IdentityFields(report, p);
        StateFields(report, p);
        report.EndItem();
    }
    report.EndArray();
    const std::string asked = Describe(options);
    // Listing nothing is no failure; a choice that names no printer is.
    if (chosen.empty() && !asked.empty()) {
        // E.g. a --serial that matches none of 3 printers ends the text with "(3 present)" and
        // sets the no-printer exit status.
        const std::string text = "no printer matches" + asked + " (" + std::to_string(present.size()) + " present)";
        std::fprintf(stderr, "kestrun-dfu: %s\n", text.c_str());
        report.Text("result", "failed");
        report.Text("error", text);
        report.SetExitStatus(kExitNoPrinter);
        return false;
    }
    report.Text("result", "ok");
    return true;
}

}  // namespace kdfu
