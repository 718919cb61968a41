#pragma once
// The kestrun-fw commands, each over the product's own firmware-file functions. Results go to
// `out`, trace lines and errors to `err`; the return value is the exit status.
#include <iosfwd>
#include <string>
#include <vector>

namespace kfw {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;     // also: no suffix (check-suffix), Invalid (classify)
constexpr int EXIT_MISMATCH = 2;   // check-suffix: a checked byte differs
constexpr int EXIT_NO_FILE = 3;    // an input file cannot be read (missing, a folder, no permission)
constexpr int EXIT_USAGE = 64;

extern const char* const kUsage;

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kfw
