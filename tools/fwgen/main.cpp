// kestrun-fwgen BINDIR: writes the support files and sample images the workflows and the
// simulated printers use into BINDIR and BINDIR/firmware.
#include <cstdio>
#include <string>

#include "tools/fwgen/test_images.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrun-fwgen BINDIR\n");
        return 64;
    }
    std::string error;
    if (!fwgen::WriteSupportFiles(argv[1], error)) {
        std::fprintf(stderr, "kestrun-fwgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
