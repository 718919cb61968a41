// Writes the starting corpora of the fuzz targets that have no files of their own in the build:
// the simulated SPC printer's descriptors and reports, HID report descriptors as the HID stand-in
// builds them, --sim specs, driver call sequences and a recorded USB session. Usage: kestrun_fuzz_seeds OUTDIR
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "contracts/spc_protocol.h"
#include "platform/usb/recording_format.h"
#include "platform/win/hid/hid_backend.h"
#include "sim/spc/spc_descriptors.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void Write(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& folder, const std::string& name, const std::string& text)
{
    Write(folder, name, Bytes(text.begin(), text.end()));
}

void SpcSeeds(const fs::path& folder)
{
    int n = 0;
    sim::SimSpcConfig configs[3];
    configs[1].model = "venmoor";
    configs[1].blockSize = 512;
    // Odd shapes: an interface without its functional descriptor, vendor bytes after another.
    configs[2].interfaces = {{1, sim::SpcEndpoint::InterruptIn, "Main", false, 0},
                             {SPC_FEATURE_DOWNLOAD, sim::SpcEndpoint::BulkOut, "Download", true, 5}};
    for (const auto& config : configs) {
        const auto set = sim::BuildSpcDescriptors(config);
        Write(folder, "device-" + std::to_string(n), set.device);
        Write(folder, "configuration-" + std::to_string(n), set.configuration);
        // What one instance reads: the configuration header, then its interface and what follows it.
        const Bytes& c = set.configuration;
        for (std::size_t at = c.empty() ? 0 : c[0]; at + 1 < c.size() && c[at]; at += c[at]) {
            if (c[at + 1] != 4) continue;
            std::size_t end = at + c[at];
            while (end + 1 < c.size() && c[end] && c[end + 1] != 4) end += c[end];
            Bytes instance(c.begin(), c.begin() + c[0]);
            instance.insert(instance.end(), c.begin() + static_cast<long>(at), c.begin() + static_cast<long>(std::min(end, c.size())));
            Write(folder, "instance-" + std::to_string(n) + "-" + std::to_string(at), instance);
        }
        for (const auto& [index, text] : set.strings)
            Write(folder, "string-" + std::to_string(n) + "-" + std::to_string(index), sim::SpcStringDescriptor(text));
        ++n;
    }
    // Reports as the printer sends them: a status report with an item without a state before the
    // state word, and a rejection.
    Write(folder, "report-status", {0, 1, 0, 0, 8, 0, 2, static_cast<std::uint8_t>(SPC_REPORT_STATUS), 3, 0xFF, 0x7F, 3, 2, 0});
    Write(folder, "report-rejected", {0, 0, 0, 0, 3, 0, 2, static_cast<std::uint8_t>(SPC_REPORT_COMMAND_REJECTED), 1});
    Write(folder, "report-event", {0, 7, 0, 0, 5, 0, 0, static_cast<std::uint8_t>(SPC_REPORT_EVENT), 3, 0, 0});
}

void HidSeeds(const fs::path& folder)
{
    const USHORT lengths[][3] = {{65, 65, 0}, {2, 0, 0}, {0, 0, 33}, {9, 17, 257}};
    int n = 0;
    for (const auto& l : lengths)
        Write(folder, "descriptor-" + std::to_string(n++), platform::hid::BuildReportDescriptor(0xFF00, 1, l[0], l[1], l[2]));
}

void SimOptionSeeds(const fs::path& folder)
{
    const char* specs[] = {
        "dfu", "spc", "dfu:model=tarrow,mode=boot", "dfu:mode=runtime,attrs=0x0b;dfu:model=ossary,transfer=2048",
        "dfu:count=2", "dfu:model=tarrow;spc:model=pelling", "spc:model=venmoor,state=2,block=512",
        "dfu:model=pelling,mode=dfu,count=4", "dfu:stall=dnload:2,vanish=3,busy=2,poll=10,manifest=5",
        "dfu:iface=Pelling DFU v10,boot=01,bsp=10,app=2.10,func=0,extra=12,flash=0x100,ep0=8,detach=500",
        "spc:app=2.11,delay=5,error=1,vanish=2,reject=3,stuck=1,vid=0x3E2A,pid=0x0301,bcd=1"};
    int n = 0;
    for (const char* s : specs) WriteText(folder, "spec-" + std::to_string(n++), s);
}

// One call: list index, instance, output length, input length and bytes (driver_ioctl_fuzz.cpp).
void AddCall(Bytes& seed, std::uint8_t code, std::uint8_t instance, std::uint16_t outLength, const Bytes& in)
{
    seed.insert(seed.end(), {code, instance, static_cast<std::uint8_t>(outLength), static_cast<std::uint8_t>(outLength >> 8),
                             static_cast<std::uint8_t>(in.size())});
    seed.insert(seed.end(), in.begin(), in.end());
}

