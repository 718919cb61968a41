// Full Upgrade of a Pelling from its SPC run-time face with a 4 MiB application, on the wired
// panel over the simulated bus, at time scale 1000: the wall time from the button to the lamp
// going off (goal: at most 1 s). The upgrade's own pauses and waits, scaled, are part of it (about
// 12 s of the design's sleeps, 12 ms at this scale); the rest is what the host spends.
//
// Measured on the shared 2-core machine (load average 13-15 from other builds), RelWithDebInfo,
// 8 processes of --benchmark_repetitions=3: median 340-756 ms, first (cold) 252-744 ms: within
// the goal. One process in 8 ended early: at this scale the printer's own restart after the SPC
// detach (10 s, then 5 s off the bus) lasts 15 ms of real time, and once the host did not see it
// leave ("Failed UltimateBspWait"). The fault matrix runs 25 (Pelling) and 10 (Tarrow) times faster for
// that reason.
//
// Each repetition plugs a fresh printer and upgrades it once. first_ms is the first upgrade of
// the process (cold: nothing of the chain has run yet); the median comes with the repetitions.
// Run from the bin folder: ./kestrun_full_upgrade_bench --benchmark_repetitions=10
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "panel/dfu_ui_wnd.h"
#include "panel/resource.h"
#include "platform/ui/app.h"
#include "platform/ui/backend_hooks.h"
#include "platform/ui/prompter.h"
#include "platform/win/clock.h"
#include "platform/win/process.h"
#include "sim/system/printer_registry.h"
#include "sim/system/simulated_system.h"
#include "tools/fwgen/test_images.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kApplicationBytes = 4u << 20;

[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "kestrun_full_upgrade_bench: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(2);  // the panel's threads still run: no destructors
}

struct Rig {
    std::string folder;
    std::unique_ptr<platform::ui::GuiSession> session;
    std::unique_ptr<CWinApp> app;
    std::shared_ptr<platform::ui::ScriptedPrompter> prompter = std::make_shared<platform::ui::ScriptedPrompter>();
    std::unique_ptr<CDfuUIWnd> panel;
    std::string file;
    double firstMs = -1;

    Rig()
    {
        char name[] = "/tmp/kestrun-bench-XXXXXX";
        folder = ::mkdtemp(name);
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("KESTRUN_NO_USB", "1", 1);
        static int argc = 1;
        static char program[] = "kestrun-bench";
        static char* argv[] = {program, nullptr};
        session = std::make_unique<platform::ui::GuiSession>(argc, argv, true);
        app = std::make_unique<CWinApp>("KESTRUN");
        platform::ui::SetPrompter(prompter);
        platform::SetTimeScale(1000);
        sim::InstallSimulatedSystem();
        std::string error;
        if (!fwgen::WriteSupportFiles(platform::ExecutableFolder(), error)) Die(error);
        const auto image = fwgen::WithDfuSuffix(fwgen::PlainImage(
            FAMILY_MARKER_PELLING, sim::ImageMarker{sim::ImageAction::Application, "PEL APP 5.10", "2011-03-01"},
            fwgen::PartitionBlock::V2, kApplicationBytes));
        file = folder + "/BenchPellingApp.dfu";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    static_cast<std::streamsize>(image.size()));
        panel = std::make_unique<CDfuUIWnd>(nullptr);
        if (!panel->Create(IDD_DFUUI_PANEL)) Die("the panel was not created");
        panel->ShowWindow(SW_SHOW);
        platform::ui::PumpPending();
    }
    ~Rig()
    {
        std::string error;
        platform::ui::RegisteredSimulator().unplug("all", error);
        platform::ui::PumpUntil(sim::RegisteredPrintersSettled, 30000);
        panel.reset();
        sim::RemoveSimulatedSystem();
        platform::ui::SetPrompter(nullptr);
        app.reset();
        session.reset();
        fs::remove_all(folder);
    }
    std::string Trace() { return panel->TraceView().GetText().GetString(); }
    void Click(UINT id)
    {
        CWnd* button = panel->GetDlgItem(static_cast<int>(id));
        panel->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                           reinterpret_cast<LPARAM>(button->m_hWnd));
    }
    bool Traced(const char* what)
    {
        return platform::ui::PumpUntil([&] { return Trace().find(what) != std::string::npos; }, 60000);
    }
    // Plugs a printer, chooses the file, and times Full Upgrade until its worker has ended.
    double UpgradeOnce()
    {
        std::string error;
        Click(IDC_CLEAR_WINDOW);
        if (!platform::ui::RegisteredSimulator().attach("spc:model=pelling", error)) Die(error);
        if (!Traced("Device in Normal Run time mode")) Die("no printer:\n" + Trace());
        prompter->QueueFile(file);
        Click(IDC_SELECT_FIRMWARE);
        if (!Traced("Selected file: ")) Die("no file:\n" + Trace());
        std::atomic<bool> ended{false};
        const auto start = Clock::now();
        Click(IDC_FULL_UPGRADE);
        std::thread waiter([&] {
            panel->Engines().Upgrade().WaitAll();
            ended = true;
        });
        platform::ui::PumpUntil([&] { return ended.load(); }, 120000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!ended) panel->Engines().Upgrade().Stop();
        waiter.join();
        if (Trace().find("***Printer Successfully updated.***") == std::string::npos) Die("the upgrade failed:\n" + Trace());
        platform::ui::RegisteredSimulator().unplug("all", error);
        platform::ui::PumpUntil(sim::RegisteredPrintersSettled, 30000);
        if (firstMs < 0) firstMs = ms;
        return ms;
    }
};

std::unique_ptr<Rig> g_rig;  // made by the first run, gone before main returns

Rig& TheRig()
{
    if (!g_rig) g_rig = std::make_unique<Rig>();
    return *g_rig;
}

void BM_FullUpgradePellingFromSpcRunTime4MiB(benchmark::State& state)
{
    Rig& rig = TheRig();
    for (auto _ : state) state.SetIterationTime(rig.UpgradeOnce() / 1000.0);
    state.counters["first_ms"] = rig.firstMs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kApplicationBytes));
}
BENCHMARK(BM_FullUpgradePellingFromSpcRunTime4MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_rig.reset();
    benchmark::Shutdown();
    return 0;
}
