#pragma once
// upgrade FILE: the window's Full Upgrade (or Download Application Only) on the tool's one
// upgrade engine, for the one printer the command line chose, from whatever face it shows. The
// result is the workflow's own outcome, never read from its trace.
#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

namespace kdfu {

bool Upgrade(const Command& command, const Options& options, Report& report);

}  // namespace kdfu
