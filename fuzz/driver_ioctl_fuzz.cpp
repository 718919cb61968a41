// libFuzzer target over the drivers' control-code input buffers, as user mode reaches them:
// DeviceIoControl through the I/O manager into vt-usb or qrnusb (instrumented copies loaded by the
// plug-and-play manager from this program's folder), down the simulated bus to a simulated
// printer. Every input gets a freshly plugged printer and leaves none behind, so it runs the same
// way whatever ran before it.
//
// Input: byte 0 picks the driver and face, then up to 8 calls, each
//   [code] [instance] [output length, 2 bytes LE] [input length] [input bytes]
// where a code below the driver's list size picks from its list and any other value is taken
// with the next 4 bytes as a raw control code.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "contracts/dfu_ioctl.h"
#include "contracts/spc_ioctl.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/clock.h"
#include "platform/win/devio/devio.h"
#include "sim/dfu/sim_dfu_config.h"
#include "sim/dfu/sim_attach.h"
#include "sim/spc/sim_spc_attach.h"

namespace {

constexpr DWORD kDfuCodes[] = {
    IOCTL_DFU_GET_PIPE_INFO, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, IOCTL_DFU_GET_CONFIG_DESCRIPTOR, IOCTL_DFU_NO_OPERATION,
    IOCTL_DFU_RESET_PORT, IOCTL_DFU_RESET_PIPE, IOCTL_DFU_ABORT_PIPE, IOCTL_DFU_SELECT_INTERFACE,
    IOCTL_DFU_GET_STRING_DESCRIPTOR, IOCTL_DFU_GET_DESCRIPTOR, IOCTL_DFU_GET_FRAME_NUMBER,
    IOCTL_DFU_GET_LAST_USB_STATUS, IOCTL_DFU_GET_DRIVER_VERSION, IOCTL_DFU_DETACH, IOCTL_DFU_GET_DFU_DESCRIPTORS,
    IOCTL_DFU_GETSTATE, IOCTL_DFU_GETSTATUS, IOCTL_DFU_CLRSTATUS, IOCTL_DFU_ABORT, IOCTL_DFU_UPLOAD, IOCTL_DFU_DNLOAD,
    IOCTL_DFU_GET_DEVICE_COUNT, IOCTL_DFU_GET_INTERFACE_DESCRIPTOR, IOCTL_DFU_CYCLE_PORT};

constexpr DWORD kSpcCodes[] = {
    IOCTL_SPC_GET_PIPE_INFO, IOCTL_SPC_GET_DEVICE_DESCRIPTOR, IOCTL_SPC_GET_CONFIG_DESCRIPTOR,
    IOCTL_SPC_VENDOR_REQUEST, IOCTL_SPC_NO_OPERATION, IOCTL_SPC_BLOCK_DOWNLOAD, IOCTL_SPC_RESET_PORT,
    IOCTL_SPC_RESET_PIPE, IOCTL_SPC_ABORT_PIPE, IOCTL_SPC_SELECT_INTERFACE, IOCTL_SPC_GET_STRING_DESCRIPTOR,
    IOCTL_SPC_GET_DESCRIPTOR, IOCTL_SPC_PIPE_READ, IOCTL_SPC_PIPE_WRITE, IOCTL_SPC_GET_FRAME_NUMBER,
    IOCTL_SPC_CONTROL_REQUEST, IOCTL_SPC_GET_LAST_USB_STATUS, IOCTL_SPC_ISO_READ, IOCTL_SPC_ISO_WRITE,
    IOCTL_SPC_GET_DRIVER_VERSION, IOCTL_SPC_START_ISO_STREAM, IOCTL_SPC_STOP_ISO_STREAM, IOCTL_SPC_READ_ISO_BUFFER,
    IOCTL_SPC_SET_FEATURE};

constexpr std::size_t kMaxCalls = 8;
constexpr DWORD kMaxOutput = 1 << 16;
// A call that waits for the printer (a read of the interrupt pipe, an isochronous read) is ended
// by pulling the printer out; this long, in real time, it is given first.
constexpr auto kPendingGrace = std::chrono::milliseconds(100);

struct Call {
    DWORD code = 0;
    unsigned instance = 0;
    DWORD outLength = 0;
    std::vector<BYTE> in;
};

std::vector<Call> ParseCalls(const std::uint8_t* data, std::size_t size, bool spc)
{
    const DWORD* codes = spc ? kSpcCodes : kDfuCodes;
    const std::size_t count = spc ? std::size(kSpcCodes) : std::size(kDfuCodes);
    std::vector<Call> calls;
    std::size_t at = 0;
    while (at < size && calls.size() < kMaxCalls) {
        Call c;
        const BYTE pick = data[at++];
        if (pick < count) {
            c.code = codes[pick];
        } else {
            if (at + 4 > size) break;
            c.code = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<DWORD>(data[at + 3]) << 24;
            at += 4;
        }
        if (at + 4 > size) break;
        c.instance = data[at++] & 3;
        c.outLength = (data[at] | data[at + 1] << 8) % kMaxOutput;
        const BYTE wanted = data[at + 2];
        at += 3;
        const std::size_t inLength = std::min<std::size_t>(wanted, size - at);
        c.in.assign(data + at, data + at + inLength);
        at += inLength;
        calls.push_back(std::move(c));
    }
    return calls;
}

HANDLE Open(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string SpcInstancePath(unsigned digit)
{
    std::string path = SPC_PATH_DASH_FORM;
    path[SPC_PATH_DIGIT_CHAR] = static_cast<char>('0' + digit);
    return path;
}

// No vt-usb interface is listed and no qrnusb instance opens.
bool NothingLeft()
{
    if (!platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU).empty()) return false;
    for (unsigned i = 0; i < 4; ++i) {
        const HANDLE h = Open(SpcInstancePath(i));
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::SetTimeScale(1000);
    platform::usb::StartUsbBus();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const bool spc = data[0] & 1;
    const std::vector<Call> calls = ParseCalls(data + 1, size - 1, spc);
    if (calls.empty()) return 0;

    std::vector<HANDLE> handles;
    if (spc) {
        sim::SimSpcConfig config;
        config.state = data[0] & 2 ? 2 : 0;
        sim::PlugSpcPrinter(config);
        platform::usb::WaitForUsbBus();
        for (unsigned i = 0; i < 4; ++i) handles.push_back(Open(SpcInstancePath(i)));
    } else {
        sim::SimDfuConfig config;
        if (!sim::MakeModelConfig("pelling", config)) __builtin_trap();
        if (data[0] & 2) config.face = sim::PrinterFace::DfuRuntime;
        sim::PlugPrinter(config);
        platform::usb::WaitForUsbBus();
        for (const auto& r : platform::PresentDeviceInterfaces(GUID_CLASS_VTUSB_DFU)) handles.push_back(Open(r.path));
    }

    // The calls run on their own thread, so one that waits for the printer can be ended by pulling
    // the printer out, as an application's pending read is.
    auto worker = std::async(std::launch::async, [&calls, &handles] {
        std::vector<BYTE> in, out;
        for (const Call& c : calls) {
            const HANDLE h = handles.empty() ? INVALID_HANDLE_VALUE : handles[c.instance % handles.size()];
            in = c.in;
            out.assign(c.outLength, 0xCD);
            DWORD returned = 0;
            const BOOL ok = DeviceIoControl(h, c.code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                            out.empty() ? nullptr : out.data(), c.outLength, &returned, nullptr);
            // Never more than the caller's buffer holds.
            if (ok && returned > c.outLength) __builtin_trap();
        }
    });
    worker.wait_for(kPendingGrace);

    sim::UnplugAllPrinters();
    sim::UnplugAllSpcPrinters();
    platform::usb::WaitForUsbBus();
    worker.get();
    for (HANDLE h : handles)
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Every device object the printer made is gone with it.
    if (!NothingLeft()) __builtin_trap();
    return 0;
}
