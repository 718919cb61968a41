#pragma once
// support-bundle FILE: what a technician sends to support, in one tar archive: the newest session
// logs (KESTRUN's and kestrun-dfu's), the update history and the program's version.
#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

namespace kdfu {

// The newest logs that go into a bundle.
constexpr std::size_t kBundleLogs = 10;

bool SupportBundle(const Command& command, const Options& options, Report& report);

}  // namespace kdfu
