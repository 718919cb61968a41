/*
 * Turns hot-plug notifications into device objects for the PnP manager. On arrival it reads the
 * device descriptor, the configuration header, the full configuration and the product string. It
 * then creates either one child per interface view of a composite device, or one child for the
 * whole device. Children are kept in a multimap keyed by backend pointer under m_lock. On
 * departure or bus stop they are taken out under the lock and removed outside it: marked gone,
 * reported, their device object deleted and freed. StartUsbBus and StopUsbBus create and destroy
 * the single Bus under g_busLock.
 */
#include "platform/usb/usb_bus.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/usb/bus_child.h"
#include "platform/usb/composite.h"
#include "platform/usb/usb_host.h"
#include "platform/win/session_log.h"

namespace platform::usb {
namespace {

// Passed as the entry routine to CreateDriverObject; it routes PnP, power and internal
// device-control requests to the bus dispatch routines.
NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusDispatchInternalControl;
    return STATUS_SUCCESS;
}

PDRIVER_OBJECT BusDriver()
{
    // A function-local static, so the driver object is created once, on first use, even with
    // concurrent callers.
    static PDRIVER_OBJECT driver = platform::kernel::CreateDriverObject(u"\\Driver\\usbbus", BusEntry);
    return driver;
}

std::string ReadString(UsbDeviceBackend& device, UCHAR index)
{
    std::vector<BYTE> d;
    // Index 0 means the device has no string. Up to 255 bytes are asked for in US English.
    if (index == 0 || !ReadDescriptor(device, USB_STRING_DESCRIPTOR_TYPE, 255, d, index, USB_LANGUAGE_ID_EN_US) || d.size() < 2)
        return {};
    std::string text;
    // Reads UTF-16 code units from byte 2, bounded by both the bytes received and the descriptor's
    // own bLength in d[0]. Any unit with a nonzero high byte becomes '?'. For example, bytes
    // 6,3,'H',0,'i',0 give "Hi".
    for (size_t i = 2; i + 1 < d.size() && i < d[0]; i += 2)
        text += static_cast<char>(d[i + 1] ? '?' : d[i]);
    return text;
}

class Bus : public UsbHotplugListener {
public:
    void DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& device) override
    {
        std::vector<BYTE> dd, head, cfg;
        if (!ReadDescriptor(*device, USB_DEVICE_DESCRIPTOR_TYPE, 18, dd) || dd.size() < 18)
            return;
        // The 9-byte header is read first to learn wTotalLength, stored little-endian in bytes 2
        // and 3. For example, 0x20,0x00 gives 32.
        if (!ReadDescriptor(*device, USB_CONFIGURATION_DESCRIPTOR_TYPE, 9, head) || head.size() < 9)
            return;
        const USHORT total = static_cast<USHORT>(head[2] | head[3] << 8);
        // A device that answers the full read short is dropped without a child.
        if (total < 9 || !ReadDescriptor(*device, USB_CONFIGURATION_DESCRIPTOR_TYPE, total, cfg) || cfg.size() < total)
            return;
        const auto* d = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(dd.data());
        const std::string product = ReadString(*device, d->iProduct);

        platform::kernel::ChildIdentity base;
        base.idVendor = d->idVendor;
        base.idProduct = d->idProduct;
        base.bcdDevice = d->bcdDevice;
        base.location = device->Location();
        base.description = product.empty() ? "USB Device" : product;
        char seen[200];
        std::snprintf(seen, sizeof seen, "arrived: %s %04x:%04x bcd %04x at %s", base.description.c_str(), d->idVendor,
                      d->idProduct, d->bcdDevice, base.location.c_str());
        platform::SessionLogLine("printer", seen);

        // Byte 5 of the configuration is the value sent with SET_CONFIGURATION. If configuring
        // fails, no child is added; otherwise each interface view becomes its own composite child.
        if (IsComposite(dd, cfg)) {
            // The composite parent configures the device once for all its interfaces.
            if (!USBD_SUCCESS(device->SetConfiguration(cfg[5])))
                return;
            for (const auto& view : SplitConfiguration(cfg)) {
                auto identity = base;
                identity.composite = true;
                identity.interfaceNumber = view.interfaceNumber;
                identity.interfaceClass = view.interfaceClass;
                identity.interfaceSubClass = view.interfaceSubClass;
                identity.interfaceProtocol = view.interfaceProtocol;
                AddChild(device, dd, view.configuration, true, identity);
            }
            return;
        }
        // A plain device gets a single child with the whole configuration. Its identity takes the
        // first interface view's fields when there is one.
        auto views = SplitConfiguration(cfg);
        auto identity = base;
        if (!views.empty()) {
            identity.interfaceNumber = views[0].interfaceNumber;
            identity.interfaceClass = views[0].interfaceClass;
            identity.interfaceSubClass = views[0].interfaceSubClass;
            identity.interfaceProtocol = views[0].interfaceProtocol;
        }
        AddChild(device, dd, cfg, false, identity);
    }

