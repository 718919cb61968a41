// `kestrun-dfu upgrade` of a Pelling from its SPC run-time face with a 4 MiB application, as a
// whole process, and the Ansible play around it (packaging/ansible, docs/fleet.md).
//
// BM_CliUpgrade: the tool at time scale 1000, from its start to its exit. host_ms is the wall
// time less the design's own sleeps and the printer's waits on this path (kDesignSleepMs of the
// printer's time: the settle after the download, the SPC detach and the printer's restart),
// scaled; goal: at most 500 ms.
// BM_FleetPlay: ansible-playbook with the documented play (examples/site.yml) against this machine
// with the local connection, 1 or 20 hosts (forks 10), each with a fresh simulated Pelling on its
// SPC face; the tool at time scale 100 (at 1000, ten tools at once on a busy machine miss the
// printers' scaled waits). For one host, play_overhead_ms is the play's wall time less the tool's
// own runs for that host measured alone (versions, then upgrade); goal: at most 2000 ms. For 20
// hosts, x_one_host is the wall time against one host's.
// Run from the bin folder: ./kestrun_dfu_upgrade_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/fwgen/test_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kApplicationBytes = 4u << 20;
// The printer's time this path sleeps or waits for by design, on the scaled clock.
constexpr double kDesignSleepMs = 12000;

fs::path BinFolder() { return fs::canonical("/proc/self/exe").parent_path(); }

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("kestrun-dfu-upgrade-bench-" + std::to_string(::getpid()));
    std::string image;
    int serial = 0;
    Scratch()
    {
        fs::create_directories(dir / "state");
        const auto bytes = fwgen::WithDfuSuffix(fwgen::PlainImage(
            FAMILY_MARKER_PELLING, sim::ImageMarker{sim::ImageAction::Application, "PEL APP 5.10", "2011-03-01"},
            fwgen::PartitionBlock::V2, kApplicationBytes));
        image = (dir / "BenchPellingApp.dfu").string();
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A store file no run has used: the printer starts as its --sim text makes it.
    std::string FreshStore() { return (dir / ("p" + std::to_string(++serial) + ".sim")).string(); }
};

Scratch& TheScratch()
{
    static Scratch s;
    return s;
}

// Runs a program with extra environment entries, output to `log` (or nowhere); its exit status.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& log = "/dev/null")
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> args = argv;
    std::vector<char*> cargv, cenv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int status = -1;
    const bool started = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ToolEnv(Scratch& s)
{
    return {"XDG_STATE_HOME=" + (s.dir / "state").string(), "KESTRUN_NO_USB=1"};
}

// One tool run, its wall time in ms; -1 when it failed.
double TimeTool(Scratch& s, std::vector<std::string> args)
{
    args.insert(args.begin(), (BinFolder() / "kestrun-dfu").string());
    const auto before = Clock::now();
    const int status = Spawn(args, ToolEnv(s));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    return status == 0 ? ms : -1;
}

