#include "platform/ui/backend_hooks.h"

#include <atomic>

namespace platform::ui {
namespace {
std::atomic<SimulatorAttachFn> g_attach{nullptr};
}

void RegisterSimulatorAttach(SimulatorAttachFn attach) { g_attach = attach; }
SimulatorAttachFn RegisteredSimulatorAttach() { return g_attach; }

}  // namespace platform::ui
