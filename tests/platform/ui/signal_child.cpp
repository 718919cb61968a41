// A program that takes SIGTERM the way KESTRUN does and never gets to run its loop: the first
// signal only asks for the shutdown; the second must end it at once with 128 + 15.
#include <signal.h>

#include <cstdio>

#include "platform/ui/app.h"

int main(int argc, char** argv)
{
    platform::ui::GuiSession session(argc, argv, true);
    platform::ui::QuitOnTerminationSignals();
    ::raise(SIGTERM);
    std::puts("first signal taken, shutdown asked for");
    std::fflush(stdout);
    ::raise(SIGTERM);
    std::puts("survived the second signal");
    return 0;
}