    void DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& device) override
    {
        platform::SessionLogLine("printer", "left: at " + device->Location());
        std::vector<BusChild*> leaving;
        {
            // Children are collected and erased under the lock but removed outside it, so
            // ReportChildGone and IoDeleteDevice run without m_lock held.
            std::lock_guard lock(m_lock);
            auto range = m_children.equal_range(device.get());
            for (auto it = range.first; it != range.second; ++it)
                leaving.push_back(it->second);
            m_children.erase(range.first, range.second);
        }
        for (BusChild* child : leaving)
            RemoveChild(child);
    }

    void RemoveAll()
    {
        std::multimap<const UsbDeviceBackend*, BusChild*> all;
        {
            std::lock_guard lock(m_lock);
            // Swapping leaves the member map empty in one step under the lock.
            all.swap(m_children);
        }
        for (auto& [device, child] : all)
            RemoveChild(child);
    }

private:
    // The child is owned by the map entry and reached from the PDO extension. It is freed by
    // RemoveChild, or here if IoCreateDevice fails.
    void AddChild(const std::shared_ptr<UsbDeviceBackend>& device, const std::vector<BYTE>& dd,
                  const std::vector<BYTE>& configuration, bool composite, const platform::kernel::ChildIdentity& identity)
    {
        auto* child = new BusChild;
        child->device = device;
        child->composite = composite;
        child->interfaceNumber = identity.interfaceNumber;
        child->deviceDescriptor = dd;
        child->configuration = configuration;
        // Falls back to 1 when the configuration is too short to hold byte 5.
        child->configurationValue = configuration.size() > 5 ? configuration[5] : 1;

        const std::u16string name = u"\\Device\\USBPDO-" + ToU16(std::to_string(m_nextPdo++));
        UNICODE_STRING uname;
        RtlInitUnicodeString(&uname, name.c_str());
        PDEVICE_OBJECT pdo = nullptr;
        if (!NT_SUCCESS(IoCreateDevice(BusDriver(), sizeof(BusPdoExtension), &uname, FILE_DEVICE_USB, 0, FALSE, &pdo))) {
            delete child;
            return;
        }
        static_cast<BusPdoExtension*>(pdo->DeviceExtension)->child = child;
        // Cleared before the child is reported, so the device object is usable when the PnP
        // manager sees it.
        pdo->Flags &= ~DO_DEVICE_INITIALIZING;
        child->pdo = pdo;
        {
            std::lock_guard lock(m_lock);
            // Recorded before the report, so a DeviceLeft or RemoveAll from then on finds the
            // child and removes it.
            m_children.emplace(device.get(), child);
        }
        // A failed start leaves the child known to the PnP manager; it goes when the device does.
        platform::kernel::ReportChildArrived(pdo, identity);
    }

    static void RemoveChild(BusChild* child)
    {
        // Set first, with release ordering, so ExecuteUrb answers DEVICE_GONE before the device
        // object and the child are torn down.
        child->gone.store(true, std::memory_order_release);
        platform::kernel::ReportChildGone(child->pdo);
        IoDeleteDevice(child->pdo);
        delete child;
    }

    // Widens each byte on its own; the digits from to_string map one to one.
    static std::u16string ToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    std::mutex m_lock;
    std::multimap<const UsbDeviceBackend*, BusChild*> m_children;
    unsigned m_nextPdo = 1;
};

std::mutex g_busLock;
Bus* g_bus = nullptr;

}  // namespace

void StartUsbBus()
{
    std::lock_guard lock(g_busLock);
    // A second start is ignored while a Bus exists.
    if (g_bus)
        return;
    // Creates the driver object before any arrival can ask IoCreateDevice for a PDO.
    BusDriver();
    g_bus = new Bus;
    UsbHost::Instance().SetListener(g_bus);
}

void StopUsbBus()
{
    std::lock_guard lock(g_busLock);
    if (!g_bus)
        return;
    // Unregistered before RemoveAll, so no new arrival reaches a Bus that is about to be deleted.
    UsbHost::Instance().SetListener(nullptr);
    g_bus->RemoveAll();
    delete g_bus;
    g_bus = nullptr;
}

void WaitForUsbBus()
{
    // Both helpers only forward to the host; the bus itself keeps no queue.
    UsbHost::Instance().WaitIdle();
}

bool UsbBusIdle()
{
    return UsbHost::Instance().Idle();
}

}  // namespace platform::usb
