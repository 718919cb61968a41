/*
 * Implements the tool's commands against the DFU driver. RunCommand records the command name,
 * handles list and wait itself, passes the transfer, upgrade, version, history and bundle commands
 * to their own functions, and sends every other name to PerDevice. DevicePaths enumerates present
 * interfaces of the DFU device class through SetupAPI. Target picks one of them by --path or by
 * list index, and Device keeps a Halvex handle open for the length of one command. Results go into
 * the Report as keyed text, numbers and nested objects, with Failed and Stalled writing the shared
 * result and error keys.
 */
#include "tools/kestrun-dfu/commands.h"

#include <cstring>
#include <vector>

#include "contracts/dfu_ioctl.h"
#include "dfu/descriptor_fields.h"
#include "dfuif/halvex.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/devio/devio.h"
#include "contracts/dfu_names.h"
#include "tools/kestrun-dfu/printers.h"
#include "tools/kestrun-dfu/support_bundle.h"
#include "tools/kestrun-dfu/transfer.h"
#include "tools/kestrun-dfu/upgrade.h"

namespace kdfu {

std::vector<std::string> DevicePaths()
{
    std::vector<std::string> paths;
    // Only interfaces of present devices are listed, in SetupAPI's enumeration order, which is the
    // order --device indexes.
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_CLASS_VTUSB_DFU, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (!set)
        return paths;
    SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_CLASS_VTUSB_DFU, i, &data); ++i) {
        DWORD required = 0;
        // The first call only reports the buffer size needed; a size below the fixed detail struct
        // leaves no room for a path, so that entry is skipped.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            continue;
        std::vector<char> storage(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
        // cbSize must be the struct's own size, not the buffer size, for the second call to fill
        // in DevicePath.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    // The loop ends at the first index for which SetupDiEnumDeviceInterfaces fails, normally the
    // one past the last interface.
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

namespace {

// The device a per-device command acts on: --path, or entry --device of the list.
bool Target(const Options& options, std::string& path, Report& report)
{
    // An explicit path wins and is not checked against the list; a bad path shows up later as an
    // open failure.
    if (!options.path.empty()) {
        path = options.path;
        return true;
    }
    const auto paths = DevicePaths();
    // Example: with two devices present, --device 2 reports "no DFU device 2 (2 present)"; with
    // none present, the shorter message is used.
    if (options.device >= static_cast<int>(paths.size())) {
        report.Text("error", paths.empty() ? "no DFU device present"
                                           : "no DFU device " + std::to_string(options.device) + " (" +
                                                 std::to_string(paths.size()) + " present)");
        return false;
    }
    path = paths[static_cast<size_t>(options.device)];
    return true;
}

// An open Halvex handle for the length of one command.
class Device {
public:
    // DFU_Open returns nonzero on success, and the handle is closed only if the open succeeded.
    explicit Device(const std::string& path) { m_open = m_halvex.DFU_Open(path.c_str(), m_handle) != 0; }
    ~Device()
    {
        if (m_open)
            m_halvex.DFU_Close(m_handle);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    bool Open() const { return m_open; }
    CHalvex& Halvex() { return m_halvex; }
    HANDLE Handle() const { return m_handle; }

private:
    CHalvex m_halvex;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_open = false;
};

// A device's strings come through Halvex in the Windows-1252 code page.
constexpr auto kDeviceText = platform::NonUtf8::Windows1252;

std::string String(Device& d, UCHAR index)
{
    // Index 0 means the descriptor names no string, so the device is not asked.
    if (index == 0)
        return {};
    char text[256] = {};
    // One byte less than the buffer is offered, so the zero-filled last byte still terminates the
    // text.
    if (!d.Halvex().DFU_GetStringDescriptor(d.Handle(), index, USB_LANGUAGE_ID_EN_US, text, sizeof(text) - 1))
        return {};
    return text;
}

bool Failed(Report& report, const char* what)
{
    // Returns false so that callers can end with return Failed(...).
    report.Text("result", "failed");
    report.Text("error", what);
    return false;
}

void StateFields(Report& report, const char* key, UCHAR state)
{
    report.Number(key, state);
    // For the key "state", this writes "state" as a number and "stateText" as its name.
    report.Text(std::string(key) + "Text", DfuStateName(state));
}

// Requests the driver accepts while the device refuses them: DETACH in DFU mode, say, comes back
// as a success and leaves the device in dfuERROR with errSTALLEDPKT. The status afterwards tells.
bool Stalled(Device& d, Report& report, const char* what)
{
    DFUSTATUS s{};
    if (!d.Halvex().DFU_Getstatus(d.Handle(), &s))
        return false;  // a device that detached at once answers nothing more: no stall seen
    // Any other state or status is taken to mean the request was not stalled.
    if (s.bState != DFU_STATE_dfuERROR || s.bStatus != DFU_STATUS_errSTALLEDPKT)
        return false;
    report.Text("result", "failed");
    report.Text("error", what);
    StateFields(report, "state", s.bState);
    report.Number("status", s.bStatus);
    report.Text("statusText", DfuStatusName(s.bStatus));
    return true;
}

// Every item gets its path; when the device cannot be opened, the item holds only the path and an
// error.
void ListOne(const std::string& path, Report& report)
{
    report.BeginItem();
    report.Text("path", path);
    Device d(path);
    if (!d.Open()) {
        report.Text("error", "cannot open");
        report.EndItem();
        return;
    }
    USB_DEVICE_DESCRIPTOR dd{};
    _DFU_DESCRIPTORS dfu{};
    // Both reads are tried independently, and a failed read leaves its fields empty or zero rather
    // than dropping the item.
    const bool haveDevice = d.Halvex().DFU_GetDeviceDescriptor(d.Handle(), &dd) != 0;
    const bool haveDfu = d.Halvex().DFU_GetDFUDescriptors(d.Handle(), &dfu) != 0;
    report.Text("name", haveDevice ? String(d, dd.iProduct) : "", kDeviceText);
    report.Text("serial", haveDevice ? String(d, dd.iSerialNumber) : "", kDeviceText);
    report.Hex("vid", haveDevice ? dd.idVendor : 0, 4);
    report.Hex("pid", haveDevice ? dd.idProduct : 0, 4);
    report.Number("bcdDevice", haveDevice ? dd.bcdDevice : 0);
    report.Text("interface", haveDfu ? String(d, dfu.InterfaceDescriptor.iInterface) : "", kDeviceText);
    // Protocol 2 means DFU mode, any other value is reported as run mode, and "?" is used when the
    // DFU descriptors could not be read.
    report.Text("mode", !haveDfu ? "?" : dfu.InterfaceDescriptor.bInterfaceProtocol == 2 ? "DFU" : "RUN");
    UCHAR state = 0;
    if (d.Halvex().DFU_Getstate(d.Handle(), &state))
        StateFields(report, "state", state);
    else
        report.Text("state", "unknown");
    report.EndItem();
}

bool List(const Command&, const Options&, Report& report)
{
    // Always succeeds; with no devices present, the report holds an empty devices array.
    const auto paths = DevicePaths();
    report.BeginArray("devices");
    for (const auto& p : paths)
        ListOne(p, report);
    report.EndArray();
    return true;
}

template <class Descriptor, std::size_t N>
void ReportFields(Report& report, const DescriptorField<Descriptor> (&fields)[N], const Descriptor& d)
{
    for (const auto& field : fields) {
        // A nonzero digit count reports the field as hex of that width; otherwise it is reported
        // as a plain number.
        if (field.reportHexDigits)
            report.Hex(field.key, field.value(d), field.reportHexDigits);
        else
            report.Number(field.key, field.value(d));
    }
}

bool Descriptors(Device& d, Report& report)
{
    USB_DEVICE_DESCRIPTOR dd{};
    USB_CONFIGURATION_DESCRIPTOR cd{};
    USB_INTERFACE_DESCRIPTOR id{};
    _DFU_DESCRIPTORS dfu{};
    // Only the device descriptor is required; the configuration, interface and DFU sections are
    // each left out when their read fails.
    if (!d.Halvex().DFU_GetDeviceDescriptor(d.Handle(), &dd))
        return Failed(report, "device descriptor");
    report.BeginObject("device");
    ReportFields(report, kDeviceDescriptorFields, dd);
    report.Text("manufacturer", String(d, dd.iManufacturer), kDeviceText);
    report.Text("product", String(d, dd.iProduct), kDeviceText);
    report.Text("serialNumber", String(d, dd.iSerialNumber), kDeviceText);
    report.EndObject();
    if (d.Halvex().DFU_GetConfigDescriptor(d.Handle(), &cd)) {
        report.BeginObject("configuration");
        ReportFields(report, kConfigDescriptorFields, cd);
        report.EndObject();
    }
    if (d.Halvex().DFU_GetInterfaceDescriptor(d.Handle(), &id)) {
        report.BeginObject("interface");
        ReportFields(report, kInterfaceDescriptorFields, id);
        report.Text("string", String(d, id.iInterface), kDeviceText);
        report.EndObject();
    }
    if (d.Halvex().DFU_GetDFUDescriptors(d.Handle(), &dfu)) {
        const auto& f = dfu.DfuFunctionalDescriptor;
        report.BeginObject("dfuFunctional");
        // The fields below are reported whether or not the type byte matches, so present tells
        // whether they come from a real functional descriptor.
        report.Bool("present", f.bDescriptorType == USB_DFU_FUNCTIONAL_DESCRIPTOR_TYPE);
        ReportFields(report, kDfuFunctionalDescriptorFields, f);
        report.Bool("canDownload", f.bmAttributes & DFU_ATTR_BIT_CAN_DNLOAD);
        report.Bool("canUpload", f.bmAttributes & DFU_ATTR_BIT_CAN_UPLOAD);
        report.Bool("manifestationTolerant", f.bmAttributes & DFU_ATTR_BIT_MANIFESTATION_TOLERANT);
        report.Bool("willDetach", f.bmAttributes & DFU_ATTR_BIT_WILL_DETACH);
        report.EndObject();
    }
    return true;
}

bool PerDevice(const Command& command, const Options& options, Report& report)
{
    std::string path;
    if (!Target(options, path, report))
        return false;
    // The path is reported before opening, so an open failure still names the device.
    report.Text("path", path);
    Device d(path);
    if (!d.Open())
        return Failed(report, "cannot open the device");
    CHalvex& h = d.Halvex();
    const HANDLE handle = d.Handle();
    const std::string& c = command.name;
    if (c == "descriptors")
        return Descriptors(d, report);
    if (c == "state") {
        UCHAR state = 0;
        if (!h.DFU_Getstate(handle, &state))
            return Failed(report, "DFU_GETSTATE failed");
        StateFields(report, "state", state);
        return true;
    }
    if (c == "status") {
        DFUSTATUS s{};
        if (!h.DFU_Getstatus(handle, &s))
            return Failed(report, "DFU_GETSTATUS failed");
        report.Number("status", s.bStatus);
        report.Text("statusText", DfuStatusName(s.bStatus));
        // The poll timeout is three bytes, least significant first: bytes 10 27 00 give 10000.
        report.Number("pollTimeout", s.bwPollTimeout[0] | s.bwPollTimeout[1] << 8 | s.bwPollTimeout[2] << 16);
        StateFields(report, "state", s.bState);
        report.Number("iString", s.iString);
        return true;
    }
    if (c == "version") {
        _VTUSB_DRIVER_VERSION v{};
        if (!h.DFU_DriverVersion(handle, &v))
            return Failed(report, "driver version failed");
        report.Text("version", std::to_string(v.MajorVersion) + "." + std::to_string(v.MinorVersion) + "." +
                                   std::to_string(v.BuildVersion));
        return true;
    }
    if (c == "count") {
        UCHAR count = 0;
        if (!h.DFU_EnumGetNumberOfDevices(handle, &count))
            return Failed(report, "device count failed");
        report.Number("count", count);
        return true;
    }
    // A name not matched below leaves ok false and ends as "the request failed".
    bool ok = false;
    if (c == "clear")
        ok = h.DFU_Clrstatus(handle) != 0;
    else if (c == "abort")
        ok = h.DFU_Abort(handle) != 0;
    else if (c == "detach") {
        report.Number("timeout", command.argument);
        // The argument is truncated to 16 bits for the detach request.
        ok = h.DFU_Detach(handle, static_cast<USHORT>(command.argument)) != 0;
    } else if (c == "reset")
        ok = h.DFU_USBResetPort(handle) != 0;
    else if (c == "cycle")
        ok = h.DFU_USBCyclePort(handle) != 0;
    if (!ok)
        return Failed(report, "the request failed");
    // The panel's words for a stalled request.
    if (c == "detach" && Stalled(d, report, "Command Detach Stalled."))
        return false;
    if (c == "abort" && Stalled(d, report, "Command ABort Stalled."))
        return false;
    // Reached only when the request succeeded and, for detach and abort, no stall was found.
    report.Text("result", "ok");
    return true;
}

}  // namespace

DeviceIdentity ReadIdentity(const std::string& path)
{
    // Every field but path keeps its default, and answered stays false, unless the device opens
    // and both descriptor reads succeed.
    DeviceIdentity id;
    id.path = path;
    Device d(path);
    if (!d.Open())
        return id;
    USB_DEVICE_DESCRIPTOR dd{};
    _DFU_DESCRIPTORS dfu{};
    if (!d.Halvex().DFU_GetDeviceDescriptor(d.Handle(), &dd) || !d.Halvex().DFU_GetDFUDescriptors(d.Handle(), &dfu))
        return id;
    id.vid = dd.idVendor;
    id.pid = dd.idProduct;
    id.bcd = dd.bcdDevice;
    id.name = String(d, dd.iProduct);
    id.serial = String(d, dd.iSerialNumber);
    // Protocol 2 marks DFU mode, as in ListOne.
    id.dfuMode = dfu.InterfaceDescriptor.bInterfaceProtocol == 2;
    id.answered = true;
    return id;
}

bool RunCommand(const Command& command, const Options& options, Report& report)
{
    // The command name is written first, so every report names it whichever branch runs.
    report.Text("command", command.name);
    if (command.name == "list")
        return List(command, options, report);
    if (command.name == "download")
        return Download(command, options, report);
    if (command.name == "upload")
        return Upload(command, options, report);
    if (command.name == "upgrade")
        return Upgrade(command, options, report);
    if (command.name == "versions")
        return Versions(command, options, report);
    if (command.name == "history")
        return History(command, options, report);
    if (command.name == "support-bundle")
        return SupportBundle(command, options, report);
    if (command.name == "wait") {
        // Blocks in WaitForUsbBus and then always reports ok.
        platform::usb::WaitForUsbBus();
        report.Text("result", "ok");
        return true;
    }
    // Any name not matched above is treated as a per-device request, including names PerDevice
    // does not know.
    return PerDevice(command, options, report);
}

}  // namespace kdfu
