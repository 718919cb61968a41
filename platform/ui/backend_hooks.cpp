#include "platform/ui/backend_hooks.h"

#include <mutex>

#include "platform/win/device_change_work.h"

namespace platform::ui {
namespace {
std::mutex g_mutex;
SimulatorHooks g_hooks;

// The bus first: once every broadcast was delivered, each handler has raised its count.
bool SettledWithWindows()
{
    bool (*busSettled)() = nullptr;
    {
        std::lock_guard lock(g_mutex);
        busSettled = g_hooks.settled;
    }
    return (!busSettled || busSettled()) && platform::PendingDeviceChangeWork() == 0;
}
}  // namespace

void RegisterSimulator(const SimulatorHooks& hooks)
{
    std::lock_guard lock(g_mutex);
    auto (*wrapped)() = g_hooks.settled;
    g_hooks = hooks;
    // Hooks handed out earlier and registered again keep the bus hook they stood for.
    if (g_hooks.settled == SettledWithWindows) g_hooks.settled = wrapped;
}

SimulatorHooks RegisteredSimulator()
{
    std::lock_guard lock(g_mutex);
    SimulatorHooks hooks = g_hooks;
    if (hooks.settled) hooks.settled = SettledWithWindows;
    return hooks;
}

}  // namespace platform::ui
