#include "sim/system/simulated_system.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/ui/backend_hooks.h"
#include "platform/usb/usb_bus.h"
#include "sim/dfu/sim_attach.h"
#include "sim/dfu/sim_option.h"

namespace sim {
namespace {

// Printers in the order they were first plugged in, so scripts can name them by number even
// after one was pulled out.
std::mutex g_mutex;
std::vector<std::shared_ptr<SimDfuPrinter>> g_plugged;

bool Attach(const std::string& spec, std::string& error)
{
    std::vector<SimDfuConfig> configs;
    if (!ParseSimSpec(spec, configs, error)) return false;
    for (const auto& c : configs) {
        auto printer = PlugPrinter(c);
        std::lock_guard lock(g_mutex);
        g_plugged.push_back(std::move(printer));
    }
    return true;
}

bool Select(const std::string& which, std::vector<std::shared_ptr<SimDfuPrinter>>& chosen, std::string& error)
{
    std::lock_guard lock(g_mutex);
    if (which == "all") {
        chosen = g_plugged;
        return true;
    }
    char* end = nullptr;
    long n = std::strtol(which.c_str(), &end, 10);
    if (which.empty() || *end || n < 1 || static_cast<std::size_t>(n) > g_plugged.size()) {
        error = "no simulated device number \"" + which + "\" (" + std::to_string(g_plugged.size()) + " plugged in so far)";
        return false;
    }
    chosen.push_back(g_plugged[static_cast<std::size_t>(n - 1)]);
    return true;
}

bool Unplug(const std::string& which, std::string& error)
{
    std::vector<std::shared_ptr<SimDfuPrinter>> chosen;
    if (!Select(which, chosen, error)) return false;
    for (auto& p : chosen)
        if (p->Present()) UnplugPrinter(p);
    return true;
}

bool Replug(const std::string& which, std::string& error)
{
    std::vector<std::shared_ptr<SimDfuPrinter>> chosen;
    if (!Select(which, chosen, error)) return false;
    for (auto& p : chosen)
        if (!p->Present()) ReplugPrinter(p);
    return true;
}

}  // namespace

void InstallSimulatedSystem()
{
    platform::usb::StartUsbBus();
    platform::ui::SimulatorHooks hooks;
    hooks.attach = Attach;
    hooks.unplug = Unplug;
    hooks.replug = Replug;
    hooks.settled = platform::usb::UsbBusIdle;
    platform::ui::RegisterSimulator(hooks);
}

bool AttachAtStart(const std::string& spec, std::string& error)
{
    if (!Attach(spec, error)) return false;
    platform::usb::WaitForUsbBus();
    return true;
}

void RemoveSimulatedSystem()
{
    platform::ui::RegisterSimulator({});
    UnplugAllPrinters();
    platform::usb::WaitForUsbBus();
    platform::usb::StopUsbBus();
    std::lock_guard lock(g_mutex);
    g_plugged.clear();
}

}  // namespace sim
