#include "platform/ui/backend_hooks.h"

#include <mutex>

namespace platform::ui {
namespace {
std::mutex g_mutex;
SimulatorHooks g_hooks;
}  // namespace

void RegisterSimulator(const SimulatorHooks& hooks)
{
    std::lock_guard lock(g_mutex);
    g_hooks = hooks;
}

SimulatorHooks RegisteredSimulator()
{
    std::lock_guard lock(g_mutex);
    return g_hooks;
}

}  // namespace platform::ui
