// The real bus: one libusb context with its event thread, the hotplug callback that decides
// which devices are the printers' and plugs them into the host, and the settings that say so.
#include "platform/usb/real_usb.h"

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/usb/libusb_device.h"
#include "platform/usb/usb_recorder.h"
#include "platform/win/clock.h"
#include "platform/win/profile.h"

namespace platform::usb {

// Unset, empty and "0" leave the real bus enabled; any other value disables it.
bool RealUsbDisabledByEnvironment()
{
    const char* v = std::getenv(kNoRealUsbVariable);
    return v && *v && std::string(v) != "0";
}

// Commas, semicolons and tabs become spaces, then each word is read as hex by strtoul, which also
// takes a 0x prefix: "0x3E2A;1234" gives {0x3E2A, 0x1234}. One bad word fails the whole list and
// leaves 'ids' untouched; empty text succeeds with an empty list.
bool ParseVendorIds(const std::string& text, std::vector<USHORT>& ids, std::string& error)
{
    std::string spaced = text;
    for (char& c : spaced)
        if (c == ',' || c == ';' || c == '\t')
            c = ' ';
    std::istringstream words(spaced);
    std::string word;
    std::vector<USHORT> parsed;
    while (words >> word) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(word.c_str(), &end, 16);
        // 'end' must stop on the terminator, so a word with trailing characters such as "12G" is
        // refused, as are 0 and anything above 0xFFFF.
        if (!end || *end || v == 0 || v > 0xFFFF) {
            error = "\"" + word + "\" is not a USB vendor id (four hex digits, such as 0x3E2A)";
            return false;
        }
        parsed.push_back(static_cast<USHORT>(v));
    }
    ids = std::move(parsed);
    return true;
}

// On a parse failure the diagnostic names the settings source, and the list returned is empty
// because ParseVendorIds did not touch 'ids'.
std::vector<USHORT> PrinterVendorIdsSetting(const std::string& folder)
{
    const platform::InstallationSettings settings(folder);
    std::vector<USHORT> ids;
    std::string error;
    if (!ParseVendorIds(settings.Get("Usb", "PrinterVendorIds"), ids, error))
        platform::ReportDiagnostic(settings.Source("Usb", "PrinterVendorIds") + ": [Usb] PrinterVendorIds: " + error);
    return ids;
}

// The hotplug callback and the event thread reach this state through a raw pointer, while each
// LibusbDevice keeps it alive through shared_from_this. The libusb context is therefore exited
// only once the bus and every back end have let go.
struct RealUsbBus::Context : LibusbContextHandle, std::enable_shared_from_this<RealUsbBus::Context> {
    libusb_context* ctx = nullptr;
    std::thread events;
    std::atomic<int> stop{0};
    bool hotplug = false;
    libusb_hotplug_callback_handle callback = 0;

    UsbHost* host = nullptr;
    RealUsbSettings settings;
    std::mutex lock;
    // Keyed by libusb_device pointer: an entry means the device was opened and attached, and it
    // also makes a second arrival of the same device a no-op.
    std::map<libusb_device*, std::shared_ptr<LibusbDevice>> taken;
    // What the host was given for each device taken: the device itself, or its recording.
    std::map<libusb_device*, std::shared_ptr<UsbDeviceBackend>> attached;
    std::shared_ptr<UsbSessionRecorder> recorder;
    std::condition_variable returned;  // a device was taken
    // Set under 'lock' by Stop; once set, Arrived attaches nothing more and AwaitReturn stops
    // waiting.
    bool closing = false;

    ~Context() override
    {
        if (ctx)
            libusb_exit(ctx);
    }
    libusb_context* Get() const override { return ctx; }

    // The bus number followed by the port chain, e.g. bus 3 through ports 1 then 4 gives {3, 1,
    // 4}; on a libusb error only the bus number remains. A device that comes back after a reset is
    // a different libusb_device on the same path.
    static std::vector<std::uint8_t> PortPath(libusb_device* device)
    {
        std::uint8_t ports[8];
        const int n = libusb_get_port_numbers(device, ports, sizeof(ports));
        std::vector<std::uint8_t> path{libusb_get_bus_number(device)};
        if (n > 0)
            path.insert(path.end(), ports, ports + n);
        return path;
    }

    void AwaitReturn(libusb_device* old) override
    {
        // A printer comes back from a reset within a few seconds; a device that does not is
        // left to the hotplug events whenever they come.
        constexpr DWORD kReturnMs = 5000;
        const auto where = PortPath(old);
        std::unique_lock guard(lock);
        // The predicate is rechecked on every notify from Arrived, so the wait ends when another
        // device appears at the old port, when the bus closes, or when the scaled time runs out.
        returned.wait_for(guard, platform::ScaledMsToReal(kReturnMs), [&] {
            if (closing)
                return true;
            // 'old' may still be in 'taken' if its removal has not been handled yet, hence the
            // device != old test.
            for (const auto& [device, backend] : taken)
                if (device != old && PortPath(device) == where)
                    return true;
            return false;
        });
    }

