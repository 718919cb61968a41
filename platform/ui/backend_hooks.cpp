#include "platform/ui/backend_hooks.h"

#include <atomic>
#include <mutex>

namespace platform::ui {
namespace {
std::mutex g_mutex;
SimulatorHooks g_hooks;
std::atomic<int> g_pendingWork{0};

// The bus first: once every broadcast was delivered, each handler has raised its count.
bool SettledWithWindows()
{
    bool (*busSettled)() = nullptr;
    {
        std::lock_guard lock(g_mutex);
        busSettled = g_hooks.settled;
    }
    return (!busSettled || busSettled()) && g_pendingWork.load() == 0;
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

void BeginDeviceChangeWork() { ++g_pendingWork; }

void EndDeviceChangeWork() { --g_pendingWork; }

int PendingDeviceChangeWork() { return g_pendingWork.load(); }

}  // namespace platform::ui
