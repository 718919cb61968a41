#include "sim/dfu/sim_option.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

#include "sim/dfu/printer_models.h"

namespace sim {
namespace {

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

bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0' && value <= maximum;
}

bool ValidVersion(const std::string& text)
{
    for (char c : text)
        if (c == ',' || c == ';' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// One setter per key; a key not in the table is an error.
using Setter = std::function<bool(SimDfuConfig&, const std::string&, std::string&)>;

template <typename T>
Setter Number(T SimDfuConfig::*field, unsigned long maximum)
{
    return [field, maximum](SimDfuConfig& c, const std::string& v, std::string& why) {
        unsigned long n = 0;
        if (!ParseNumber(v, maximum, n)) {
            why = "a number from 0 to " + std::to_string(maximum);
            return false;
        }
        c.*field = static_cast<T>(n);
        return true;
    };
}

Setter Text(std::string SimDfuConfig::*field)
{
    return [field](SimDfuConfig& c, const std::string& v, std::string& why) {
        if (!ValidVersion(v)) {
            why = "printable text";
            return false;
        }
        c.*field = v;
        return true;
    };
}

const std::map<std::string, Setter>& Setters()
{
    static const std::map<std::string, Setter> setters = {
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
        {"boot", Text(&SimDfuConfig::bootVersion)},
        {"bsp", Text(&SimDfuConfig::bspVersion)},
        {"app", Text(&SimDfuConfig::appVersion)},
        {"stall", [](SimDfuConfig& c, const std::string& v, std::string& why) {
             // REQUEST[:COUNT]
             const auto colon = v.find(':');
             unsigned long n = 1;
             if (!DfuRequestFromName(v.substr(0, colon).c_str(), c.stallRequest) ||
                 (colon != std::string::npos && !ParseNumber(v.substr(colon + 1), 1000000, n))) {
                 why = "REQUEST[:COUNT] with REQUEST one of detach, dnload, upload, getstatus, clrstatus, getstate, abort";
                 return false;
             }
             c.stallCount = static_cast<std::uint32_t>(n);
             return true;
         }},
        {"vanish", [](SimDfuConfig& c, const std::string& v, std::string& why) {
             unsigned long n = 0;
             if (!ParseNumber(v, 65535, n)) {
                 why = "a block number from 0 to 65535";
                 return false;
             }
             c.vanishBlock = static_cast<long>(n);
             return true;
         }},
        {"pid", [](SimDfuConfig& c, const std::string& v, std::string& why) {
             unsigned long n = 0;
             if (!ParseNumber(v, 0xFFFF, n)) {
                 why = "a number from 0 to 65535";
                 return false;
             }
             (c.face == PrinterFace::DfuMode ? c.dfuProductId : c.runtimeProductId) = static_cast<std::uint16_t>(n);
             return true;
         }},
    };
    return setters;
}

bool ParseDevice(const std::string& text, std::vector<SimDfuConfig>& configs, std::string& error)
{
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    if (kind != "dfu") {
        error = "unknown device kind \"" + kind + "\" (expected \"dfu\")";
        return false;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    if (colon != std::string::npos) {
        for (const auto& item : Split(text.substr(colon + 1), ',')) {
            const auto eq = item.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "expected KEY=VALUE, got \"" + item + "\"";
                return false;
            }
            pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
    }
    // The model and the mode come first whatever their place: the other keys change their values.
    std::string model = "pelling";
    std::string mode = "dfu";
    unsigned long count = 1;
    for (const auto& [key, value] : pairs) {
        if (key == "model")
            model = value;
        else if (key == "mode")
            mode = value;
        else if (key == "count" && !ParseNumber(value, 8, count)) {
            error = "count: expected a number from 0 to 8, got \"" + value + "\"";
            return false;
        }
    }
    SimDfuConfig config;
    if (!MakeModelConfig(model, config)) {
        error = "model: unknown printer model \"" + model + "\" (known:";
        for (const auto& m : PrinterModels())
            error += std::string(" ") + m.key;
        error += ")";
        return false;
    }
    if (mode == "dfu") {
        config.face = PrinterFace::DfuMode;
    } else if (mode == "boot") {
        config.face = PrinterFace::DfuMode;
        config.bspVersion.clear();
    } else if (mode == "runtime") {
        config.face = PrinterFace::DfuRuntime;
    } else {
        error = "mode: expected dfu, boot or runtime, got \"" + mode + "\"";
        return false;
    }
    for (const auto& [key, value] : pairs) {
        if (key == "model" || key == "mode" || key == "count")
            continue;
        const auto setter = Setters().find(key);
        if (setter == Setters().end()) {
            error = "unknown key \"" + key + "\"";
            return false;
        }
        std::string why;
        if (!setter->second(config, value, why)) {
            error = key + ": expected " + why + ", got \"" + value + "\"";
            return false;
        }
    }
    if (mode == "boot" && !config.bspVersion.empty()) {
        error = "bsp: a printer in mode boot has no BSP";
        return false;
    }
    configs.insert(configs.end(), count, config);
    return true;
}

}  // namespace

bool ParseSimSpec(const std::string& spec, std::vector<SimDfuConfig>& configs, std::string& error)
{
    configs.clear();
    if (spec.empty()) {
        error = "empty --sim spec";
        return false;
    }
    const auto devices = Split(spec, ';');
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::string why;
        if (!ParseDevice(devices[i], configs, why)) {
            error = "--sim device " + std::to_string(i + 1) + ": " + why;
            configs.clear();
            return false;
        }
    }
    return true;
}

}  // namespace sim
