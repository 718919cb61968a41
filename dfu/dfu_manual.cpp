/*
 * Runs the manual DFU commands. Each combo-device handler opens the combo entry through a
 * CDfuDeviceHandle, sends one request through the request layer, closes the handle and writes the
 * answer to a panel field or to the trace. The selected-device commands go through ForSelected.
 * ForSelected opens every selected record by its path and hands the open handle to a per-command
 * lambda. OpenCombo and Answered share one "Device Not Present" box, so a device that vanishes is
 * reported once, whether it fails at open or at the request. Descriptor dumps print one trace line
 * per entry of a field table through TraceFields.
 */
#include "dfu/dfu_manual.h"

#include <algorithm>
#include <cstdio>

#include "dfu/descriptor_fields.h"
#include "dfu/device_records.h"
#include "platform/win/message_box.h"

namespace {

// The largest value a USHORT holds; ReadDetachTimeout clamps to it so that the final cast cannot
// wrap.
constexpr DWORD kMaxDetachTimeout = 65535;
// Length passed to the driver for one string. The local buffers are one byte longer and zeroed, so
// the text stays terminated even when the driver fills all 150 bytes.
constexpr USHORT kStringBufferLength = 150;

}  // namespace

template <class Descriptor, std::size_t N>
void CDfuManualCommands::TraceFields(const DescriptorField<Descriptor> (&fields)[N], const Descriptor& d, bool inDfuDump)
{
    // Walks the table in order and writes one trace line per field. In a DFU dump, a field that
    // has its own dfuDumpFormat uses it; every other field keeps traceFormat.
    for (const auto& field : fields) {
        CString line;
        line.Format(inDfuDump && field.dfuDumpFormat ? field.dfuDumpFormat : field.traceFormat, field.value(d));
        m_ctx.panel.AddTraceLine(line);
    }
}

bool CDfuManualCommands::OpenCombo(CDfuDeviceHandle& h)
{
    // Any result but OK, a missing combo selection included, gets the same box.
    if (m_ctx.requests.OpenSelectedDfuDevice(h.Ref()) == DFU_RESULT_OK) return true;
    m_ctx.panel.Prompt("Device Not Present", "Error", MB_OK);
    return false;
}

bool CDfuManualCommands::Answered(DWORD result)
{
    // Only a vanished device is reported here. For other failure codes, the request layer shows
    // its own box for the requests that have one. Returns true only for DFU_RESULT_OK.
    if (result == DFU_RESULT_NOT_PRESENT) m_ctx.panel.Prompt("Device Not Present", "Error", MB_OK);
    return result == DFU_RESULT_OK;
}

void CDfuManualCommands::OnGetState()
{
    CDfuDeviceHandle h(m_ctx.requests);
    // Early returns leave the handle to the CDfuDeviceHandle destructor, which closes it.
    if (!OpenCombo(h)) return;
    UCHAR state = 0;
    if (!Answered(m_ctx.requests.DfuGetState(h.Get(), state))) return;
    h.Close();
    CString text;
    // One state byte as two hex digits, e.g. 5 becomes "0x05".
    text.Format("0x%02x", state);
    m_ctx.panel.ShowField(PanelField::DfuState, text);
}

void CDfuManualCommands::OnGetStatus()
{
    CDfuDeviceHandle h(m_ctx.requests);
    if (!OpenCombo(h)) return;
    DFUSTATUS status{};
    status.bStatus = 0xDD;
    if (!Answered(m_ctx.requests.DfuGetStatus(h.Get(), status))) return;
    h.Close();
    CString text;
    text.Format("0x%02x", status.bStatus);
    m_ctx.panel.ShowField(PanelField::DfuStatus, text);
}

void CDfuManualCommands::OnClearStatus()
{
    CDfuDeviceHandle h(m_ctx.requests);
    if (!OpenCombo(h)) return;
    if (!Answered(m_ctx.requests.DfuClearStatus(h.Get()))) return;
    h.Close();
    // The shown state and status are emptied, since the cleared device no longer reports them.
    m_ctx.panel.ShowField(PanelField::DfuState, "");
    m_ctx.panel.ShowField(PanelField::DfuStatus, "");
    // The record is looked up only after the clear went out. A missing record gives a box, but the
    // device's status is already cleared.
    DEVICEINFO* device = m_ctx.table.GetComboDevice();
    if (!device) {
        m_ctx.panel.Prompt("Could Not find device related information", "Error", MB_OK);
        return;
    }
    // Puts the device's progress bar back to its start.
    m_ctx.table.SetProgressPos(*device, 0);
}

