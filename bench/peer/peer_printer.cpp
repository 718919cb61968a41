// peer_printer [--stall-block N] SPEC: one simulated DFU printer (SPEC as for --sim, one dfu
// device) behind an emulated usbfs node, for running two DFU hosts against the very same printer.
// Runs under umockdev's preload library; its first line on standard output is "root DIR", the
// UMOCKDEV_DIR a child process needs to see the printer. Then it takes one command a line on
// standard input and answers one line ("ok ..." or "error ...") on standard output:
//
//   plug          a fresh printer (unplugging the last one): state, flash and counts as from SPEC
//   count         "ok TOOL ENUM BLOCKS": control transfers the hosts made since the plug, those
//                 the emulated kernel's enumerations made, download blocks with data received
//   flash FILE    writes the printer's flash contents to FILE; "ok BYTES"
//   state         "ok [gone] FACE STATE STATUS"
//   requests FILE the hosts' requests since the plug: one line per kind with its count, then the
//                 first and last of them in order; "ok KINDS"
//   quit
//
// Between the printer and the emulation sits a pass-through device that counts, so the printer
// and the emulation stay exactly what the other emulated-USB tests use. It also carries the stall
// at a chosen download block, which the printer's own fault keys cannot place.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "contracts/dfu_class.h"
#include "platform/usb/usb_host.h"
#include "platform/usb/usbfs_emulation.h"
#include "contracts/dfu_names.h"
#include "sim/dfu/sim_attach.h"
#include "sim/dfu/sim_option.h"

namespace {

using platform::usb::UsbDeviceBackend;
using platform::usb::UsbHost;

// Set while the emulation reads a newly arrived device's descriptors (what the kernel does at
// enumeration): those requests are not the hosts' doing.
thread_local bool t_enumerating = false;

// "GETSTATUS", "GET_DESCRIPTOR(STRING)", ... with the length asked for where it varies.
std::string RequestName(const USB_DEFAULT_PIPE_SETUP_PACKET& setup)
{
    static const char* const kStandard[] = {"GET_STATUS", "CLEAR_FEATURE", "?", "SET_FEATURE", "?", "SET_ADDRESS",
                                            "GET_DESCRIPTOR", "SET_DESCRIPTOR", "GET_CONFIGURATION",
                                            "SET_CONFIGURATION", "GET_INTERFACE", "SET_INTERFACE"};
    static const char* const kDescriptor[] = {"?", "DEVICE", "CONFIGURATION", "STRING"};
    const unsigned kind = (setup.bmRequestType >> 5) & 3;
    std::string name;
    if (kind == 1) {
        name = DfuRequestName(setup.bRequest);
        if (name.rfind("DFU_", 0) == 0)
            name.erase(0, 4);
        if (setup.bRequest == DFU_DNLOAD && setup.wLength == 0)
            name += "(0)";
    } else if (kind == 0 && setup.bRequest < std::size(kStandard)) {
        name = kStandard[setup.bRequest];
        if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR) {
            const unsigned type = setup.wValue >> 8;
            name += std::string("(") + (type < std::size(kDescriptor) ? kDescriptor[type] : "?") + ")";
        }
    } else {
        name = "request " + std::to_string(setup.bmRequestType) + "/" + std::to_string(setup.bRequest);
    }
    return name;
}

struct Counts {
    std::atomic<unsigned long> tool{0};
    std::atomic<unsigned long> enumeration{0};
    std::atomic<unsigned long> blocks{0};
    std::atomic<long> stallBlock{-1};

    // The hosts' requests by kind, and the first and last ones in order.
    static constexpr size_t kHead = 48, kTail = 16;
    std::mutex lock;
    std::map<std::string, unsigned long> kinds;
    std::vector<std::string> head;
    std::deque<std::string> tail;

    void Record(std::string name)
    {
        std::lock_guard guard(lock);
        ++kinds[name];
        if (head.size() < kHead) {
            head.push_back(std::move(name));
            return;
        }
        tail.push_back(std::move(name));
        if (tail.size() > kTail)
            tail.pop_front();
    }
    void Clear()
    {
        std::lock_guard guard(lock);
        tool = 0;
        enumeration = 0;
        blocks = 0;
        kinds.clear();
        head.clear();
        tail.clear();
    }
    size_t Write(std::ostream& out)
    {
        std::lock_guard guard(lock);
        for (const auto& [name, n] : kinds)
            out << n << ' ' << name << '\n';
        out << "in order:";
        for (const auto& name : head)
            out << ' ' << name;
        if (!tail.empty())
            out << " ...";
        for (const auto& name : tail)
            out << ' ' << name;
        out << '\n';
        return kinds.size();
    }
};

