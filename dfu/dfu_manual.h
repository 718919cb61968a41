#pragma once
// The manual DFU commands of the Advanced layout: single requests and descriptor dumps on the
// combo device, DETACH, Abort and the port resets on the selected devices. Every handler runs
// on the window thread.
#include <functional>

#include "dfu/descriptor_fields.h"
#include "dfu/dfu_engine_context.h"

class CDfuManualCommands {
public:
    explicit CDfuManualCommands(CDfuEngineContext& ctx) : m_ctx(ctx) {}

    // Combo device.
    void OnGetState();
    void OnGetStatus();
    void OnClearStatus();
    void OnDriverVersion();
    void OnDeviceDescriptor();
    void OnConfigDescriptor();
    void OnDfuDescriptor();
    void OnInterfaceDescriptor();
    void OnStringDescriptor();

    // Selected devices.
    void OnDetach();
    void OnAbort();
    void OnResetPort();
    void OnCyclePort();

    // The DETACH time-out of box 10193, clamped and written back as the DETACH uses it.
    USHORT ReadDetachTimeout();

    // The attached SPC printer's cached device descriptor, when there is one (the SPC side
    // fills this in); the Device Descriptor dump falls back to it.
    std::function<bool(USB_DEVICE_DESCRIPTOR&)> spcDeviceDescriptor;

private:
    // Opens the combo device; shows "Device Not Present" when that fails.
    bool OpenCombo(class CDfuDeviceHandle& h);
    // Whether a request succeeded; a device that went away meanwhile is said once, as at open.
    bool Answered(DWORD result);
    // Runs fn on each selected device (opened by path, in list order); stops at a device that
    // cannot be opened or when fn returns false.
    void ForSelected(const char* verb, const std::function<bool(DEVICEINFO&, HANDLE)>& fn);
    void DumpDeviceDescriptor(const USB_DEVICE_DESCRIPTOR& d);
    template <class Descriptor, std::size_t N>
    void TraceFields(const DescriptorField<Descriptor> (&fields)[N], const Descriptor& d, bool inDfuDump = false);

    CDfuEngineContext& m_ctx;
};