void DriverSeeds(const fs::path& folder)
{
    // vt-usb: each code alone, then descriptors, a download block, status and state.
    for (std::uint8_t code = 0; code < 24; ++code) {
        Bytes seed{0};
        AddCall(seed, code, 0, 64, {0, 0, 0, 0});
        Write(folder, "dfu-" + std::to_string(code), seed);
    }
    Bytes dfu{0};
    AddCall(dfu, 14, 0, 64, {});
    AddCall(dfu, 20, 0, 0, {0, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    AddCall(dfu, 16, 0, 6, {});
    AddCall(dfu, 15, 0, 1, {});
    Write(folder, "dfu-sequence", dfu);
    Bytes runtime{2};
    AddCall(runtime, 13, 0, 0, {0xE8, 0x03});
    AddCall(runtime, 4, 0, 0, {});
    Write(folder, "dfu-runtime-detach", runtime);
    // qrnusb: each code on each instance.
    for (std::uint8_t code = 0; code < 24; ++code)
        for (std::uint8_t instance = 0; instance < 4; ++instance) {
            Bytes seed{1};
            AddCall(seed, code, instance, 64, {0, 0, 0, 0});
            Write(folder, "spc-" + std::to_string(code) + "-" + std::to_string(instance), seed);
        }
}

// A session with an event of every kind: a printer that downloads, stalls, reads, resets and comes
// back as its next device.
void RecordingSeeds(const fs::path& folder)
{
    using namespace platform::usb;
    UsbRecording r;
    r.program = "seed";
    r.complete = true;
    const auto add = [&](RecordedKind kind, unsigned device) -> RecordedEvent& {
        RecordedEvent e;
        e.kind = kind;
        e.number = r.events.size() + 1;
        e.device = device;
        e.delayUs = 250 * e.number;
        r.events.push_back(e);
        return r.events.back();
    };
    for (unsigned device : {1u, 2u}) {
        auto& arrived = add(RecordedKind::Arrived, device);
        arrived.printer = 1;
        arrived.location = "Port_#0001.Hub_#0001";
        arrived.vendorId = 0x3E2A;
        arrived.productId = device == 1 ? 0x0304 : 0x0308;
        auto& descriptor = add(RecordedKind::Control, device);
        descriptor.setup = {0x80, 6, 0x0100, 0, 18};
        descriptor.in = {18, 1, 0, 1, 0, 0, 0, 64, 0x2A, 0x3E, 0x04, 0x03, 1, 0, 1, 2, 3, 1};
        descriptor.transferred = 18;
    }
    r.events.resize(2);  // device 1 first, then its requests
    auto& block = add(RecordedKind::Control, 1);
    block.setup = {0x21, 1, 0, 0, 4};
    block.out.bytes = {1, 2, 3, 4};
    block.out.length = 4;
    block.transferred = 4;
    auto& big = add(RecordedKind::Bulk, 1);
    big.endpoint = 2;
    big.length = 70000;
    big.out.kept = false;
    big.out.length = 70000;
    big.out.sha256 = std::string(64, 'a');
    big.transferred = 70000;
    auto& read = add(RecordedKind::Bulk, 1);
    read.endpoint = 0x81;
    read.length = 8;
    read.in = {7, 7};
    read.transferred = 2;
    read.after = 2;
    auto& iso = add(RecordedKind::Iso, 1);
    iso.endpoint = 0x83;
    iso.packets = {{0, 4, 0}, {4, 4, 0}};
    iso.in = {1, 2, 3, 4, 5, 6, 7, 8};
    iso.transferred = 8;
    add(RecordedKind::Abort, 1).endpoint = 0x81;
    add(RecordedKind::ResetEndpoint, 1).endpoint = 0x81;
    add(RecordedKind::SetConfiguration, 1).endpoint = 1;
    add(RecordedKind::SetInterface, 1).status = USBD_STATUS_STALL_PID;
    add(RecordedKind::CyclePort, 1);
    add(RecordedKind::ResetPort, 1);
    add(RecordedKind::Left, 1);
    auto& next = add(RecordedKind::Arrived, 2);
    next.printer = 1;
    next.location = "Port_#0001.Hub_#0001";
    add(RecordedKind::End, 2);
    WriteText(folder, "session", RecordingJson(r));
    r.complete = false;
    r.events.resize(3);
    WriteText(folder, "flushed", RecordingJson(r));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: kestrun_fuzz_seeds OUTDIR\n";
        return 2;
    }
    const fs::path out = argv[1];
    SpcSeeds(out / "spc");
    HidSeeds(out / "hid_report_descriptor");
    SimOptionSeeds(out / "sim_option");
    DriverSeeds(out / "driver_ioctl");
    RecordingSeeds(out / "recording");
    return 0;
}
