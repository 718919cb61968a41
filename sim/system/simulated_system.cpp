/*
 * Connects the printer registry to the USB bus and to the UI's simulator hooks. Installing starts
 * the bus before the hooks are registered; AttachAtStart plugs a spec and waits until the bus has
 * delivered it; removal unregisters the hooks, forgets the registry and unplugs every other
 * simulated device, then drains and stops the bus.
 */
#include "sim/system/simulated_system.h"

#include "platform/ui/backend_hooks.h"
#include "platform/usb/usb_bus.h"
#include "sim/dfu/sim_attach.h"
#include "sim/replay/replay_session.h"
#include "sim/spc/sim_spc_attach.h"
#include "sim/system/printer_registry.h"

namespace sim {
namespace {

// Met, Differs and Invalid map to 0, 1 and 2, with `error` holding the message for the last two.
int ExpectPrinter(const std::string& expectation, std::string& error)
{
    switch (ExpectRegisteredPrinter(expectation, error)) {
    case PrinterExpectation::Met: return 0;
    case PrinterExpectation::Differs: return 1;
    case PrinterExpectation::Invalid: break;
    }
    return 2;
}

}  // namespace

void InstallSimulatedSystem()
{
    platform::usb::StartUsbBus();
    platform::ui::SimulatorHooks hooks;
    hooks.attach = PlugRegisteredPrinters;
    hooks.unplug = UnplugRegisteredPrinters;
    hooks.replug = ReplugRegisteredPrinters;
    hooks.settled = RegisteredPrintersSettled;
    hooks.expectPrinter = ExpectPrinter;
    platform::ui::RegisterSimulator(hooks);
}

bool AttachAtStart(const std::string& spec, std::string& error)
{
    if (!PlugRegisteredPrinters(spec, error)) return false;
    // Waiting here means every plug has reached the host before startup goes on.
    platform::usb::WaitForUsbBus();
    return true;
}

void RemoveSimulatedSystem()
{
    // Hooks go first so no script command reaches the registry while it is being emptied.
    platform::ui::RegisterSimulator({});
    ForgetRegisteredPrinters();
    // Printers plugged past the registry (by a test, say) leave too.
    UnplugAllPrinters();
    UnplugAllSpcPrinters();
    UnplugAllReplays();
    // Drains the unplugs before the bus stops, so none is left undelivered.
    platform::usb::WaitForUsbBus();
    platform::usb::StopUsbBus();
}

}  // namespace sim
