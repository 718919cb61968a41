/*
 * Turns a --sim spec into the list of simulated devices to attach. The spec is split on ';' into
 * devices, and each device on its first ':' into a kind (dfu, spc or replay) and comma-separated
 * KEY=VALUE pairs. For dfu and spc, the model, count and (for dfu) mode are read first to build
 * defaults from the printer model. The remaining keys are then applied in order through a per-kind
 * table of setters, built once. Any error names the device by its position and the offending key,
 * and leaves the output lists empty; ParseSimSpec narrows the result to DFU printers and replays
 * for callers that cannot take SPC devices.
 */
#include "sim/dfu/sim_option.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "sim/dfu/printer_models.h"

namespace sim {
namespace {

// The longest USB string the host reads in full.
constexpr std::size_t kMaxSerialLength = 50;

// Keeps empty pieces, so "a;;b" gives three parts, a trailing separator gives a trailing empty
// part, and empty text gives one empty part; callers rely on this to report empty items instead of
// skipping them.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Base 0 lets strtoul read "0x10" as 16 and "010" as octal 8. A leading sign is refused first
// because strtoul would accept "-1" and wrap it to a huge value. errno catches out-of-range input,
// and *end == '\0' rejects trailing junk such as "12k".
bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0' && value <= maximum;
}

// Refuses ',' and ';', which separate keys and devices in the spec, and control characters below
// 0x20; empty text passes.
bool ValidVersion(const std::string& text)
{
    for (char c : text)
        if (c == ',' || c == ';' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Checks only the shape NNNN-NN-NN with a month of 1 to 12 and a day of 1 to 31; the day is not
// checked against the month, and any four-digit year passes.
bool ValidDate(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// One setter per key and kind; a key not in the kind's table is an error.
template <typename Config>
using Setter = std::function<bool(Config&, const std::string&, std::string&)>;

// The parsed value is cast to the field's type, so `maximum` must fit in T or the cast would drop
// high bits; e.g. "attrs" caps at 0xFF for a byte field.
template <typename Config, typename T>
Setter<Config> Number(T Config::*field, unsigned long maximum)
{
    return [field, maximum](Config& c, const std::string& v, std::string& why) {
        unsigned long n = 0;
        if (!ParseNumber(v, maximum, n)) {
            why = "a number from 0 to " + std::to_string(maximum);
            return false;
        }
        c.*field = static_cast<T>(n);
        return true;
    };
}

// Same as the plain overload, but assigning to an optional field, which leaves it engaged with the
// value.
template <typename Config, typename T>
Setter<Config> Number(std::optional<T> Config::*field, unsigned long maximum)
{
    return [field, maximum](Config& c, const std::string& v, std::string& why) {
        unsigned long n = 0;
        if (!ParseNumber(v, maximum, n)) {
            why = "a number from 0 to " + std::to_string(maximum);
            return false;
        }
        c.*field = static_cast<T>(n);
        return true;
    };
}

// A fault key's VALUE:always re-arms the fault whenever it has fired; without it the fault fires
// once in the printer's life, so a scenario can show the printer recovering after a replug.
template <typename Config>
Setter<Config> Always(Setter<Config> inner, bool Config::*always)
{
    return [inner, always](Config& c, const std::string& v, std::string& why) {
        static const std::string suffix = ":always";
        // The suffix counts only if something precedes it: "dnload:2:always" passes "dnload:2" to
        // the inner setter and sets the flag, while ":always" alone goes to the inner setter
        // whole. Without the suffix the flag is cleared, so a later key of the same name without
        // it turns the re-arming off.
        const bool every = v.size() > suffix.size() && v.compare(v.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!inner(c, every ? v.substr(0, v.size() - suffix.size()) : v, why)) return false;
        c.*always = every;
        return true;
    };
}

// The whole value becomes the field after the same character check as versions.
template <typename Config>
Setter<Config> Text(std::string Config::*field)
{
    return [field](Config& c, const std::string& v, std::string& why) {
        if (!ValidVersion(v)) {
            why = "printable text";
            return false;
        }
        c.*field = v;
        return true;
    };
}

// A block index, counted from 0 (-1 in the field: never).
template <typename Config>
Setter<Config> Block(long Config::*field)
{
    // Capped at 65535; parsing never writes -1, so "never" is only ever the config's default.
    return [field](Config& c, const std::string& v, std::string& why) {
        unsigned long n = 0;
        if (!ParseNumber(v, 65535, n)) {
            why = "a block number from 0 to 65535";
            return false;
        }
        c.*field = static_cast<long>(n);
        return true;
    };
}

// The keys of the printer's images, the same for both kinds; 'images' reaches them in a kind.
template <typename Config>
void AddImageSetters(std::map<std::string, Setter<Config>>& setters, PrinterImages& (*images)(Config&))
{
    // `images` maps either config kind to its PrinterImages, so these factories build setters that
    // write the same fields whichever kind holds them.
    const auto text = [images](std::string PrinterImages::*field) {
        return Setter<Config>([images, field](Config& c, const std::string& v, std::string& why) {
            if (!ValidVersion(v)) {
                why = "printable text";
                return false;
            }
            images(c).*field = v;
            return true;
        });
    };
    const auto date = [images](std::string PrinterImages::*field) {
        return Setter<Config>([images, field](Config& c, const std::string& v, std::string& why) {
            if (!ValidDate(v)) {
                why = "a date YYYY-MM-DD";
                return false;
            }
            images(c).*field = v;
            return true;
        });
    };
    setters["boot"] = text(&PrinterImages::bootVersion);
    setters["bsp"] = text(&PrinterImages::bspVersion);
    setters["app"] = text(&PrinterImages::appVersion);
    setters["bootdate"] = date(&PrinterImages::bootDate);
    setters["bspdate"] = date(&PrinterImages::bspDate);
    setters["appdate"] = date(&PrinterImages::appDate);
    // A serial must have 1 to kMaxSerialLength characters; unlike the other text keys, empty is
    // refused.
    setters["serial"] = [images](Config& c, const std::string& v, std::string& why) {
        if (v.empty() || v.size() > kMaxSerialLength || !ValidVersion(v)) {
            why = "1 to 50 printable characters";
            return false;
        }
        images(c).serial = v;
        return true;
    };
    // What a printer keeps across a power cycle besides its versions, so a stored printer
    // (store=FILE) comes back as it left.
    setters["staged"] = [images](Config& c, const std::string& v, std::string& why) {
        if (!ValidVersion(v)) {
            why = "printable text (empty: no boot loader waits)";
            return false;
        }
        // An empty value means no staged boot loader, so the flag and the version are set together
        // and cannot disagree.
        images(c).bootStaged = !v.empty();
        images(c).stagedBootVersion = v;
        return true;
    };
    setters["stageddate"] = date(&PrinterImages::stagedBootDate);
    // Only the words "erased" and "kept" are accepted; anything else, including "1" or "0", is an
    // error.
    const auto erased = [images](bool PrinterImages::*field) {
        return Setter<Config>([images, field](Config& c, const std::string& v, std::string& why) {
            if (v != "erased" && v != "kept") {
                why = "erased or kept";
                return false;
            }
            images(c).*field = v == "erased";
            return true;
        });
    };
    setters["userset"] = erased(&PrinterImages::userSettingsErased);
    setters["serialflash"] = erased(&PrinterImages::serialFlashErased);
    setters["key"] = [images](Config& c, const std::string& v, std::string& why) {
        if (v != "0" && v != "1") {
            why = "0 (no upgrade key) or 1 (upgrade key fitted)";
            return false;
        }
        images(c).upgradeKey = v == "1";
        return true;
    };
    setters["detachto"] = [images](Config& c, const std::string& v, std::string& why) {
        if (v != "dfu" && v != "spc") {
            why = "dfu or spc";
            return false;
        }
        images(c).loaderFace = v == "dfu" ? LoaderFace::Dfu : LoaderFace::Spc;
        return true;
    };
}

// The DFU config itself is usable as its image set, while the SPC spec keeps its images in a
// member.
PrinterImages& DfuImages(SimDfuConfig& c) { return c; }
PrinterImages& SpcImages(SimSpcSpec& c) { return c.images; }

const std::map<std::string, Setter<SimDfuConfig>>& DfuSetters()
{
    // Built once on first use by the lambda; every later call shares the same table.
    static const std::map<std::string, Setter<SimDfuConfig>> setters = [] {
    std::map<std::string, Setter<SimDfuConfig>> setters = {
        {"vid", Number(&SimDfuConfig::vendorId, 0xFFFF)},
        {"bcd", Number(&SimDfuConfig::bcdDevice, 0xFFFF)},
        {"transfer", Number(&SimDfuConfig::transferSize, 0xFFFF)},
        {"attrs", Number(&SimDfuConfig::attributes, 0xFF)},
        {"detach", Number(&SimDfuConfig::detachTimeout, 0xFFFF)},
        {"ep0", Number(&SimDfuConfig::maxPacketSize0, 0xFF)},
        {"poll", Number(&SimDfuConfig::pollTimeout, 0xFFFFFF)},
        {"manifest", Number(&SimDfuConfig::manifestTimeout, 0xFFFFFF)},
        {"busy", Number(&SimDfuConfig::busyPolls, 1000000)},
        {"flash", Number(&SimDfuConfig::flashSize, 64u << 20)},
        {"extra", Number(&SimDfuConfig::extraConfigBytes, 60000)},
        {"func", Number(&SimDfuConfig::functionalDescriptor, 1)},
        {"iface", Text(&SimDfuConfig::interfaceString)},
        {"stall", Always<SimDfuConfig>([](SimDfuConfig& c, const std::string& v, std::string& why) {
             // REQUEST[:COUNT]; "manifest" names the GETSTATUS of a manifestation alone
             const auto colon = v.find(':');
             // A missing ":COUNT" means one stall, so "stall=dnload" stalls the next DNLOAD once.
             unsigned long n = 1;
             const std::string name = v.substr(0, colon);
             DfuRequestCode request = DFU_DETACH;
             // "manifest" is not a request name, so it skips the lookup and sets only
             // manifestStalls; stallRequest and stallCount stay as they were.
             if ((name != "manifest" && !DfuRequestFromShortName(name.c_str(), request)) ||
                 (colon != std::string::npos && !ParseNumber(v.substr(colon + 1), 1000000, n))) {
                 why = "REQUEST[:COUNT][:always] with REQUEST one of detach, dnload, upload, getstatus, clrstatus, getstate, abort,"
                       " manifest";
                 return false;
             }
             if (name == "manifest") {
                 c.manifestStalls = static_cast<std::uint32_t>(n);
             } else {
                 c.stallRequest = request;
                 c.stallCount = static_cast<std::uint32_t>(n);
             }
             return true;
         }, &SimDfuConfig::stallAlways)},
        {"vanish", Always<SimDfuConfig>(Block(&SimDfuConfig::vanishBlock), &SimDfuConfig::vanishAlways)},
        {"pid", [](SimDfuConfig& c, const std::string& v, std::string& why) {
             // The face was already set from the mode before any key is applied, so "pid" writes
             // the product id of that face: with mode=runtime it sets runtimeProductId, otherwise
             // dfuProductId.
             unsigned long n = 0;
             if (!ParseNumber(v, 0xFFFF, n)) {
                 why = "a number from 0 to 65535";
                 return false;
             }
             (c.face == PrinterFace::DfuMode ? c.dfuProductId : c.runtimeProductId) = static_cast<std::uint16_t>(n);
             return true;
         }},
    };
    // Adds the image keys (boot, app, serial, ...) on top of the device keys.
    AddImageSetters(setters, DfuImages);
    return setters;
    }();
    return setters;
}

const std::map<std::string, Setter<SimSpcSpec>>& SpcSetters()
{
    static const std::map<std::string, Setter<SimSpcSpec>> setters = [] {
    std::map<std::string, Setter<SimSpcSpec>> setters = {
        {"vid", Number(&SimSpcSpec::vendorId, 0xFFFF)},
        {"pid", Number(&SimSpcSpec::productId, 0xFFFF)},
        {"bcd", Number(&SimSpcSpec::bcdDevice, 0xFFFF)},
        {"block", Number(&SimSpcSpec::blockSize, 0xFFFF)},
        {"restart", Number(&SimSpcSpec::detachRestartMs, 0xFFFFFF)},
        {"delay", Number(&SimSpcSpec::blockDelayMs, 0xFFFFFF)},
        {"error", Always<SimSpcSpec>(Block(&SimSpcSpec::errorAtBlock), &SimSpcSpec::errorAlways)},
        {"vanish", Always<SimSpcSpec>([](SimSpcSpec& c, const std::string& v, std::string& why) {
             // "detach", or the download block at which the printer drops off
             if (v == "detach") {
                 c.vanishAtDetach = true;
                 return true;
             }
             // On failure the block setter's own message is replaced so it names both accepted
             // forms.
             if (Block(&SimSpcSpec::vanishAtBlock)(c, v, why)) return true;
             why = "detach, or a block number from 0 to 65535";
             return false;
         }, &SimSpcSpec::vanishAlways)},
        {"reject", Always<SimSpcSpec>(Number(&SimSpcSpec::rejectCommand, 0xFF), &SimSpcSpec::rejectAlways)},
        {"stuck", Number(&SimSpcSpec::stuckAfterDetach, 1)},
        {"printerclass", Number(&SimSpcSpec::printerClass, 1)},
        {"state", [](SimSpcSpec& c, const std::string& v, std::string& why) {
             // A printer powers up in run time or, after an interrupted upgrade, in upgrade idle.
             unsigned long n = 0;
             // The limit of 2 lets ParseNumber take 0 to 2, and 1 is then refused, leaving only
             // run time (0) and upgrade idle (2).
             if (!ParseNumber(v, 2, n) || n == 1) {
                 why = "0 (run time) or 2 (upgrade idle)";
                 return false;
             }
             c.state = static_cast<std::uint16_t>(n);
             return true;
         }},
    };
    AddImageSetters(setters, SpcImages);
    return setters;
    }();
    return setters;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sets every key but those the kind has already taken.
template <typename Config>
bool ApplyKeys(const Pairs& pairs, const std::map<std::string, Setter<Config>>& setters,
               const std::vector<std::string>& taken, Config& config, std::string& error)
{
    // Pairs are applied in order, so a repeated key ends with its last value. The first failure
    // stops the loop, leaving the config partly set; callers then drop it.
    for (const auto& [key, value] : pairs) {
        if (std::find(taken.begin(), taken.end(), key) != taken.end())
            continue;
        const auto setter = setters.find(key);
        if (setter == setters.end()) {
            error = "unknown key \"" + key + "\"";
            return false;
        }
        std::string why;
        if (!setter->second(config, value, why)) {
            error = key + ": expected " + why + ", got \"" + value + "\"";
            return false;
        }
    }
    return true;
}

// The keys every kind reads before the others: the model, and how many printers to attach.
bool ModelAndCount(const Pairs& pairs, std::string& model, unsigned long& count, std::string& error)
{
    // Without keys a device is one printer of the "pelling" model. The last model or count given
    // wins, and count may be 0, which adds no printers.
    model = "pelling";
    count = 1;
    for (const auto& [key, value] : pairs) {
        if (key == "model")
            model = value;
        else if (key == "count" && !ParseNumber(value, 8, count)) {
            error = "count: expected a number from 0 to 8, got \"" + value + "\"";
            return false;
        }
    }
    if (!FindPrinterModel(model)) {
        // The error lists every known model key so the user can pick one.
        error = "model: unknown printer model \"" + model + "\" (known:";
        for (const auto& m : PrinterModels())
            error += std::string(" ") + m.key;
        error += ")";
        return false;
    }
    return true;
}

// `count` printers of one device; each has a serial number of its own: with `serial=S` the first
// shows S and the others S-2, S-3, ...
template <typename Config>
void AddPrinters(std::vector<SimDeviceSpec>& devices, unsigned long count, Config config,
                 PrinterImages& (*images)(Config&))
{
    // The config is a copy, so renaming its serial here does not touch the caller's. With serial=S
    // and count 3 the printers show S, S-2 and S-3; with no serial all share the model's value.
    const std::string serial = images(config).serial;
    for (unsigned long i = 0; i < count; ++i) {
        if (!serial.empty() && i > 0) images(config).serial = serial + "-" + std::to_string(i + 1);
        devices.push_back(config);
    }
}

bool ParseDfu(const Pairs& pairs, std::vector<SimDeviceSpec>& devices, std::string& error)
{
    // The model and the mode come first whatever their place: the other keys change their values.
    std::string model;
    unsigned long count = 1;
    if (!ModelAndCount(pairs, model, count, error))
        return false;
    // The mode is taken from the last "mode" key before the model config is built, since it
    // decides the face and whether the BSP version survives.
    std::string mode = "dfu";
    for (const auto& [key, value] : pairs)
        if (key == "mode")
            mode = value;
    SimDfuConfig config;
    MakeModelConfig(model, config);
    if (mode == "dfu") {
        config.face = PrinterFace::DfuMode;
    } else if (mode == "boot") {
        config.face = PrinterFace::DfuMode;
        // A boot-mode printer has only its boot loader, so the model's BSP version is dropped.
        config.bspVersion.clear();
    } else if (mode == "runtime") {
        config.face = PrinterFace::DfuRuntime;
    } else {
        error = "mode: expected dfu, boot or runtime, got \"" + mode + "\"";
        return false;
    }
    if (!ApplyKeys(pairs, DfuSetters(), {"model", "mode", "count"}, config, error))
        return false;
    // Checked after the keys because a "bsp" key could have put a version back; "bsp=" with empty
    // text still passes.
    if (mode == "boot" && !config.bspVersion.empty()) {
        error = "bsp: a printer in mode boot has no BSP";
        return false;
    }
    AddPrinters(devices, count, config, DfuImages);
    return true;
}

bool ParseSpc(const Pairs& pairs, std::vector<SimDeviceSpec>& devices, std::string& error)
{
    SimSpcSpec spec;
    unsigned long count = 1;
    // The model name goes straight into the spec, which keeps it alongside the images.
    if (!ModelAndCount(pairs, spec.model, count, error))
        return false;
    SimDfuConfig model;
    MakeModelConfig(spec.model, model);
    // The model's DFU config supplies the image defaults (versions, dates, serial) that the SPC
    // keys then change.
    spec.images = model;
    if (!ApplyKeys(pairs, SpcSetters(), {"model", "count"}, spec, error))
        return false;
    // Checked after the keys so that "boot=" or "app=" with empty text is refused here rather than
    // by the setters.
    if (spec.images.bootVersion.empty()) {
        error = "boot: a printer always has a boot loader";
        return false;
    }
    if (spec.images.appVersion.empty()) {
        error = "app: the SPC face is the application's";
        return false;
    }
    AddPrinters(devices, count, spec, SpcImages);
    return true;
}

// "replay:FILE[,timing=0|1]": the file name is taken whole up to the timing key, commas and all.
bool ParseReplay(const std::string& rest, std::vector<SimDeviceSpec>& devices, std::string& error)
{
    SimReplaySpec spec;
    spec.file = rest;
    // rfind takes the last ",timing=", so "a,b.rec,timing=1" gives the file "a,b.rec" with timing
    // on. Without the key, timing keeps the spec's default.
    const auto key = rest.rfind(",timing=");
    if (key != std::string::npos) {
        // 8 is the length of ",timing=", so the value is everything after it and must be exactly
        // "0" or "1".
        const std::string value = rest.substr(key + 8);
        if (value != "0" && value != "1") {
            error = "timing: expected 0 or 1, got \"" + value + "\"";
            return false;
        }
        spec.timing = value == "1";
        spec.file = rest.substr(0, key);
    }
    // Both "replay" and "replay:" reach here with an empty file name.
    if (spec.file.empty()) {
        error = "replay needs a recording file (replay:FILE)";
        return false;
    }
    devices.push_back(spec);
    return true;
}

bool ParseDevice(const std::string& text, bool spcKnown, std::vector<SimDeviceSpec>& devices, std::string& error)
{
    // Without a colon the whole text is the kind, so "dfu" alone is a default printer with no
    // pairs.
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    if (kind == "replay")
        return ParseReplay(colon == std::string::npos ? std::string() : text.substr(colon + 1), devices, error);
    // When the caller cannot take SPC devices, "spc" gets its own message instead of being called
    // unknown.
    if (kind != "dfu" && (kind != "spc" || !spcKnown)) {
        if (kind == "spc")
            error = "device kind \"spc\" is not supported here (expected \"dfu\")";
        else
            error = "unknown device kind \"" + kind + (spcKnown ? "\" (expected \"dfu\" or \"spc\")" : "\" (expected \"dfu\")");
        return false;
    }
    Pairs pairs;
    if (colon != std::string::npos) {
        // "dfu:" with nothing after the colon splits into one empty item and fails the KEY=VALUE
        // check below.
        for (const auto& item : Split(text.substr(colon + 1), ',')) {
            const auto eq = item.find('=');
            // An item with no '=' or an empty key is an error; an empty value, as in "iface=", is
            // passed on to the key's setter.
            if (eq == std::string::npos || eq == 0) {
                error = "expected KEY=VALUE, got \"" + item + "\"";
                return false;
            }
            pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
    }
    return kind == "dfu" ? ParseDfu(pairs, devices, error) : ParseSpc(pairs, devices, error);
}

bool Parse(const std::string& spec, bool spcKnown, std::vector<SimDeviceSpec>& devices, std::string& error)
{
    // The list is emptied first and again on any failure, so a caller never sees devices from a
    // spec that failed.
    devices.clear();
    if (spec.empty()) {
        error = "empty --sim spec";
        return false;
    }
    const auto texts = Split(spec, ';');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string why;
        if (!ParseDevice(texts[i], spcKnown, devices, why)) {
            // Devices are numbered from 1 in the message; ";;" yields an empty device whose kind
            // is reported as unknown.
            error = "--sim device " + std::to_string(i + 1) + ": " + why;
            devices.clear();
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseSimDevices(const std::string& spec, std::vector<SimDeviceSpec>& devices, std::string& error)
{
    // Takes every device kind: DFU printers, SPC printers and replays.
    return Parse(spec, true, devices, error);
}

bool ParseSimSpec(const std::string& spec, std::vector<SimDfuConfig>& configs, std::vector<SimReplaySpec>& replays,
                  std::string& error)
{
    configs.clear();
    replays.clear();
    std::vector<SimDeviceSpec> devices;
    // SPC devices are refused here, so every entry that is not a replay holds a SimDfuConfig and
    // std::get cannot fail.
    if (!Parse(spec, false, devices, error))
        return false;
    // Configs and replays each keep the order they had in the spec.
    for (const auto& d : devices)
        if (const auto* replay = std::get_if<SimReplaySpec>(&d))
            replays.push_back(*replay);
        else
            configs.push_back(std::get<SimDfuConfig>(d));
    return true;
}

bool ParseSimSpec(const std::string& spec, std::vector<SimDfuConfig>& configs, std::string& error)
{
    std::vector<SimReplaySpec> replays;
    if (!ParseSimSpec(spec, configs, replays, error))
        return false;
    // For callers that can attach only DFU printers, any replay fails the whole spec and the
    // configs are cleared as well.
    if (!replays.empty()) {
        configs.clear();
        error = "--sim: a recording cannot be replayed here";
        return false;
    }
    return true;
}

}  // namespace sim