void CDfuManualCommands::OnDriverVersion()
{
    CDfuDeviceHandle h(m_ctx.requests);
    if (!OpenCombo(h)) return;
    _VTUSB_DRIVER_VERSION v{};
    const DWORD result = m_ctx.requests.DfuGetDriverVersion(h.Get(), v);
    // Closed before the result is judged, so the handle is released on both paths.
    h.Close();
    if (!Answered(result)) return;
    CString line;
    line.Format("MajorVersion.MinorVersion.BuildVersion: %d.%d.%d", v.MajorVersion, v.MinorVersion, v.BuildVersion);
    m_ctx.panel.AddTraceLine(line);
}

void CDfuManualCommands::DumpDeviceDescriptor(const USB_DEVICE_DESCRIPTOR& d)
{
    m_ctx.panel.AddTraceLine("Device Descriptor:");
    TraceFields(kDeviceDescriptorFields, d);
}

void CDfuManualCommands::OnDeviceDescriptor()
{
    CDfuDeviceHandle h(m_ctx.requests);
    USB_DEVICE_DESCRIPTOR d{};
    // Open failure is handled here rather than through OpenCombo, whose box would come before the
    // fallback. The box shows only when there is no fallback or the fallback returns false.
    if (m_ctx.requests.OpenSelectedDfuDevice(h.Ref()) != DFU_RESULT_OK) {
        if (spcDeviceDescriptor && spcDeviceDescriptor(d))
            DumpDeviceDescriptor(d);
        else
            m_ctx.panel.Prompt("Device Not Present", "Error", MB_OK);
        return;
    }
    const DWORD result = m_ctx.requests.DfuGetDeviceDescriptor(h.Get(), d);
    h.Close();
    if (Answered(result)) DumpDeviceDescriptor(d);
}

void CDfuManualCommands::OnConfigDescriptor()
{
    CDfuDeviceHandle h(m_ctx.requests);
    if (!OpenCombo(h)) return;
    USB_CONFIGURATION_DESCRIPTOR d{};
    const DWORD result = m_ctx.requests.DfuGetConfigDescriptor(h.Get(), d);
    h.Close();
    if (!Answered(result)) return;
    m_ctx.panel.AddTraceLine("Configuration Descriptor:");
    TraceFields(kConfigDescriptorFields, d);
}

void CDfuManualCommands::OnDfuDescriptor()
{
    CDfuDeviceHandle h(m_ctx.requests);
    if (!OpenCombo(h)) return;
    _DFU_DESCRIPTORS d{};
    const DWORD result = m_ctx.requests.DfuGetDfuDescriptors(h.Get(), d);
    h.Close();
    if (!Answered(result)) return;
    m_ctx.panel.AddTraceLine("DFU Interface Descriptor:");
    // The interface descriptor inside a DFU dump uses the DFU dump formats; the functional
    // descriptor below keeps the ordinary ones.
    TraceFields(kInterfaceDescriptorFields, d.InterfaceDescriptor, true);
    m_ctx.panel.AddTraceLine("DFU Functional Descriptor:");
    TraceFields(kDfuFunctionalDescriptorFields, d.DfuFunctionalDescriptor);
}

void CDfuManualCommands::OnInterfaceDescriptor()
{
    CDfuDeviceHandle h(m_ctx.requests);
    if (!OpenCombo(h)) return;
    USB_INTERFACE_DESCRIPTOR i{};
    const DWORD result = m_ctx.requests.DfuGetInterfaceDescriptor(h.Get(), i);
    h.Close();
    if (!Answered(result)) return;
    m_ctx.panel.AddTraceLine("Interface Descriptor:");
    TraceFields(kInterfaceDescriptorFields, i);
}

void CDfuManualCommands::OnStringDescriptor()
{
    const int sel = m_ctx.table.ComboSelection();
    // Checked first, with its own box, because the string indices come from the selected record.
    if (sel < 0) {
        m_ctx.panel.Prompt("No Device is selected", "Error", MB_OK);
        return;
    }
    DEVICEINFO* device = m_ctx.table.ComboRecord(sel);
    if (!device) return;
    // The indices come from the descriptors cached in the device record, not from the device.
    const auto dd = DeviceDescOf(*device);
    const struct {
        const char* label;
        UCHAR index;
    } strings[] = {
        {"Interface String", DfuDescOf(*device).InterfaceDescriptor.iInterface},
        {"Manufacturer", dd.iManufacturer},
        {"Product", dd.iProduct},
        {"SerialNumber", dd.iSerialNumber},
    };
    CDfuDeviceHandle h(m_ctx.requests);
    if (!OpenCombo(h)) return;
    m_ctx.panel.AddTraceLine("String Descriptors:");
    for (const auto& s : strings) {
        // Zeroed on each pass, so a failed answer never shows the previous string's text.
        char text[kStringBufferLength + 1] = {};
        CString line;
        // Each call goes through the request layer's probe and pause, so four strings cost four
        // probes.
        const DWORD result = m_ctx.requests.DfuGetStringDescriptor(h.Get(), s.index, text, kStringBufferLength);
        if (result == DFU_RESULT_OK) {
            line.Format("%s (%d): %s", s.label, s.index, text);
            m_ctx.panel.AddTraceLine(line);
        } else if (result == DFU_RESULT_NOT_PRESENT) {
            Answered(result);
            return;  // the other strings would only say it again
        } else {
            line.Format("Failed to query string descriptor for device %s, Interface %d", device->m_strName.GetString(), s.index);
            m_ctx.panel.Prompt(line, "Error", MB_OK);
        }
    }
}

