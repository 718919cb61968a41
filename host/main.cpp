// KESTRUN: the firmware downloader's host program.
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/kestrun_app.h"
#include "host/options.h"
#include "host/version_info.h"
#include "platform/ui/app.h"
#include "platform/ui/automation.h"
#include "platform/ui/prompter.h"
#include "platform/usb/real_usb.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/process.h"
#include "platform/win/session_log.h"
#include "platform/win/clock.h"
#include "sim/system/simulated_system.h"

namespace {

// Lines about printers that cannot be opened, for the panel's trace. They come from the USB
// event thread, which must never wait for the window thread, and some come before the panel
// exists; a thread of their own writes them once the panel traces.
class DeviceNotices {
public:
    DeviceNotices()
    {
        m_listener = platform::ui::AddTraceListener([this](const std::string&) {
            std::lock_guard lock(m_lock);
            m_panelUp = true;
            m_changed.notify_all();
        });
        m_thread = std::thread([this] { Run(); });
    }
    ~DeviceNotices()
    {
        platform::ui::RemoveTraceListener(m_listener);
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    void Add(const std::string& line)
    {
        std::lock_guard lock(m_lock);
        m_pending.push_back(line);
        m_changed.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || (m_panelUp && !m_pending.empty()); });
            if (m_stop)
                return;
            const std::string line = m_pending.front();
            lock.unlock();
            const bool written = platform::ui::WriteTraceNote(line);
            lock.lock();
            if (written)
                m_pending.pop_front();
            else
                m_panelUp = false;  // not yet (or no more): wait for the panel's next line
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::string> m_pending;
    bool m_panelUp = false;
    bool m_stop = false;
    int m_listener = 0;
    std::thread m_thread;
};

int Run(const HostOptions& options, int argc, char** argv);

// The session log's record of the run: its trace lines as the panel writes them (boxes, file
// dialogs and printers are recorded where they happen, in platform/).
class SessionLogRun {
public:
    SessionLogRun(int argc, char** argv)
    {
        std::string header = std::string("KESTRUN ") + KESTRUN_PRODUCT_VERSION + ":";
        for (int i = 0; i < argc; ++i) header += std::string(" ") + argv[i];
        platform::StartSessionLog("KESTRUN", header);
        m_listener = platform::ui::AddTraceListener([](const std::string& line) { platform::SessionLogLine("trace", line); });
    }
    ~SessionLogRun() { platform::ui::RemoveTraceListener(m_listener); }
    void End(int status) { platform::StopSessionLog("exit status " + std::to_string(status)); }

private:
    int m_listener = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(args, options, error)) {
        std::cerr << "KESTRUN: " << error << "\n\n" << HostUsage();
        return 2;
    }
    if (options.help) {
        std::cout << HostUsage();
        return 0;
    }
    if (options.version) {
        std::cout << VersionReport();
        return 0;
    }
    SessionLogRun log(argc, argv);
    const int status = Run(options, argc, argv);
    log.End(status);
    return status;
}

namespace {

int Run(const HostOptions& options, int argc, char** argv)
{
    std::string error;
    if (!options.headless && !platform::ui::DisplayAvailable()) {
        std::cerr << "KESTRUN: no display to show the window on (DISPLAY is not set): run it with --headless, "
                     "or where a display is\n";
        return 1;
    }
    platform::InitTimeScaleFromEnvironment();
    if (options.timeScale >= 1) platform::SetTimeScale(options.timeScale);

    // Headless runs and scripts answer message boxes themselves; a script on a display falls
    // back to real dialogs for the boxes it has no answer queued for.
    std::shared_ptr<platform::ui::ScriptedPrompter> prompter;
    if (options.headless || !options.script.empty()) {
        prompter = std::make_shared<platform::ui::ScriptedPrompter>();
        if (options.headless) {
            prompter->SetEchoToStderr(true);
            prompter->SetForcedAnswer(options.answer);
        } else {
            prompter->SetFallback(platform::ui::MakeGuiPrompter());
        }
        platform::ui::SetPrompter(prompter);
    }

    // Real printers and simulated ones (--sim) sit on the same bus; both are there before the
    // panel first looks, as printers plugged in before the program started would be.
    sim::InstallSimulatedSystem();
    DeviceNotices notices;
    const bool realUsb = !options.noUsb && !platform::usb::RealUsbDisabledByEnvironment();
    if (realUsb) {
        platform::usb::RealUsbSettings settings;
        settings.printerVendorIds = platform::usb::PrinterVendorIdsSetting(platform::ExecutableFolder());
        // A printer that cannot be opened is named on standard error and in the trace.
        settings.notice = [&notices](const std::string& line) { notices.Add(line); };
        settings.recordPath = options.record;
        settings.program = "KESTRUN";
        if (!platform::usb::StartRealUsb(settings, error)) {
            std::cerr << "KESTRUN: " << error << " (real printers are left out)\n";
            // A recording asked for and not made must not pass unnoticed.
            if (!options.record.empty()) {
                sim::RemoveSimulatedSystem();
                return 2;
            }
        }
    } else if (!options.record.empty()) {
        std::cerr << "KESTRUN: --record records the real USB devices, which are left out here\n";
        sim::RemoveSimulatedSystem();
        return 2;
    }
    if (!options.sim.empty() && !sim::AttachAtStart(options.sim, error)) {
        std::cerr << "KESTRUN: --sim " << options.sim << ": " << error << "\n";
        platform::usb::StopRealUsb();
        sim::RemoveSimulatedSystem();
        return 2;
    }
    platform::usb::WaitForUsbBus();
    int status;
    {
        CKESTRUNApp app(options, prompter);
        status = platform::ui::AfxWinMain(app, argc, argv, options.headless);
    }
    platform::usb::StopRealUsb();
    sim::RemoveSimulatedSystem();
    platform::ui::SetPrompter(nullptr);
    return status;
}

}  // namespace
