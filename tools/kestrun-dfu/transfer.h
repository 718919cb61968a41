#pragma once
// The commands that move firmware, on the panel's own engines: download (one file to one device
// or to every chosen one at once), upload (one device's firmware into a file), and the update
// history every download leaves.
#include <string>

#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

namespace kdfu {

class CliPanel;

bool Download(const Command& command, const Options& options, Report& report);
bool Upload(const Command& command, const Options& options, Report& report);
bool History(const Command& command, const Options& options, Report& report);

// Why an output file cannot be written there, or empty when it may: told before the work that
// fills it. Whether the folder lets us write shows only when the file is written.
std::string Unwritable(const std::string& file);
// Why the firmware file cannot be read, or empty when it can (nothing of it is read here).
std::string Unreadable(const std::string& file);
// The device choice of the command line as words, " (--serial S --vid 0x3e2a)", or empty.
std::string Describe(const Options& options);
// The engine's trace lines and boxes for the session log, once its run has ended. The tool's panel
// keeps a box's text, not its kind: a question in it was answered as --yes says.
void LogEngineRun(CliPanel& panel, bool yes);

// The text with A-Z as a-z: device paths compare without case.
std::string Lower(std::string s);

}  // namespace kdfu
