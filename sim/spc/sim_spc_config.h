#pragma once
// What a simulated SPC printer is made of: its identity, strings, its vendor SPC interfaces and
// the faults it shows on demand. Data only.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class SpcEndpoint { None, InterruptIn, BulkOut, IsoIn };

struct SimSpcInterface {
    std::uint16_t feature = 0;  // Feature Num of the type-0x41 functional descriptor
    SpcEndpoint endpoint = SpcEndpoint::None;
    std::string text;           // iInterface string (Windows-1252)
    bool functional = true;     // false: no type-0x41 descriptor
    std::uint8_t extra = 0;     // bytes of a vendor descriptor after the interface's own (0: none)
};

struct SimSpcConfig {
    std::string model = "pelling";  // printer model key (sim/dfu/printer_models.h)
    std::uint16_t vendorId = 0;     // 0: the model's
    std::uint16_t productId = 0;    // 0: the model's SPC product id
    std::uint16_t bcdDevice = 0;    // 0: the model's
    std::string manufacturer = "QRN Printers";
    std::string product;            // empty: "<Model> SPC"
    std::string serial = "SPC0001234";
    std::string configuration;      // empty: "<Model> R<app> 2011-03-14"
    std::vector<SimSpcInterface> interfaces;  // empty: main, printer, download, status stream
    std::uint16_t blockSize = 4096;           // bytes per firmware block (feature descriptor)
    bool downloadSupported = true;            // bit 0 of the feature descriptor's attributes
    std::uint16_t state = 0;                  // download state at power-up (0 run time, 2 upgrade idle)
    std::string appVersion;                   // empty: the model's
    std::uint32_t blockDelayMs = 0;           // the device's own time to take a block
    // Faults: the first block to answer with an error state; a block at which the printer drops
    // off the bus; a command byte (to the download interface) answered with Command Rejected;
    // a detach that is accepted but never leads to Upgrade Idle.
    long errorAtBlock = -1;
    std::uint16_t errorState = 0x8008;
    long vanishAtBlock = -1;
    int rejectCommand = -1;
    bool stuckAfterDetach = false;
    long silentAtBlock = -1;  // this block is taken and never answered (the host's block time-out)
    std::string location;  // empty: assigned when plugged in
};

// The default interface set: 0 main (interrupt IN, the marker string), 1 printer (bulk OUT),
// 2 download (feature 108, bulk OUT), 3 status stream (isochronous IN).
std::vector<SimSpcInterface> DefaultSpcInterfaces();

}  // namespace sim
