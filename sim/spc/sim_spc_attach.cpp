#include "sim/spc/sim_spc_attach.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/usb/usb_host.h"
#include "sim/dfu/printer_models.h"
#include "sim/dfu/sim_attach.h"
#include "sim/markers/image_marker.h"

namespace sim {
namespace {

constexpr char kDefaultDate[] = "2011-03-14";

std::atomic<unsigned> g_nextPort{1};
std::mutex g_lock;
std::vector<std::shared_ptr<SimSpcPrinter>> g_printers;

std::string NextLocation()
{
    char text[32];
    std::snprintf(text, sizeof text, "Port_#%04u.Hub_#0002", g_nextPort.fetch_add(1));
    return text;
}

std::string VersionText(const PrinterModelInfo& model, const std::string& version, const std::string& date)
{
    return std::string(model.name) + " R" + version + " " + (date.empty() ? kDefaultDate : date);
}

}  // namespace

bool ResolveSpcConfig(SimSpcConfig& c)
{
    const PrinterModelInfo* model = FindPrinterModel(c.model);
    if (!model) return false;
    if (!c.vendorId) c.vendorId = SIM_PRINTER_VENDOR_ID;
    if (!c.productId) c.productId = model->spcPid;
    if (!c.bcdDevice) c.bcdDevice = model->bcdDevice;
    if (c.appVersion.empty()) c.appVersion = model->appVersion;
    if (c.product.empty()) c.product = std::string(model->name) + " SPC";
    if (c.configuration.empty()) c.configuration = VersionText(*model, c.appVersion, kDefaultDate);
    if (c.interfaces.empty()) c.interfaces = DefaultSpcInterfaces();
    if (c.location.empty()) c.location = NextLocation();
    return true;
}

std::shared_ptr<SimSpcPrinter> MakeSpcPrinter(const SimSpcConfig& config, SpcImageHandler onImageApplied)
{
    SimSpcConfig c = config;
    if (!ResolveSpcConfig(c)) return nullptr;
    auto printer = std::make_shared<SimSpcPrinter>(c);
    printer->onImageApplied = onImageApplied ? std::move(onImageApplied) : SpcImageHandler(ApplySpcImage);
    printer->SetPresent(false);
    std::lock_guard lock(g_lock);
    g_printers.push_back(printer);
    return printer;
}

std::shared_ptr<SimSpcPrinter> PlugSpcPrinter(const SimSpcConfig& config, SpcImageHandler onImageApplied)
{
    auto printer = MakeSpcPrinter(config, std::move(onImageApplied));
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

std::optional<SimDfuConfig> DfuFaceAfterImage(SimSpcPrinter& printer, const std::vector<std::uint8_t>& image)
{
    auto marker = DecodeImageMarker(image.data(), image.size());
    const PrinterModelInfo* model = FindPrinterModel(printer.Config().model);
    if (!marker || !model) return std::nullopt;  // written to flash and otherwise ignored
    switch (marker->action) {
    case ImageAction::Application:
        printer.SetConfigurationString(VersionText(*model, marker->version, marker->date));
        return std::nullopt;
    case ImageAction::SwitchSpcToDfu:
    case ImageAction::FlushBsp: {
        // DFU mode: the BSP running, or the boot loader alone after a flush.
        SimDfuConfig dfu;
        if (!MakeModelConfig(printer.Config().model, dfu)) return std::nullopt;
        dfu.face = PrinterFace::DfuMode;
        dfu.vendorId = printer.Config().vendorId;
        dfu.bcdDevice = printer.Config().bcdDevice;
        dfu.appVersion = printer.Config().appVersion;
        if (marker->action == ImageAction::FlushBsp) dfu.bspVersion.clear();
        dfu.location = printer.Config().location;
        return dfu;
    }
    default: return std::nullopt;  // boot, BSP and settings images belong to the DFU face
    }
}

SimSpcConfig SpcFaceOf(const SimDfuConfig& dfu)
{
    SimSpcConfig spc;
    spc.model = dfu.model;
    spc.vendorId = dfu.vendorId;
    spc.bcdDevice = dfu.bcdDevice;
    spc.appVersion = dfu.appVersion;
    spc.location = dfu.location;
    return spc;  // run time: the application starts on its SPC face
}

void ApplySpcImage(SimSpcPrinter& printer, const std::vector<std::uint8_t>& image)
{
    const auto dfu = DfuFaceAfterImage(printer, image);
    if (!dfu) return;
    printer.SetPresent(false);
    platform::usb::UsbHost::Instance().Detach(&printer);
    PlugPrinter(*dfu, LeaveForSpc);
}

void LeaveForSpc(const std::shared_ptr<SimDfuPrinter>& printer)
{
    // The DFU face has already stopped answering; it leaves the bus before the SPC face arrives.
    platform::usb::UsbHost::Instance().Detach(printer.get());
    PlugSpcPrinter(SpcFaceOf(printer->Config()));
}

}  // namespace sim
