// libFuzzer target over the automation script parser (every step, control and menu names,
// numbers, answers) and, one argument per line, over KESTRUN's command line.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<ScriptStep> steps;
    std::string error;
    if (ParseScript(text, steps, error)) {
        int last = 0;
        for (const auto& s : steps) {
            if (s.line <= last) __builtin_trap();  // steps keep the order of their lines
            last = s.line;
        }
    } else if (error.rfind("line ", 0) != 0) {
        __builtin_trap();  // a refusal names the line at fault
    }

    std::vector<std::string> args;
    std::istringstream lines(text);
    for (std::string a; std::getline(lines, a);) args.push_back(a);
    HostOptions options;
    std::string optionError;
    if (!ParseHostOptions(args, options, optionError) && optionError.empty()) __builtin_trap();
    return 0;
}
