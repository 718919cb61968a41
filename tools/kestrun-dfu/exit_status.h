#pragma once
// The tool's exit statuses, one meaning each, so that a script (the fleet module) tells what
// happened without reading the messages.
namespace kdfu {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // a device or printer failed, or (download, upload) none matched
constexpr int kExitUsage = 2;      // a wrong command line, or a choice that matches several
constexpr int kExitFile = 3;       // the firmware file cannot be read, or an output cannot be written
constexpr int kExitNoPrinter = 4;  // upgrade, versions: no printer present, or none matches the choice
constexpr int kExitRefused = 5;    // upgrade: turned away before the printer was changed (the file, the
                                   // printer, a question answered no)

}  // namespace kdfu
