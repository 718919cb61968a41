/*
 * Resolves, creates, registers and plugs simulated SPC printers into the USB host, and switches a
 * printer between its SPC and DFU faces. g_printers holds the printers made here: MakeSpcPrinter
 * adds each, ReplugSpcPrinter re-adds one after UnplugAllSpcPrinters emptied it, and
 * AttachedSpcPrinters reports those the host currently holds. Plugging sets a printer present
 * before Attach, and unplugging clears it before Detach.
 */
#include "sim/spc/sim_spc_attach.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/usb/usb_host.h"
#include "sim/dfu/printer_models.h"
#include "sim/dfu/sim_attach.h"
#include "sim/spc/spc_descriptors.h"

namespace sim {
namespace {

constexpr char kDefaultDate[] = "2011-03-14";

std::atomic<unsigned> g_nextPort{1};
std::mutex g_lock;
std::vector<std::shared_ptr<SimSpcPrinter>> g_printers;

// Each call takes the next number from the atomic counter, so concurrent plugs get distinct
// locations: the first is "Port_#0001.Hub_#0002", the next "Port_#0002.Hub_#0002".
std::string NextLocation()
{
    char text[32];
    std::snprintf(text, sizeof text, "Port_#%04u.Hub_#0002", g_nextPort.fetch_add(1));
    return text;
}

}  // namespace

bool ResolveSpcConfig(SimSpcConfig& c)
{
    const PrinterModelInfo* model = FindPrinterModel(c.model);
    if (!model) return false;
    if (!c.vendorId) c.vendorId = SIM_PRINTER_VENDOR_ID;
    if (!c.productId) c.productId = model->spcPid;
    if (!c.bcdDevice) c.bcdDevice = model->bcdDevice;
    // Boot version, BSP version and loader face are taken together from the model config, so a BSP
    // version or loader face given without a boot version is replaced.
    if (c.bootVersion.empty()) {
        // Every printer has a boot loader: without one given, the loaders are the model's.
        SimDfuConfig fresh;
        MakeModelConfig(c.model, fresh);
        c.bootVersion = fresh.bootVersion;
        c.bspVersion = fresh.bspVersion;
        c.loaderFace = fresh.loaderFace;
    }
    if (c.appVersion.empty()) c.appVersion = model->appVersion;
    if (c.appDate.empty()) c.appDate = kDefaultDate;
    if (c.bootDate.empty()) c.bootDate = model->bootDate;
    // Runs after the loader fill above, so a BSP version that came from the model also gets the
    // model's BSP date.
    if (c.bspDate.empty() && !c.bspVersion.empty()) c.bspDate = model->bspDate;
    if (c.product.empty()) c.product = std::string(model->name) + " SPC";
    if (c.interfaces.empty()) c.interfaces = DefaultSpcInterfaces();
    // Applies to given interfaces as well as the defaults, on every one with the printer feature.
    if (c.printerClass)
        for (auto& f : c.interfaces)
            if (f.feature == SPC_FEATURE_PRINTER) {
                f.interfaceClass = 7;
                f.interfaceSubClass = 1;
                f.interfaceProtocol = 1;
            }
    // The location is fixed before the serial because SerialOf takes it; a config that already has
    // a location keeps it.
    if (c.location.empty()) c.location = NextLocation();
    c.serial = SerialOf(c, c.location);  // from here on it goes with the printer to every face
    return true;
}

std::shared_ptr<SimSpcPrinter> MakeSpcPrinter(const SimSpcConfig& config, SpcLeaveHandler onLeaveForDfu)
{
    SimSpcConfig c = config;
    if (!ResolveSpcConfig(c)) return nullptr;
    auto printer = std::make_shared<SimSpcPrinter>(c);
    printer->onLeaveForDfu = onLeaveForDfu ? std::move(onLeaveForDfu) : SpcLeaveHandler(LeaveSpcForDfu);
    // Registered while absent: it is listed but not attached until ReplugSpcPrinter.
    printer->SetPresent(false);
    std::lock_guard lock(g_lock);
    g_printers.push_back(printer);
    return printer;
}

std::shared_ptr<SimSpcPrinter> PlugSpcPrinter(const SimSpcConfig& config, SpcLeaveHandler onLeaveForDfu)
{
    auto printer = MakeSpcPrinter(config, std::move(onLeaveForDfu));
    if (printer) ReplugSpcPrinter(printer);
    return printer;
}

void UnplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer)
{
    printer->SetPresent(false);
    platform::usb::UsbHost::Instance().Detach(printer.get());
}

void ReplugSpcPrinter(const std::shared_ptr<SimSpcPrinter>& printer)
{
    {
        // Back in the list if everything was unplugged meanwhile, so the next sweep finds it.
        std::lock_guard lock(g_lock);
        if (std::find(g_printers.begin(), g_printers.end(), printer) == g_printers.end()) g_printers.push_back(printer);
    }
    printer->SetPresent(true);
    platform::usb::UsbHost::Instance().Attach(printer);
}

void UnplugAllSpcPrinters()
{
    std::vector<std::shared_ptr<SimSpcPrinter>> all;
    {
        std::lock_guard lock(g_lock);
        all.swap(g_printers);
    }
    for (auto& p : all) UnplugSpcPrinter(p);
}

std::vector<std::shared_ptr<SimSpcPrinter>> AttachedSpcPrinters()
{
    std::vector<std::shared_ptr<SimSpcPrinter>> attached;
    auto onBus = platform::usb::UsbHost::Instance().AttachedDevices();
    std::lock_guard lock(g_lock);
    for (auto& p : g_printers)
        if (std::find(onBus.begin(), onBus.end(), p) != onBus.end()) attached.push_back(p);
    return attached;
}

SimSpcConfig SpcFaceOf(const SimDfuConfig& dfu)
{
    SimSpcConfig spc;
    spc.model = dfu.model;
    spc.vendorId = dfu.vendorId;
    spc.bcdDevice = dfu.bcdDevice;
    // productId stays 0 so ResolveSpcConfig picks the model's SPC product id; the images are
    // copied through the PrinterImages base.
    static_cast<PrinterImages&>(spc) = dfu;
    spc.location = dfu.location;
    spc.state = dfu.spcStateOnLeave;
    return spc;
}

void LeaveSpcForDfu(SimSpcPrinter& printer, const SimDfuConfig& dfu)
{
    printer.SetPresent(false);
    platform::usb::UsbHost::Instance().Detach(&printer);
    // The DFU face gets LeaveForSpc as its handler, which plugs the SPC face with the default
    // handler, LeaveSpcForDfu, so a printer can switch back and forth.
    PlugPrinter(dfu, LeaveForSpc);
}

void LeaveForSpc(const std::shared_ptr<SimDfuPrinter>& printer)
{
    // The DFU face has already stopped answering; it leaves the bus before the SPC face arrives.
    platform::usb::UsbHost::Instance().Detach(printer.get());
    PlugSpcPrinter(SpcFaceOf(printer->Config()));
}

}  // namespace sim
