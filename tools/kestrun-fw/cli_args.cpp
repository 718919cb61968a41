/*
 * Splits command-line words into positional arguments, valued options and flags, and reads whole
 * decimal or 0x-hex numbers under a ceiling. Both return nothing on any fault rather than a
 * partial result.
 */
#include "tools/kestrun-fw/cli_args.h"

namespace kfw {

std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                                    const std::set<std::string>& flagOptions)
{
    ParsedArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is positional, but any other word starting with '-' must be a known option,
        // so a positional "-5" makes the whole parse fail.
        if (a.size() > 1 && a[0] == '-') {
            if (valueOptions.count(a)) {
                // The following word is taken as the value verbatim, even if it starts with '-':
                // "--vid --pid" gives --vid the value "--pid".
                if (i + 1 >= args.size() || parsed.values.count(a)) return std::nullopt;
                parsed.values[a] = args[++i];
            } else if (flagOptions.count(a)) {
                if (!parsed.flags.insert(a).second) return std::nullopt;
            } else {
                return std::nullopt;
            }
        } else {
            parsed.positional.push_back(a);
        }
    }
    return parsed;
}

std::optional<std::uint32_t> ParseNumber(const std::string& text, std::uint32_t max)
{
    std::uint64_t value = 0;
    std::size_t i = 0;
    unsigned base = 10;
    // "0x" alone is not longer than 2, so it stays decimal and fails at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * base + digit;
        // Checking after every digit keeps the value far below the 64-bit limit; with max 0xFFFF,
        // "0x10000" fails at its fifth digit.
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace kfw
