/*
 * Resolves the `store=FILE` key of each device in a --sim spec and writes printer state back in
 * the same syntax. The spec is split at ';', and each device text is resolved on its own: the
 * store key is taken out, and when FILE exists its single stored line replaces the device text,
 * followed by the device's keys that are not state keys; then the result goes to ParseSimDevices
 * and errors are renumbered by the device's place in the whole spec. DfuStateSpec and SpcStateSpec
 * turn a printer back into such a line, which WriteStoredState puts in FILE.
 */
#include "sim/system/printer_store.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "platform/win/file_bytes.h"
#include "platform/win/whole_file.h"

namespace sim {
namespace {

// Keeps empty pieces: "a,,b" gives {"a", "", "b"} and an empty text gives {""}. With npos, the
// length at - start makes substr run to the end.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// The keys a stored state speaks for; the device's other keys (identity, faults) still apply.
bool IsStateKey(const std::string& key)
{
    // State keys from the device text are dropped when FILE supplies the state, so the file's
    // values win.
    static const char* const keys[] = {"model", "mode", "state", "boot", "bsp", "app", "bootdate", "bspdate",
                                       "appdate", "serial", "staged", "stageddate", "userset", "serialflash",
                                       "key", "detachto"};
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

bool ReadStateLine(const std::string& file, std::string& line, std::string& why)
{
    Bytes bytes;
    if (!ReadWholeFile(file, bytes)) {
        why = "store: cannot read \"" + file + "\"";
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    // Only trailing line ends are stripped, which lets the newline WriteStoredState adds read
    // back.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // The explicit length 3 keeps the NUL in the set of refused characters; an internal newline or
    // ';' would make the file hold more than one device.
    if (text.size() > 4096 || text.find_first_of(std::string("\n;\0", 3)) != std::string::npos ||
        (text.rfind("dfu:", 0) != 0 && text.rfind("spc:", 0) != 0)) {
        why = "store: \"" + file + "\" does not hold one stored printer";
        return false;
    }
    line = text;
    return true;
}

// One device's text with its store taken out and, when FILE exists, its state put in.
bool ResolveDevice(const std::string& text, std::string& resolved, std::string& store, bool& fromFile,
                   std::string& why)
{
    resolved = text;
    store.clear();
    fromFile = false;
    const auto colon = text.find(':');
    // Texts with no kind prefix and replay devices pass through unchanged.
    if (colon == std::string::npos || text.compare(0, colon, "replay") == 0)
        return true;
    std::vector<std::string> kept;
    bool several = false, named = false;
    for (const auto& item : Split(text.substr(colon + 1), ',')) {
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        // A bare "store" without '=' is kept and left for the parser to judge.
        if (key == "store" && eq != std::string::npos) {
            store = item.substr(eq + 1);
            named = true;
            continue;
        }
        // Only the exact value "1" counts as one printer; "count=2" and "01" both mark several, an
        // error only when a store is named.
        if (key == "count" && eq != std::string::npos && item.substr(eq + 1) != "1")
            several = true;
        kept.push_back(item);
    }
    if (named && store.empty()) {
        why = "store: expected a file name";
        return false;
    }
    if (!named)
        return true;
    if (several) {
        why = "store: one printer per file (count must be 1)";
        return false;
    }
    std::error_code ignored;
    // A missing file, or one whose existence cannot be checked, plugs the device as written minus
    // the store key: "spc:model=x,store=p1.sim" becomes "spc:model=x", and the file appears at the
    // first save.
    if (!std::filesystem::exists(store, ignored)) {
        resolved = text.substr(0, colon);
        for (std::size_t i = 0; i < kept.size(); ++i)
            resolved += (i ? "," : ":") + kept[i];
        return true;
    }
    std::string state;
    if (!ReadStateLine(store, state, why))
        return false;
    fromFile = true;
    // The stored line comes first, kind prefix included, so the file decides between DFU and SPC
    // whatever the device text said.
    resolved = state;
    for (const auto& item : kept)
        if (!IsStateKey(item.substr(0, item.find('='))))
            resolved += "," + item;
    return true;
}

// The leading comma lets keys chain straight after "model=...".
std::string Key(const char* key, const std::string& value) { return std::string(",") + key + "=" + value; }

std::string ImageKeys(const PrinterImages& images)
{
    // Versions are always written, even empty; dates and the serial only when set, the staged keys
    // only when a boot loader is staged.
    std::string text = Key("boot", images.bootVersion) + Key("bsp", images.bspVersion) + Key("app", images.appVersion);
    if (!images.bootDate.empty()) text += Key("bootdate", images.bootDate);
    if (!images.bspDate.empty()) text += Key("bspdate", images.bspDate);
    if (!images.appDate.empty()) text += Key("appdate", images.appDate);
    if (!images.serial.empty()) text += Key("serial", images.serial);
    if (images.bootStaged) {
        text += Key("staged", images.stagedBootVersion);
        if (!images.stagedBootDate.empty()) text += Key("stageddate", images.stagedBootDate);
    }
    text += Key("userset", images.userSettingsErased ? "erased" : "kept");
    text += Key("serialflash", images.serialFlashErased ? "erased" : "kept");
    text += Key("key", images.upgradeKey ? "1" : "0");
    text += Key("detachto", images.loaderFace == LoaderFace::Dfu ? "dfu" : "spc");
    return text;
}

}  // namespace

bool ParseStoredDevices(const std::string& spec, std::vector<StoredDeviceSpec>& devices, std::string& error)
{
    devices.clear();
    // An empty spec goes to ParseSimDevices so its own error wording and result are returned, with
    // no devices.
    if (spec.empty()) {
        std::vector<SimDeviceSpec> none;
        return ParseSimDevices(spec, none, error);  // the parser's own words for an empty spec
    }
    const auto texts = Split(spec, ';');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string resolved, store, why;
        bool fromFile = false;
        std::vector<SimDeviceSpec> parsed;
        if (!ResolveDevice(texts[i], resolved, store, fromFile, why)) {
            error = "--sim device " + std::to_string(i + 1) + ": " + why;
            // Any failure empties the list, so a caller never sees half a spec.
            devices.clear();
            return false;
        }
        if (!ParseSimDevices(resolved, parsed, why)) {
            // The parser numbers the one device it saw; its place in the whole --sim text is the one to give.
            const std::string prefix = "--sim device 1: ";
            // The parser saw a single device and called it device 1; that prefix is replaced with
            // the device's real place.
            if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
            error = "--sim device " + std::to_string(i + 1) + ": " + (fromFile ? "stored in " + store + ": " : "") + why;
            devices.clear();
            return false;
        }
        // Every device one text expands to shares its store; the store check allows that only when
        // the text gives one printer.
        for (auto& d : parsed)
            devices.push_back({std::move(d), store});
    }
    return true;
}

std::string DfuStateSpec(const SimDfuConfig& config)
{
    return "dfu:model=" + config.model + ",mode=" + (config.face == PrinterFace::DfuRuntime ? "runtime" : "dfu") +
           ImageKeys(config);
}

std::string SpcStateSpec(const std::string& model, const PrinterImages& images, bool applicationRuns)
{
    // The state key is written as "0" when the application runs, otherwise "2".
    return "spc:model=" + model + ",state=" + (applicationRuns ? "0" : "2") + ImageKeys(images);
}

bool WriteStoredState(const std::string& file, const std::string& stateSpec)
{
    // The newline added here is the one ReadStateLine strips when the file is read back.
    return platform::ReplaceFileWhole(file, stateSpec + "\n");
}

}  // namespace sim