    void RunEvents()
    {
        // Handling returns at least once a second so 'stop' is rechecked; Stop also interrupts the
        // handler so the join need not wait out that second.
        while (!stop.load()) {
            timeval tv{1, 0};
            libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
        }
    }

    // Which of the device's interfaces make it ours: 0 none, 1 a DFU-class interface, 2 a printer
    // vendor (every interface).
    int Interest(libusb_device* device, const libusb_device_descriptor& dd) const
    {
        // A configured vendor is decided before any descriptor is read.
        for (USHORT id : settings.printerVendorIds)
            if (id == dd.idVendor)
                return 2;
        for (int c = 0; c < dd.bNumConfigurations; ++c) {
            libusb_config_descriptor* cfg = nullptr;
            // A configuration whose descriptor cannot be read is skipped; the other configurations
            // are still examined.
            if (libusb_get_config_descriptor(device, static_cast<uint8_t>(c), &cfg) != 0)
                continue;
            bool dfu = false;
            for (int i = 0; i < cfg->bNumInterfaces; ++i)
                for (int a = 0; a < cfg->interface[i].num_altsetting; ++a)
                    dfu = dfu || (cfg->interface[i].altsetting[a].bInterfaceClass == 0xFE &&
                                  cfg->interface[i].altsetting[a].bInterfaceSubClass == 0x01);
            libusb_free_config_descriptor(cfg);
            if (dfu)
                return 1;
        }
        return 0;
    }

    void Notice(const std::string& line)
    {
        // Always written to standard error; the settings callback hears the same line only when
        // one is set.
        std::fprintf(stderr, "KESTRUN: %s\n", line.c_str());
        if (settings.notice)
            settings.notice(line);
    }

    // Runs on the event thread for hotplug events, or on the caller of Start when libusb has no
    // hotplug. The lock is not held across libusb_open, so 'closing' and duplicates are checked
    // once before the open and 'closing' once more before attaching.
    void Arrived(libusb_device* device)
    {
        libusb_device_descriptor dd{};
        if (libusb_get_device_descriptor(device, &dd) != 0)
            return;
        const int interest = Interest(device, dd);
        if (!interest)
            return;
        {
            std::lock_guard guard(lock);
            if (closing || taken.count(device))
                return;
        }
        libusb_device_handle* handle = nullptr;
        const int rc = libusb_open(device, &handle);
        if (rc != 0) {
            char id[96];
            std::snprintf(id, sizeof(id), "USB device %04x:%04x (bus %03u device %03u)", dd.idVendor, dd.idProduct,
                          libusb_get_bus_number(device), libusb_get_device_address(device));
            // An access error gets a hint about the device permission rules; any other error is
            // reported with libusb's own text.
            if (rc == LIBUSB_ERROR_ACCESS)
                Notice(std::string(id) +
                       " is a printer but cannot be opened: permission denied. Install the udev rules "
                       "70-kestrun.rules (packaging/udev, see docs/real-devices.md) and plug the printer in again.");
            else
                Notice(std::string(id) + " is a printer but cannot be opened: " + libusb_strerror(rc) + ".");
            return;
        }
        // Interest 2 (printer vendor) makes the back end claim every interface, 1 only the DFU
        // ones; the back end holds the context through shared_from_this.
        auto backend = std::make_shared<LibusbDevice>(shared_from_this(), device, handle, interest == 2);
        {
            std::lock_guard guard(lock);
            if (closing)
                return;
            std::shared_ptr<UsbDeviceBackend> plugged = backend;
            // With a recorder the host is given the recorder's wrapper, named by a port string
            // such as "3.1.4." built from PortPath; 'attached' keeps that wrapper so Left and Stop
            // detach the very object attached.
            if (recorder) {
                std::string port;
                for (auto n : PortPath(device))
                    port += std::to_string(n) + ".";
                plugged = recorder->Arrived(backend, port, dd.idVendor, dd.idProduct);
            }
            taken.emplace(device, backend);
            attached.emplace(device, plugged);
            host->Attach(plugged);
            // Wakes AwaitReturn so a waiter can check whether this is the device it waits for.
            returned.notify_all();
        }
    }

    // The maps are updated under the lock, but MarkGone, the recorder and Detach run outside it.
    // MarkGone comes first so transfers under way end with DEVICE_GONE before the host lets the
    // device go. An unknown device, such as one never taken, is ignored.
    void Left(libusb_device* device)
    {
        std::shared_ptr<LibusbDevice> backend;
        std::shared_ptr<UsbDeviceBackend> plugged;
        {
            std::lock_guard guard(lock);
            auto it = taken.find(device);
            if (it == taken.end())
                return;
            backend = it->second;
            taken.erase(it);
            plugged = attached[device];
            attached.erase(device);
        }
        backend->MarkGone();
        if (recorder)
            recorder->Left(plugged.get());
        host->Detach(plugged.get());
    }

    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self)
    {
        // 'self' is the Context pointer given at registration; returning 0 keeps the callback
        // registered.
        auto* c = static_cast<Context*>(self);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
            c->Arrived(device);
        else
            c->Left(device);
        return 0;
    }
};

