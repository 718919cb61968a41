#pragma once
// What a simulated SPC printer is made of: its identity, strings, its vendor SPC interfaces and
// the faults it shows on demand. Data only.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/dfu/sim_dfu_config.h"

namespace sim {

enum class SpcEndpoint { None, InterruptIn, BulkOut, IsoIn };

struct SimSpcInterface {
    std::uint16_t feature = 0;  // Feature Num of the type-0x41 functional descriptor
    SpcEndpoint endpoint = SpcEndpoint::None;
    std::string text;           // iInterface string (Windows-1252)
    bool functional = true;     // false: no type-0x41 descriptor
    std::uint8_t extra = 0;     // bytes of a vendor descriptor after the interface's own (0: none)
    std::uint8_t interfaceClass = 0xFF;  // vendor-specific, unless it shows a standard class
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
};

// The images (PrinterImages) are the printer's as it is plugged in; all versions empty: the model's.
struct SimSpcConfig : PrinterImages {
    std::string model = "pelling";  // printer model key (sim/dfu/printer_models.h)
    std::uint16_t vendorId = 0;     // 0: the model's
    std::uint16_t productId = 0;    // 0: the model's SPC product id
    std::uint16_t bcdDevice = 0;    // 0: the model's
    std::string manufacturer = "QRN Printers";
    std::string product;            // empty: "<Model> SPC"
    std::string configuration;      // empty: follows the image that runs (SimSpcPrinter::ConfigurationString)
    std::vector<SimSpcInterface> interfaces;  // empty: main, printer, download, status stream
    std::uint16_t blockSize = 4096;           // bytes per firmware block (feature descriptor)
    bool downloadSupported = true;            // bit 0 of the feature descriptor's attributes
    std::uint16_t state = 0;                  // download state at power-up (0 run time, 2 upgrade idle)
    // A detach that no port reset follows within this time (ms) restarts the printer into its
    // loader by itself: on the DFU face or in upgrade idle, as the model says.
    std::uint32_t detachRestartMs = 10000;
    std::uint32_t blockDelayMs = 0;           // the device's own time to take a block
    std::uint32_t statusPollDelayMs = 0;      // the device's own time to answer the host's status poll
    // Faults: the first block to answer with an error state; a block at which the printer drops
    // off the bus; a command byte (to the download interface) answered with Command Rejected;
    // a detach that is accepted but never leads to Upgrade Idle. The error, vanish and reject
    // faults fire once in the printer's life, replugs and all, unless their 'always' flag
    // re-arms them whenever they have fired.
    long errorAtBlock = -1;
    bool errorAlways = false;
    std::uint16_t errorState = 0x8008;
    long vanishAtBlock = -1;
    bool vanishAlways = false;  // for vanishAtBlock and vanishAtDetach
    int rejectCommand = -1;
    bool rejectAlways = false;
    bool stuckAfterDetach = false;
    bool vanishAtDetach = false;  // the printer drops off the bus as it takes a detach
    long silentAtBlock = -1;  // this block is taken and never answered (the host's block time-out)
    int stallCommand = -1;    // a command byte to the download interface whose request stalls
    std::string location;  // empty: assigned when plugged in
    // The printer interface shows the USB printer class (7, subclass 1, protocol 1: unidirectional),
    // so the kernel's printer driver binds it, as some printers' interfaces invite.
    bool printerClass = false;
};

// The default interface set: 0 main (interrupt IN, the marker string), 1 printer (bulk OUT),
// 2 download (feature 108, bulk OUT), 3 status stream (isochronous IN).
std::vector<SimSpcInterface> DefaultSpcInterfaces();

}  // namespace sim
