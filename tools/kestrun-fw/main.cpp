// kestrun-fw: the firmware-file operations of the panel, for firmware engineers at a shell.
#include <iostream>
#include <string>
#include <vector>

#include "tools/kestrun-fw/commands.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kfw::RunCommand(args, std::cout, std::cerr);
}
