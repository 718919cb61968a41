#include "tools/kestrun-dfu/upgrade.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "dfu/download_history.h"
#include "workflows/workflow_history.h"
#include "dfu/json_text.h"
#include "platform/win/append_line.h"
#include "platform/win/systime.h"
#include "tools/kestrun-dfu/engine_host.h"
#include "tools/kestrun-dfu/exit_status.h"
#include "tools/kestrun-dfu/printers.h"
#include "tools/kestrun-dfu/transfer.h"

namespace kdfu {
namespace {

constexpr const char* kRunName = "full-upgrade";  // as the engine and the window's run record name the runs
constexpr const char* kAppOnlyRunName = "download-app-only";


std::string Label(const PrinterSnapshot& p) { return p.serial.empty() ? p.face : p.serial; }

void OptionalText(Report& report, const std::string& key, const std::string& value)
{
    if (value.empty())
        report.Null(key);
    else
        report.Text(key, value);
}

// The fields of the window's run record (--result-json), with the versions read out, and the
// question that stopped the run.
void OutcomeFields(Report& report, const WorkflowOutcome& o, double seconds)
{
    report.Text("run", o.workflow);
    const std::optional<PrinterSnapshot>& who = o.before ? o.before : o.after;
    if (who) {
        report.BeginObject("printer");
        IdentityFields(report, *who);
        report.EndObject();
    } else {
        report.Null("printer");
    }
    for (const auto& [key, state] : {std::pair{"before", &o.before}, std::pair{"after", &o.after}}) {
        if (!*state) {
            report.Null(key);
            continue;
        }
        report.BeginObject(key);
        StateFields(report, **state);
        report.EndObject();
    }
    OptionalText(report, "file", o.file);
    OptionalText(report, "sha256", o.sha256);
    report.Text("result", WorkflowResultName(o.result));
    report.Text("message", o.message);
    OptionalText(report, "question", o.question);
    report.Text("start", o.started);
    report.Text("end", o.ended);
    report.Decimal("seconds", seconds, 3);
}

int ExitStatusOf(WorkflowResult result)
{
    switch (result) {
    case WorkflowResult::Ok: return kExitOk;
    case WorkflowResult::Refused: return kExitRefused;
    case WorkflowResult::Failed:
    case WorkflowResult::Cancelled: break;
    }
    return kExitFailed;
}

}  // namespace

bool Upgrade(const Command& command, const Options& options, Report& report)
{
    const auto began = std::chrono::steady_clock::now();
    if (options.all || options.deviceGiven)
        return Fail(report,
                    "upgrade acts on one printer: choose it with --serial, --path or --vid/--pid (--all and --device do "
                    "not apply)",
                    kExitUsage);
    std::error_code ec;
    const std::string file = std::filesystem::absolute(command.file, ec).lexically_normal().string();
    if (const std::string why = Unreadable(command.file); !why.empty()) {
        report.Text("file", file);
        return Fail(report, why, kExitFile);
    }

    // The workflow's trace is the upgrade's progress: it goes to standard error as it comes.
    EngineHost host(options.yes, options.noSuffixOk, true, platform::StandardErrorIsTerminal(), HostKind::Workflows);
    std::vector<PrinterSnapshot> present, chosen;
    if (!ChosenPrinters(host, options, present, chosen, report))
        return false;
    if (chosen.empty())
        return Fail(report,
                    present.empty() ? "no printer present"
                                    : "no printer matches" + Describe(options) + " (" + std::to_string(present.size()) +
                                          " present)",
                    kExitNoPrinter);
    if (chosen.size() > 1)
        return Fail(report,
                    std::to_string(chosen.size()) + " printers match" + Describe(options) +
                        ": choose one with --serial, --path or --vid/--pid",
                    kExitUsage);
    const PrinterSnapshot printer = chosen.front();
    // The workflows take the SPC printer whenever one is attached, as the window's do.
    if (present.front().face == "spc" && printer.face != "spc")
        return Fail(report,
                    "the printer " + Label(present.front()) +
                        " is attached on its SPC face, and an upgrade acts on that one: choose it, or unplug it first",
                    kExitUsage);
    if (printer.face != "spc") {
        if (!printer.serial.empty())
            host.view.SelectSerial(printer.serial);
        else
            host.view.Select({printer.path});
    }
    host.panel.TickBoxes(options.eraseUserSettings, options.dornell);

    // "Select FIRMWARE" and the button, on the window thread as the window runs them.
    bool fileChosen = false;
    host.window.Run([&] { fileChosen = host.engine.Selection().Choose(file.c_str()); });
    std::optional<WorkflowOutcome> outcome;
    if (fileChosen) {
        host.window.Run([&] {
            if (options.appOnly)
                host.engine.Upgrade().OnDownloadApplicationOnly();
            else
                host.engine.Upgrade().OnFullUpgrade();
        });
        host.engine.Upgrade().WaitAll();
        outcome = host.engine.LastOutcome();
    }
    host.progress.End();
    LogEngineRun(host.panel, options.yes);
    // The engine writes each run's line in the update history; a file the choice refused began no
    // run, and its line is written here.
    const bool runEnded = outcome.has_value();
    if (!outcome) {
        // The choice refused the file before any run began: the printer was not touched.
        WorkflowOutcome o;
        o.workflow = options.appOnly ? kAppOnlyRunName : kRunName;
        o.before = o.after = printer;
        o.file = file;
        o.result = fileChosen ? WorkflowResult::Failed : WorkflowResult::Refused;
        const auto prompts = host.panel.Prompts();
        o.message = !fileChosen ? (prompts.empty() ? "the file was not taken" : prompts.back())
                                : "the upgrade ended without a result";
        o.started = o.ended = platform::UtcTimestamp();
        outcome = o;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    OutcomeFields(report, *outcome, seconds);
    if (!runEnded)
        AppendWorkflowHistory(*outcome);
    const int status = ExitStatusOf(outcome->result);
    if (status != kExitOk) {
        std::string text = outcome->message;
        // The question's first line names it; the whole text is in the result.
        if (!outcome->question.empty())
            text += " (the question \"" + outcome->question.substr(0, outcome->question.find('\n')) +
                    "...\" was answered no; --yes answers it yes)";
        std::fprintf(stderr, "kestrun-dfu: %s: upgrade %s: %s\n", Label(printer).c_str(),
                     WorkflowResultName(outcome->result), text.c_str());
    }
    if (status == kExitRefused)
        report.SetExitStatus(status);
    return status == kExitOk;
}

}  // namespace kdfu