class CountingDevice : public UsbDeviceBackend {
public:
    CountingDevice(std::shared_ptr<sim::SimDfuPrinter> printer, Counts& counts)
        : m_printer(std::move(printer)), m_counts(counts)
    {
    }

    USBD_STATUS ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred) override
    {
        Count(setup);
        const bool classRequest = (setup.bmRequestType & 0x60) == 0x20;
        if (classRequest && setup.bRequest == DFU_DNLOAD && setup.wLength > 0 && !t_enumerating) {
            // Control requests of one device are carried out one after the other, so the stall is
            // armed for exactly this block.
            const unsigned long block = m_counts.blocks.fetch_add(1);
            if (static_cast<long>(block) == m_counts.stallBlock.load())
                m_printer->StallNext(DFU_DNLOAD, 1);
        }
        return m_printer->ControlTransfer(setup, data, transferred);
    }
    USBD_STATUS BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred) override
    {
        return m_printer->BulkOrInterruptTransfer(endpoint, data, length, transferred);
    }
    USBD_STATUS IsochronousTransfer(UCHAR endpoint, void* data, platform::usb::IsoPacket* packets, ULONG count) override
    {
        return m_printer->IsochronousTransfer(endpoint, data, packets, count);
    }
    void AbortEndpoint(UCHAR endpoint) override { m_printer->AbortEndpoint(endpoint); }
    USBD_STATUS ResetEndpoint(UCHAR endpoint) override { return m_printer->ResetEndpoint(endpoint); }
    // Both are control requests on the wire, which usbfs carries as ioctls of their own.
    USBD_STATUS SetConfiguration(UCHAR value) override
    {
        Count({0x00, USB_REQUEST_SET_CONFIGURATION, value, 0, 0});
        return m_printer->SetConfiguration(value);
    }
    USBD_STATUS SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) override
    {
        Count({0x01, USB_REQUEST_SET_INTERFACE, alternateSetting, interfaceNumber, 0});
        return m_printer->SetInterface(interfaceNumber, alternateSetting);
    }
    USBD_STATUS ResetPort() override { return m_printer->ResetPort(); }
    USBD_STATUS CyclePort() override { return m_printer->CyclePort(); }
    ULONG CurrentFrameNumber() override { return m_printer->CurrentFrameNumber(); }
    std::string Location() const override { return m_printer->Location(); }

private:
    void Count(const USB_DEFAULT_PIPE_SETUP_PACKET& setup)
    {
        if (t_enumerating) {
            ++m_counts.enumeration;
            return;
        }
        ++m_counts.tool;
        m_counts.Record(RequestName(setup));
    }

    std::shared_ptr<sim::SimDfuPrinter> m_printer;
    Counts& m_counts;
};

// The emulation listens on a host of its own, where each printer of the simulator's host appears
// as its counting stand-in. A reset the emulation carries out re-enumerates the stand-in there;
// a printer that leaves or comes back by itself does so on the simulator's host, and this bridge
// carries that over.
class Bridge : public platform::usb::UsbHotplugListener {
public:
    Bridge(UsbHost& mirror, Counts& counts) : m_mirror(mirror), m_counts(counts) {}

    void DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& device) override
    {
        auto printer = std::dynamic_pointer_cast<sim::SimDfuPrinter>(device);
        if (!printer)
            return;
        std::lock_guard guard(m_lock);
        auto& standIn = m_standIns[device.get()];
        if (!standIn)
            standIn = std::make_shared<CountingDevice>(printer, m_counts);
        m_mirror.Attach(standIn);
    }
    void DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& device) override
    {
        std::lock_guard guard(m_lock);
        auto it = m_standIns.find(device.get());
        if (it != m_standIns.end())
            m_mirror.Detach(it->second.get());
    }
    void Forget(const UsbDeviceBackend* device)
    {
        std::lock_guard guard(m_lock);
        m_standIns.erase(device);
    }

private:
    UsbHost& m_mirror;
    Counts& m_counts;
    std::mutex m_lock;
    std::map<const UsbDeviceBackend*, std::shared_ptr<CountingDevice>> m_standIns;
};

