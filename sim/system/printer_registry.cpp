#include "sim/system/printer_registry.h"

#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <variant>

#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_host.h"
#include "sim/dfu/sim_attach.h"
#include "sim/dfu/sim_option.h"
#include "sim/spc/sim_spc_attach.h"

namespace sim {
namespace {

// Held across every change of a printer's face or presence, host calls included: lock order is
// registry, then printer, then host. The printers call in here with no lock of their own held.
std::mutex g_mutex;
std::vector<RegisteredPrinter> g_printers;

void DfuLeavesForSpc(const std::shared_ptr<SimDfuPrinter>& dfu);
void SpcLeavesForDfu(SimSpcPrinter& spc, const SimDfuConfig& dfu);

bool OnBus(const platform::usb::UsbDeviceBackend* device)
{
    for (const auto& d : platform::usb::UsbHost::Instance().AttachedDevices())
        if (d.get() == device)
            return true;
    return false;
}

const platform::usb::UsbDeviceBackend* FaceShown(const RegisteredPrinter& p)
{
    return p.dfu ? static_cast<const platform::usb::UsbDeviceBackend*>(p.dfu.get()) : p.spc.get();
}

RegisteredPrinter* Find(const platform::usb::UsbDeviceBackend* face)
{
    for (auto& p : g_printers)
        if (FaceShown(p) == face)
            return &p;
    return nullptr;
}

SimSpcConfig SpcConfigOf(const SimSpcSpec& s)
{
    SimSpcConfig c;
    c.model = s.model;
    if (s.vendorId) c.vendorId = *s.vendorId;
    if (s.productId) c.productId = *s.productId;
    if (s.bcdDevice) c.bcdDevice = *s.bcdDevice;
    if (s.blockSize) c.blockSize = *s.blockSize;
    if (s.state) c.state = *s.state;
    static_cast<PrinterImages&>(c) = s.images;
    if (s.detachRestartMs) c.detachRestartMs = *s.detachRestartMs;
    if (s.blockDelayMs) c.blockDelayMs = *s.blockDelayMs;
    c.errorAtBlock = s.errorAtBlock;
    c.vanishAtBlock = s.vanishAtBlock;
    c.rejectCommand = s.rejectCommand;
    c.stuckAfterDetach = s.stuckAfterDetach;
    return c;
}

// The faces the registry makes carry its own switch handlers, so every later switch comes back here.
std::shared_ptr<SimDfuPrinter> MakeDfuFace(const SimDfuConfig& c) { return MakePrinter(c, DfuLeavesForSpc); }
std::shared_ptr<SimSpcPrinter> MakeSpcFace(const SimSpcConfig& c) { return MakeSpcPrinter(c, SpcLeavesForDfu); }

void PutBack(const RegisteredPrinter& p)
{
    if (p.dfu)
        ReplugPrinter(p.dfu);
    else
        ReplugSpcPrinter(p.spc);
}

void PullOut(const RegisteredPrinter& p)
{
    if (p.dfu)
        UnplugPrinter(p.dfu);
    else
        UnplugSpcPrinter(p.spc);
}

// Puts the new face in the old one's place (lock held). The old face has stopped answering and
// still sits on the bus unless it was pulled out meanwhile; then the new face stays out too, to
// come back at the next replug.
template <typename Old, typename New>
void SwitchFace(Old& old, const std::shared_ptr<New>& face)
{
    const bool stays = OnBus(&old);
    RegisteredPrinter* entry = Find(&old);
    platform::usb::UsbHost::Instance().Detach(&old);
    RegisteredPrinter updated;
    updated.pulledOut = entry && entry->pulledOut;
    if constexpr (std::is_same_v<New, SimDfuPrinter>)
        updated.dfu = face;
    else
        updated.spc = face;
    if (entry)
        *entry = updated;  // the old face lives on while the bus and the caller still hold it
    if (stays && !updated.pulledOut)
        PutBack(updated);
}

void DfuLeavesForSpc(const std::shared_ptr<SimDfuPrinter>& dfu)
{
    std::lock_guard lock(g_mutex);
    auto spc = MakeSpcFace(SpcFaceOf(dfu->Config()));
    if (spc)
        SwitchFace(*dfu, spc);
}

void SpcLeavesForDfu(SimSpcPrinter& spc, const SimDfuConfig& dfu)
{
    std::lock_guard lock(g_mutex);
    spc.SetPresent(false);
    SwitchFace(spc, MakeDfuFace(dfu));
}

bool Select(const std::string& which, std::vector<RegisteredPrinter*>& chosen, std::string& error)
{
    if (which == "all") {
        for (auto& p : g_printers)
            chosen.push_back(&p);
        return true;
    }
    char* end = nullptr;
    const long n = std::strtol(which.c_str(), &end, 10);
    if (which.empty() || *end || n < 1 || static_cast<std::size_t>(n) > g_printers.size()) {
        error = "no simulated device number \"" + which + "\" (" + std::to_string(g_printers.size()) +
                " plugged in so far)";
        return false;
    }
    chosen.push_back(&g_printers[static_cast<std::size_t>(n - 1)]);
    return true;
}

}  // namespace

bool PlugRegisteredPrinters(const std::string& spec, std::string& error)
{
    std::vector<SimDeviceSpec> devices;
    if (!ParseSimDevices(spec, devices, error))
        return false;
    std::lock_guard lock(g_mutex);
    for (const auto& d : devices) {
        RegisteredPrinter p;
        if (const auto* dfu = std::get_if<SimDfuConfig>(&d))
            p.dfu = MakeDfuFace(*dfu);
        else if (!(p.spc = MakeSpcFace(SpcConfigOf(std::get<SimSpcSpec>(d)))))
            continue;  // the parser knows every model the SPC face does
        g_printers.push_back(p);
        PutBack(p);
    }
    return true;
}

bool UnplugRegisteredPrinters(const std::string& which, std::string& error)
{
    std::lock_guard lock(g_mutex);
    std::vector<RegisteredPrinter*> chosen;
    if (!Select(which, chosen, error))
        return false;
    for (auto* p : chosen) {
        p->pulledOut = true;
        if (OnBus(FaceShown(*p)))
            PullOut(*p);
    }
    return true;
}

bool ReplugRegisteredPrinters(const std::string& which, std::string& error)
{
    std::lock_guard lock(g_mutex);
    std::vector<RegisteredPrinter*> chosen;
    if (!Select(which, chosen, error))
        return false;
    for (auto* p : chosen) {
        p->pulledOut = false;
        if (!OnBus(FaceShown(*p)))
            PutBack(*p);
    }
    return true;
}

std::vector<RegisteredPrinter> RegisteredPrinters()
{
    std::lock_guard lock(g_mutex);
    return g_printers;
}

bool RegisteredPrintersSettled()
{
    std::unique_lock lock(g_mutex, std::try_to_lock);
    return lock.owns_lock() && platform::usb::UsbBusIdle();
}

void ForgetRegisteredPrinters()
{
    std::lock_guard lock(g_mutex);
    for (const auto& p : g_printers)
        if (OnBus(FaceShown(p)))
            PullOut(p);
    g_printers.clear();
}

}  // namespace sim