void BM_CliUpgrade(benchmark::State& state)
{
    Scratch& s = TheScratch();
    double wall = 0;
    for (auto _ : state) {
        const std::string sim = "spc:model=pelling,store=" + s.FreshStore();
        const double ms = TimeTool(s, {"--no-usb", "--time-scale", "1000", "--json", "--sim", sim, "upgrade", s.image});
        if (ms < 0) {
            state.SkipWithError("kestrun-dfu upgrade failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        wall += ms;
    }
    const double perRun = wall / static_cast<double>(state.iterations());
    state.counters["wall_ms"] = perRun;
    state.counters["host_ms"] = perRun - kDesignSleepMs / 1000.0;
    state.counters["goal_500ms_met"] = perRun - kDesignSleepMs / 1000.0 <= 500 ? 1 : 0;
}

constexpr const char* kPlayScale = "100";

// The inventory of `hosts` machines, all this one, each with a fresh printer.
std::string WriteInventory(Scratch& s, int hosts, const std::string& sha256)
{
    const fs::path folder = s.dir / ("play" + std::to_string(++s.serial));
    fs::create_directories(folder);
    std::ofstream out(folder / "inventory.yml");
    out << "printers:\n  hosts:\n";
    for (int h = 0; h < hosts; ++h) {
        out << "    bench-" << h << ":\n"
            << "      printer_firmware_sim: \"spc:model=pelling,serial=B" << h << ",store=" << (folder / ("h" + std::to_string(h) + ".sim")).string() << "\"\n";
    }
    out << "  vars:\n"
        << "    ansible_connection: local\n"
        << "    ansible_python_interpreter: /usr/bin/python3\n"
        << "    printer_firmware_executable: " << (BinFolder() / "kestrun-dfu").string() << "\n"
        << "    printer_firmware_time_scale: " << kPlayScale << "\n"
        << "    printer_firmware_timeout: 300\n"
        << "    printer_firmware_src: " << s.image << "\n"
        << "    printer_firmware_sha256: \"" << sha256 << "\"\n"
        << "    printer_firmware_version: \"PEL APP 5.10\"\n"
        << "    printer_firmware_dest: \"" << (folder / "dest").string() << "/{{ inventory_hostname }}/BenchPellingApp.dfu\"\n";
    return folder.string();
}

std::string Sha256Of(const std::string& file)
{
    const std::string out = (TheScratch().dir / "sha").string();
    if (Spawn({"sh", "-c", "sha256sum '" + file + "' | cut -d' ' -f1 > '" + out + "'"}, {}) != 0) return {};
    std::ifstream in(out);
    std::string digest;
    in >> digest;
    return digest;
}

// The last play's output, kept beside the scratch folder (which goes at exit).
std::string PlayLog() { return (fs::temp_directory_path() / "kestrun-dfu-upgrade-bench-play.log").string(); }

double g_oneHostMs = 0;

void BM_FleetPlay(benchmark::State& state)
{
    const int hosts = static_cast<int>(state.range(0));
    Scratch& s = TheScratch();
    if (Spawn({"sh", "-c", "command -v ansible-playbook"}, {}) != 0) {
        state.SkipWithError("ansible-playbook is not installed");
        return;
    }
    const std::string sha = Sha256Of(s.image);
    const fs::path collections = s.dir / "collections";
    fs::create_directories(collections / "ansible_collections" / "kestrun");
    std::error_code ec;
    fs::create_directory_symlink(KESTRUN_COLLECTION_DIR, collections / "ansible_collections" / "kestrun" / "printers", ec);
    double wall = 0, toolAlone = 0;
    for (auto _ : state) {
        const std::string folder = WriteInventory(s, hosts, sha);
        const auto before = Clock::now();
        const int status = Spawn({"ansible-playbook", "-f", "10", "-i", folder + "/inventory.yml",
                                  std::string(KESTRUN_COLLECTION_DIR) + "/examples/site.yml", "-e",
                                  "fleet_report=" + folder + "/report.jsonl"},
                                 {"ANSIBLE_COLLECTIONS_PATH=" + collections.string(), "ANSIBLE_NOCOLOR=1",
                                  "ANSIBLE_LOCAL_TEMP=" + folder + "/tmp", "ANSIBLE_REMOTE_TEMP=" + folder + "/tmp",
                                  "ANSIBLE_RETRY_FILES_ENABLED=0", "XDG_STATE_HOME=" + (s.dir / "state").string(),
                                  "KESTRUN_NO_USB=1"},
                                 PlayLog());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        if (status != 0) {
            static const std::string why = "the play failed (its output: " + PlayLog() + ")";
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        wall += ms;
        if (hosts == 1) {
            // What the module runs for the host, alone: the versions look, then the upgrade.
            const std::string sim = "spc:model=pelling,store=" + s.FreshStore();
            const double look = TimeTool(s, {"--json", "--no-usb", "--sim", sim, "--time-scale", kPlayScale, "versions"});
            const double run = TimeTool(s, {"--json", "--no-usb", "--sim", sim, "--time-scale", kPlayScale, "upgrade", s.image});
            if (look < 0 || run < 0) {
                state.SkipWithError("kestrun-dfu alone failed");
                return;
            }
            toolAlone += look + run;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wall / n;
    if (hosts == 1) {
        g_oneHostMs = wall / n;
        state.counters["tool_alone_ms"] = toolAlone / n;
        state.counters["play_overhead_ms"] = (wall - toolAlone) / n;
        state.counters["goal_2000ms_met"] = (wall - toolAlone) / n <= 2000 ? 1 : 0;
    } else if (g_oneHostMs > 0) {
        state.counters["x_one_host"] = wall / n / g_oneHostMs;
    }
}

}  // namespace

BENCHMARK(BM_CliUpgrade)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FleetPlay)->ArgName("hosts")->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