class EnumerationMarker : public platform::usb::UsbHotplugListener {
public:
    explicit EnumerationMarker(platform::usb::UsbfsEmulation& emulation) : m_emulation(emulation) {}
    void DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& device) override
    {
        t_enumerating = true;
        m_emulation.DeviceArrived(device);
        t_enumerating = false;
    }
    void DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& device) override { m_emulation.DeviceLeft(device); }

private:
    platform::usb::UsbfsEmulation& m_emulation;
};

const char* FaceText(sim::PrinterFace face)
{
    return face == sim::PrinterFace::DfuMode ? "dfu" : "runtime";
}

int Usage()
{
    std::fputs("usage: peer_printer [--stall-block N] SPEC\n", stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    long stallBlock = -1;
    int at = 1;
    if (at + 1 < argc && std::string(argv[at]) == "--stall-block") {
        char* end = nullptr;
        stallBlock = std::strtol(argv[at + 1], &end, 10);
        if (*end || stallBlock < 0)
            return Usage();
        at += 2;
    }
    if (at + 1 != argc)
        return Usage();
    std::vector<sim::SimDfuConfig> configs;
    std::string error;
    if (!sim::ParseSimSpec(argv[at], configs, error) || configs.size() != 1) {
        std::fprintf(stderr, "peer_printer: %s\n", error.empty() ? "SPEC must name exactly one printer" : error.c_str());
        return 64;
    }
    std::string why;
    if (!platform::usb::UsbfsEmulation::Available(why)) {
        std::fprintf(stderr, "peer_printer: %s\n", why.c_str());
        return 77;
    }
    sim::SimDfuConfig config = configs.front();
    config.location = "Port_#0001.Hub_#0001";  // the same port for every fresh printer

    Counts counts;
    counts.stallBlock = stallBlock;
    UsbHost mirror;
    auto emulation = std::make_unique<platform::usb::UsbfsEmulation>(mirror);
    EnumerationMarker marker(*emulation);
    mirror.SetListener(&marker);
    Bridge bridge(mirror, counts);
    UsbHost& host = UsbHost::Instance();
    host.SetListener(&bridge);
    auto settle = [&] {
        // Twice: an event on one host may raise one on the other.
        for (int i = 0; i < 2; ++i) {
            host.WaitIdle();
            mirror.WaitIdle();
        }
    };

    std::shared_ptr<sim::SimDfuPrinter> printer;
    auto unplug = [&] {
        if (!printer)
            return;
        sim::UnplugPrinter(printer);
        settle();
        bridge.Forget(printer.get());
        printer.reset();
    };

    std::cout << "root " << emulation->Root() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit")
            break;
        if (command == "plug") {
            unplug();
            printer = sim::PlugPrinter(config);
            settle();
            counts.Clear();
            const auto nodes = emulation->Nodes();
            std::cout << "ok " << (nodes.empty() ? std::string("none") : nodes.front()) << std::endl;
        } else if (command == "count") {
            std::cout << "ok " << counts.tool << ' ' << counts.enumeration << ' ' << counts.blocks << std::endl;
        } else if (command == "flash" && printer) {
            std::string file;
            in >> file;
            const auto flash = printer->Flash();
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
            out.close();
            if (out)
                std::cout << "ok " << flash.size() << std::endl;
            else
                std::cout << "error cannot write " << file << std::endl;
        } else if (command == "requests") {
            std::string file;
            in >> file;
            std::ofstream out(file, std::ios::trunc);
            const size_t kinds = counts.Write(out);
            out.close();
            if (out)
                std::cout << "ok " << kinds << std::endl;
            else
                std::cout << "error cannot write " << file << std::endl;
        } else if (command == "state" && printer) {
            // Settled first: a printer that is re-enumerating shows its new face afterwards.
            settle();
            std::cout << "ok " << (printer->Present() ? "" : "gone ") << FaceText(printer->Face()) << ' ' << DfuStateName(printer->State()) << ' '
                      << DfuStatusName(printer->Status()) << std::endl;
        } else {
            std::cout << "error unknown command or no printer: " << line << std::endl;
        }
    }
    unplug();
    host.SetListener(nullptr);
    mirror.SetListener(nullptr);
    emulation.reset();
    mirror.Shutdown();
    return 0;
}
