#pragma once
// The printers as the upgrade engine knows them (the SPC printer first, then the DFU table's
// rows), their image versions as the window reads them from the strings the printer shows, and
// the one printer the command line chose. `versions` lists them; `upgrade` acts on one.
#include <optional>
#include <string>
#include <vector>

#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"
#include "workflows/workflow_outcome.h"

namespace kdfu {

struct EngineHost;

// A printer shows the version of the image it runs, and only that one: the others are unknown.
struct ImageVersions {
    std::optional<std::string> boot, bsp, app;
};
ImageVersions ReadImageVersions(const PrinterSnapshot& printer);

// The printers present, once the SPC side has settled; false (with the report and standard error
// saying why) when the SPC side did not settle.
bool PresentPrinters(EngineHost& host, std::vector<PrinterSnapshot>& printers, Report& report);

// Whether the printer is one the command line's --serial, --path, --vid and --pid name.
bool ChoiceFits(const Options& options, const PrinterSnapshot& printer);
// The printers present (as PresentPrinters) and those of them the command line chose.
bool ChosenPrinters(EngineHost& host, const Options& options, std::vector<PrinterSnapshot>& present,
                    std::vector<PrinterSnapshot>& chosen, Report& report);

// The printer's identity (model, ids, serial, path) and its state (face, image, the string it
// shows, the versions read from it) as fields of the current object.
void IdentityFields(Report& report, const PrinterSnapshot& printer);
void StateFields(Report& report, const PrinterSnapshot& printer);
bool Versions(const Command& command, const Options& options, Report& report);

}  // namespace kdfu
