#pragma once
// Command-line words of kestrun-fw: positional arguments, --name value options, flags, numbers.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kfw {

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // "--vid" -> "0x1234"
    std::set<std::string> flags;                // "--sha-block"
};

// Splits `args` by the options a command knows; nothing for an unknown option, an option without
// its value, or a repeated option.
std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                                    const std::set<std::string>& flagOptions);

// A whole decimal or 0x-hex number no greater than `max`.
std::optional<std::uint32_t> ParseNumber(const std::string& text, std::uint32_t max);

}  // namespace kfw