RealUsbBus::RealUsbBus(UsbHost& host, RealUsbSettings settings) : m_host(host), m_settings(std::move(settings)) {}

RealUsbBus::~RealUsbBus()
{
    Stop();
}

bool RealUsbBus::Start(std::string& error)
{
    // A second Start while running does nothing and reports success.
    if (m_context)
        return true;
    auto c = std::make_shared<Context>();
    c->host = &m_host;
    c->settings = m_settings;
    // The recording file is opened before libusb starts, so a bad path fails before any device is
    // taken.
    if (!m_settings.recordPath.empty()) {
        c->recorder = UsbSessionRecorder::Open(m_settings.recordPath, m_settings.program, error);
        if (!c->recorder)
            return false;
    }
    const int rc = libusb_init(&c->ctx);
    if (rc != 0) {
        c->ctx = nullptr;
        error = std::string("USB access could not start: ") + libusb_strerror(rc);
        return false;
    }
    c->hotplug = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG);
    if (c->hotplug) {
        // ENUMERATE: the devices present now arrive through the same callback, before this returns.
        const int hrc = libusb_hotplug_register_callback(
            c->ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
            LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Context::OnHotplug, c.get(),
            &c->callback);
        // A failed registration is treated as no hotplug, and the device list is walked instead.
        c->hotplug = hrc == 0;
    }
    if (!c->hotplug) {
        // Without hotplug the devices present at start are all this run sees.
        libusb_device** list = nullptr;
        // A negative count (a libusb error) attaches nothing, and the list is freed, with its
        // references dropped, only when one was obtained; LibusbDevice takes its own reference of
        // each device it keeps.
        const ssize_t n = libusb_get_device_list(c->ctx, &list);
        for (ssize_t i = 0; i < n; ++i)
            c->Arrived(list[i]);
        if (n >= 0)
            libusb_free_device_list(list, 1);
    }
    // The thread gets the raw pointer; Stop joins it while its own shared_ptr copy still keeps the
    // Context alive.
    c->events = std::thread([raw = c.get()] { raw->RunEvents(); });
    m_context = std::move(c);
    return true;
}

// The order is needed: deregister the callback so nothing new arrives, mark closing and take the
// maps under the lock, close the recording, mark each device gone and detach it, wait for its
// cancelled transfers, and only then stop the event thread, because completions are delivered on
// it.
void RealUsbBus::Stop()
{
    if (!m_context)
        return;
    // Moving m_context out first makes a second Stop, such as the destructor's after an explicit
    // one, do nothing.
    auto c = std::move(m_context);
    if (c->hotplug)
        libusb_hotplug_deregister_callback(c->ctx, c->callback);
    std::map<libusb_device*, std::shared_ptr<LibusbDevice>> taken;
    std::map<libusb_device*, std::shared_ptr<UsbDeviceBackend>> attached;
    {
        std::lock_guard guard(c->lock);
        c->closing = true;
        c->returned.notify_all();
        taken.swap(c->taken);
        attached.swap(c->attached);
    }
    // The devices still there when the program ends are written down as such, not as removals.
    if (c->recorder && !c->recorder->Close())
        std::fprintf(stderr, "KESTRUN: the USB recording %s could not be written whole\n", m_settings.recordPath.c_str());
    for (auto& [device, backend] : taken) {
        backend->MarkGone();
        // attached[device] is what the host was given: the recorder's wrapper when recording, else
        // the back end itself.
        m_host.Detach(attached[device].get());
    }
    // Cancelled transfers complete on the event thread: it runs until they all have.
    for (auto& [device, backend] : taken)
        backend->WaitQuiet();
    // Drops this function's references to the back ends while the event thread still runs.
    taken.clear();
    // 'stop' is set before the interrupt so RunEvents sees it as soon as it wakes.
    c->stop = 1;
    libusb_interrupt_event_handler(c->ctx);
    c->events.join();
    // The context itself goes with the last back end that still refers to it.
}

namespace {
std::mutex g_realLock;
std::unique_ptr<RealUsbBus> g_real;
}  // namespace

// Under g_realLock: a call while a bus runs returns true and ignores the new settings; a failed
// Start leaves g_real empty, so a later call tries again.
bool StartRealUsb(RealUsbSettings settings, std::string& error)
{
    std::lock_guard lock(g_realLock);
    if (g_real)
        return true;
    auto bus = std::make_unique<RealUsbBus>(UsbHost::Instance(), std::move(settings));
    if (!bus->Start(error))
        return false;
    g_real = std::move(bus);
    return true;
}

void StopRealUsb()
{
    std::lock_guard lock(g_realLock);
    // Destroying the bus runs Stop, still under the lock, so a concurrent StartRealUsb waits for
    // it.
    g_real.reset();
}

}  // namespace platform::usb