void CDfuManualCommands::ForSelected(const char* verb, const std::function<bool(DEVICEINFO&, HANDLE)>& fn)
{
    std::vector<DEVICEINFO*> list;
    if (!m_ctx.table.SelectedDevicesOrSay(list, kNoDeviceSelectedMany)) return;
    for (DEVICEINFO* device : list) {
        // Hold keeps the record alive while its device is worked on. A record that can no longer
        // be held is skipped without a word.
        auto held = m_ctx.table.Hold(device);
        if (!held) continue;
        m_ctx.panel.AddTraceLine(CString(verb) + " Device " + held->m_strName);
        // Declared inside the loop, so each device's handle is closed at the end of its pass,
        // before the next device is opened.
        CDfuDeviceHandle h(m_ctx.requests);
        if (m_ctx.requests.OpenDfuDevice(held->m_strPath, h.Ref()) != DFU_RESULT_OK) {
            m_ctx.panel.Prompt("Device Not Present", "Error", MB_OK);
            // One device that cannot be opened ends the whole run, and the devices after it are
            // left untouched.
            return;
        }
        if (!fn(*held, h.Get())) return;
    }
}

USHORT CDfuManualCommands::ReadDetachTimeout()
{
    const CString text = m_ctx.panel.DetachTimeoutText();
    unsigned value = 0;
    // Text that does not start with a number counts as 0.
    if (std::sscanf(text.GetString(), "%u", &value) != 1) value = 0;
    // e.g. "70000" becomes 65535, and the box is rewritten as "65535" so that it shows what the
    // DETACH will use.
    if (value > kMaxDetachTimeout) {
        value = kMaxDetachTimeout;
        CString clamped;
        clamped.Format("%05d", static_cast<int>(kMaxDetachTimeout));
        m_ctx.panel.ShowField(PanelField::DetachTimeout, clamped);
    }
    return static_cast<USHORT>(value & 0xFFFF);
}

void CDfuManualCommands::OnDetach()
{
    // Read once, before the loop, so every selected device gets the same time-out.
    const USHORT timeout = ReadDetachTimeout();
    ForSelected("Detaching", [&](DEVICEINFO& device, HANDLE h) {
        if (!Answered(m_ctx.requests.DfuDetach(h, timeout))) return false;
        // A device whose functional descriptor lacks the will-detach bit does not leave on its
        // own, so its port is cycled. That call's result is not checked.
        if (!(DfuDescOf(device).DfuFunctionalDescriptor.bmAttributes & DFU_ATTR_BIT_WILL_DETACH))
            m_ctx.requests.DfuCyclePort(h);
        return true;
    });
}

void CDfuManualCommands::OnAbort()
{
    std::vector<std::shared_ptr<DEVICEINFO>> aborted;
    ForSelected("Aborting", [&](DEVICEINFO& device, HANDLE h) {
        // The ABORT result is not checked, so one failing device does not stop the others.
        m_ctx.requests.DfuAbort(h);
        // Held a second time so that the record outlives the lambda until its cancellation below.
        if (auto held = m_ctx.table.Hold(&device)) aborted.push_back(std::move(held));
        return true;
    });
    // Each device's worker ends after its own ABORT went out on its own handle (now closed).
    for (auto& device : aborted) m_ctx.CancelDeviceOperation(*device);
}

void CDfuManualCommands::OnResetPort()
{
    ForSelected("Resetting", [&](DEVICEINFO&, HANDLE h) {
        // The lambda always returns true, so the run stops only at a device that cannot be opened.
        m_ctx.requests.DfuResetPort(h);
        return true;
    });
}

void CDfuManualCommands::OnCyclePort()
{
    ForSelected("Cycling", [&](DEVICEINFO&, HANDLE h) {
        // The cycle result is not checked; only an open failure ends the run.
        m_ctx.requests.DfuCyclePort(h);
        return true;
    });
}
