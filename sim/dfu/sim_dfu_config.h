#pragma once
// What a simulated DFU printer is made of: its identity, the face it shows, the images it carries
// and the DFU functional descriptor values. Filled from a printer model and a --sim spec.
#include <cstdint>
#include <string>

#include "contracts/dfu_names.h"

namespace sim {

enum class PrinterFace {
    DfuRuntime,  // the application runs and shows the DFU run-time interface (protocol 1)
    DfuMode,     // boot loader or BSP runs and shows the DFU mode interface (protocol 2)
};

// Where the printer's loader (boot loader or BSP) shows itself when the printer restarts into it
// by itself, after a detach on its SPC face: a model property (sim/dfu/printer_models.cpp).
enum class LoaderFace {
    Dfu,  // the DFU mode interface
    Spc,  // the SPC face in upgrade idle
};

// What the printer carries whichever face it shows: its serial number, its three images with their
// versions and dates, a boot loader waiting to be installed, the upgrade key, and the serial flash
// and user settings. A face switch hands all of it on to the other face.
struct PrinterImages {
    // The USB serial number string of every face. Empty: made when the printer is first plugged
    // in, "SIM" + its port location, so every printer has its own.
    std::string serial;
    std::string bootVersion;  // "01": shown as "v01"
    std::string bootDate;     // YYYY-MM-DD
    std::string bspVersion;   // empty: the BSP is flushed, DFU mode runs the boot loader
    std::string bspDate;
    std::string appVersion;   // empty: no application, a bus reset leaves the printer in DFU mode
    std::string appDate;
    bool bootStaged = false;  // a boot image was delivered and waits for the trigger command
    std::string stagedBootVersion;
    std::string stagedBootDate;
    bool upgradeKey = false;  // the upgrade key is fitted: the trigger installs a staged boot loader
    bool serialFlashErased = false;
    bool userSettingsErased = false;
    LoaderFace loaderFace = LoaderFace::Spc;
};

// The date a boot loader shows on the SPC face: the host reads "boot loader running" from it.
constexpr const char* BOOT_LOADER_SPC_DATE = "2009-12-18";

struct SimDfuConfig : PrinterImages {
    std::string model = "pelling";  // key of the printer model table
    std::uint16_t vendorId = 0;
    std::uint16_t runtimeProductId = 0;
    std::uint16_t dfuProductId = 0;
    std::uint16_t bcdDevice = 0;
    PrinterFace face = PrinterFace::DfuMode;
    std::string interfaceString;  // empty: made from model, image and version
    std::uint8_t attributes = DFU_ATTR_BIT_CAN_DNLOAD | DFU_ATTR_BIT_CAN_UPLOAD | DFU_ATTR_BIT_MANIFESTATION_TOLERANT;
    std::uint16_t detachTimeout = 1000;  // wDetachTimeOut, ms
    std::uint16_t transferSize = 4096;   // wTransferSize
    std::uint8_t maxPacketSize0 = 64;
    bool functionalDescriptor = true;    // false: the configuration holds no type-0x21 descriptor
    std::uint16_t extraConfigBytes = 0;  // vendor descriptors appended to the configuration
    std::uint32_t pollTimeout = 0;       // bwPollTimeout of a busy download block, ms
    std::uint32_t manifestTimeout = 0;   // bwPollTimeout of the manifestation phase, ms
    std::uint32_t busyPolls = 0;         // GETSTATUS answers of dfuDNBUSY per block
    std::uint32_t flashSize = 10000;     // bytes of the initial flash contents
    std::uint32_t flashCapacity = 16u << 20;  // a download beyond this fails with errADDRESS
    std::string location;                // empty: assigned when attached
    // Faults from the start: the first 'stallCount' requests 'stallRequest' stall, and the first
    // 'manifestStalls' GETSTATUS of a manifestation; the printer drops off the bus at download
    // block 'vanishBlock' (-1: never). Each fires that often in the printer's life, replugs and
    // all, unless its 'always' flag re-arms it whenever it has fired.
    DfuRequestCode stallRequest = DFU_DETACH;
    std::uint32_t stallCount = 0;
    std::uint32_t manifestStalls = 0;
    bool stallAlways = false;
    long vanishBlock = -1;
    bool vanishAlways = false;
    // The download (counted from 1 on this face) the faults above wait for; 0: armed from the
    // start. With a status, that download's first block leaves the printer in dfuERROR with it.
    unsigned faultDownload = 0;
    DfuStatusCode faultStatus = DFU_STATUS_OK;
    // The SPC state the printer shows when an image moves it to its SPC face (0 run time, 2
    // upgrade idle); set by the image's outcome.
    std::uint16_t spcStateOnLeave = 0;
};

// The serial number a face shows: the printer's own, or for a printer made without one "SIM" +
// the location.
std::string SerialOf(const PrinterImages& images, const std::string& location);

// A configuration for the model with its table values; false if the model is unknown.
bool MakeModelConfig(const std::string& modelKey, SimDfuConfig& config);

}  // namespace sim
