// kestrun-fwgen BINDIR: writes the support files and sample images the workflows and the
// simulated printers use into BINDIR and BINDIR/firmware.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/fwgen/test_images.h"

namespace {
constexpr char kUsage[] =
    "usage: kestrun-fwgen BINDIR\n"
    "  Writes the support files and sample images the workflows and the simulated printers use\n"
    "  into BINDIR and BINDIR/firmware (generated test images, not a maker's firmware).\n";
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An option is never taken for a folder name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 64;
    }
    std::string error;
    if (!fwgen::WriteSupportFiles(argv[1], error)) {
        std::fprintf(stderr, "kestrun-fwgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
