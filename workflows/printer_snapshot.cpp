/*
 * Turns a DFU device record or the SPC access object into a PrinterSnapshot. The model comes from
 * product ID and bcdDevice, and the face and image kind come from the device side, mode state or
 * version string. Only the DFU snapshot carries a path.
 */
#include "workflows/printer_snapshot.h"

#include "contracts/printer_products.h"
#include "dfu/device_records.h"
#include "dfu/device_side.h"

namespace {

std::string ModelName(WORD pid, WORD bcd)
{
    const auto model = PrinterProductModel(pid, bcd);
    // Any pid/bcd pair the product table does not know becomes "unknown".
    if (!model) return "unknown";
    switch (*model) {
    case ProductModel::Tarrow: return "tarrow";
    case ProductModel::Pelling: return "pelling";
    case ProductModel::Ossary: return "ossary";
    case ProductModel::Venmoor: return "venmoor";
    case ProductModel::Quellin: return "quellin";
    case ProductModel::TarrowPlus: return "tarrowplus";
    case ProductModel::Dornell: return "dornell";
    }
    // Reached only for a model value outside the listed cases.
    return "unknown";
}

}  // namespace

PrinterSnapshot DfuSnapshot(const DEVICEINFO& d)
{
    const auto dd = DeviceDescOf(d);
    PrinterSnapshot p;
    p.model = ModelName(dd.idProduct, dd.bcdDevice);
    p.vid = dd.idVendor;
    p.pid = dd.idProduct;
    p.serial = d.m_strSerial.str();
    p.path = d.m_strPath.str();
    p.versions = d.m_strInterface.str();
    // A run-time-side record is always the application image, whatever its interface string says.
    if (IsApplicationSideDevice(d)) {
        p.face = "dfu-runtime";
        p.image = "app";
    } else {
        p.face = "dfu";
        // As the mode decision reads it: a Tarrow's boot loader shows a capital B, the others "BOOT".
        const bool boot = p.model == "tarrow" ? p.versions.find('B') != std::string::npos
                                              : p.versions.find("BOOT") != std::string::npos;
        p.image = boot ? "boot" : "bsp";
    }
    return p;
}

std::optional<PrinterSnapshot> SpcSnapshot(const CSpcDevice& spc)
{
    // An absent printer yields no snapshot rather than one with empty fields.
    if (!spc.IsPresent()) return std::nullopt;
    const SpcDescriptorCache& cache = spc.Cache();
    PrinterSnapshot p;
    p.model = ModelName(cache.device.idProduct, cache.device.bcdDevice);
    p.vid = cache.device.idVendor;
    p.pid = cache.device.idProduct;
    p.serial = cache.serialNumber;
    p.face = "spc";
    p.versions = cache.configurationString;
    // A printer neither in normal run-time nor upgrade-idle leaves image unset; a fixed marker
    // text in the configuration string marks the boot loader.
    if (spc.IsNormalRuntime())
        p.image = "app";
    else if (spc.IsUpgradeIdle())
        p.image = p.versions.find("2009-12-18") != std::string::npos ? "boot" : "bsp";
    return p;
}
