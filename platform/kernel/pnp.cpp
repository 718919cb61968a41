// The plug-and-play manager: children reported by bus drivers, function drivers picked by one
// match table and loaded once, and the requests of a device's life in the order the real system
// sends them (add-device, start, capabilities ... surprise removal, removal).
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel_internal.h"
#include "platform/kernel/pnp.h"
#include "platform/win/process.h"

namespace platform::kernel {
namespace {

// Which function driver serves which interface. Rows added by tests go in front.
const DriverMatch kBuiltinMatches[] = {
    {0xFE, 0x01, -1, "vt-usb.so"},   // DFU class interfaces (run-time and DFU mode)
    {0xFF, -1, -1, "qrnusb.so"},     // the printers' vendor-specific SPC interfaces
};

struct ChildNode {
    ChildIdentity identity;
    std::string instancePath;  // "usb#vid_0425&pid_0101#6&0000000a&0&port_#0001"
    // Taken from nextNumber when the child is reported, starting at 1; it feeds the instance path,
    // the driver key and the default PDO name.
    unsigned number = 0;
    bool started = false;
};

struct Manager {
    // Held for a whole arrival, removal or restart, including the driver calls; being recursive,
    // the thread holding it may lock it again.
    std::recursive_mutex operations;  // serialises every PnP operation, as the system does
    std::mutex data;                  // guards the tables below (never held across a driver call)
    std::map<DEVICE_OBJECT*, ChildNode> children;
    std::vector<DriverMatch> extraMatches;
    std::map<std::string, PDRIVER_INITIALIZE> builtinDrivers;
    std::map<std::string, DRIVER_OBJECT*> loadedDrivers;  // module -> driver object (null: load failed)
    unsigned nextNumber = 1;
};

Manager& Pnp()
{
    static Manager* m = new Manager;  // drivers stay loaded for the life of the process
    return *m;
}

std::string Hex(unsigned value, int digits)
{
    char buffer[16];
    // Upper-case hex zero-padded to the given width; for example Hex(0x425, 4) gives "0425" and
    // Hex(10, 8) gives "0000000A".
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

std::string DefaultHardwareId(const ChildIdentity& id)
{
    // For example vendor 0x0425, product 0x0101, revision 0x0100 and composite interface 1 give
    // "USB\VID_0425&PID_0101&REV_0100&MI_01".
    std::string s = "USB\\VID_" + Hex(id.idVendor, 4) + "&PID_" + Hex(id.idProduct, 4) + "&REV_" + Hex(id.bcdDevice, 4);
    if (id.composite) s += "&MI_" + Hex(id.interfaceNumber, 2);
    return s;
}

std::string InstancePath(const ChildIdentity& id, unsigned number)
{
    std::string hw = id.hardwareId.empty() ? DefaultHardwareId(id) : id.hardwareId;
    // The device id drops the revision, as the real instance paths do.
    auto rev = hw.find("&REV_");
    // Erases "&REV_" together with its four hex digits, nine characters in all.
    if (rev != std::string::npos) hw.erase(rev, 9);
    std::string instance = "6&" + Hex(number, 8) + "&0&" + (id.location.empty() ? std::to_string(number) : id.location);
    std::string path = hw + "#" + instance;
    // Backslashes become '#' and spaces become '_'. Traced with number 10 and location
    // "Port_#0001", the example gives "usb#vid_0425&pid_0101#6&0000000a&0&port_#0001".
    for (auto& c : path)
        if (c == '\\' || c == '#' || c == ' ') c = c == ' ' ? '_' : '#';
    return Lower(path);
}

NTSTATUS SignalAndStop(DEVICE_OBJECT*, IRP*, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    // Stopping completion here leaves the IRP with SendPnp, which reads its status and frees it
    // itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one PnP request to the top of the child's stack and waits for it.
NTSTATUS SendPnp(DEVICE_OBJECT* pdo, UCHAR minor, DEVICE_CAPABILITIES* capabilities = nullptr)
{
    DEVICE_OBJECT* top = ReferenceAttachedDevice(pdo);
    // A PDO with no stack object to reach yields STATUS_NO_SUCH_DEVICE without sending anything.
    if (!top) return STATUS_NO_SUCH_DEVICE;
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // what a request nobody handled answers
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    // Only IRP_MN_QUERY_CAPABILITIES passes a buffer; every other minor carries null here.
    next->Parameters.DeviceCapabilities.Capabilities = capabilities;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalAndStop, &done, TRUE, TRUE, TRUE);
    // The wait happens only for a pending request, because otherwise the completion routine has
    // already run.
    if (IoCallDriver(top, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    DereferenceDevice(top);
    return status;
}

DRIVER_OBJECT* LoadFunctionDriver(const std::string& module)
{
    Manager& m = Pnp();
    {
        std::lock_guard lock(m.data);
        auto loaded = m.loadedDrivers.find(module);
        // A cached null is returned as well, so a module that failed once stays failed.
        if (loaded != m.loadedDrivers.end()) return loaded->second;
    }
    PDRIVER_INITIALIZE entry = nullptr;
    {
        std::lock_guard lock(m.data);
        auto builtin = m.builtinDrivers.find(module);
        if (builtin != m.builtinDrivers.end()) entry = builtin->second;
    }
    // Entry points registered in this process win over a library of the same module name.
    if (!entry) {
        if (HMODULE library = LoadLibraryA(module.c_str()))
            entry = reinterpret_cast<PDRIVER_INITIALIZE>(GetProcAddress(library, KESTRUN_DRIVER_ENTRY_NAME));
        if (!entry) std::fprintf(stderr, "pnp: cannot load driver %s: %s\n", module.c_str(), LastLibraryError().c_str());
    }
    // The driver object is named after the module up to its first dot; for example "vt-usb.so"
    // gives "\Driver\vt-usb".
    std::u16string name = u"\\Driver\\" + Widen(module.substr(0, module.find('.')));
    DRIVER_OBJECT* driver = entry ? CreateDriverObject(name.c_str(), entry) : nullptr;
    std::lock_guard lock(m.data);
    m.loadedDrivers[module] = driver;  // a failed load is not retried for every child
    return driver;
}

// The caller must hold m.data, and the returned pointer is valid only until that child is erased.
ChildNode* FindNode(DEVICE_OBJECT* pdo)
{
    auto& children = Pnp().children;
    auto found = children.find(pdo);
    return found == children.end() ? nullptr : &found->second;
}

void Forget(DEVICE_OBJECT* pdo)
{
    // Interfaces go first, then the table entry, then the reference that ReportChildArrived took
    // on the PDO.
    DropInterfacesOf(pdo);
    Manager& m = Pnp();
    {
        std::lock_guard lock(m.data);
        m.children.erase(pdo);
    }
    DereferenceDevice(pdo);
}

void TearDown(DEVICE_OBJECT* pdo, UCHAR firstMinor)
{
    Manager& m = Pnp();
    std::lock_guard serial(m.operations);
    {
        std::lock_guard lock(m.data);
        if (!FindNode(pdo)) return;
    }
    // Both requests are sent whatever the first one answers, and the child is forgotten in every
    // case.
    SendPnp(pdo, firstMinor);
    SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    Forget(pdo);
}

}  // namespace

std::string MatchDriver(const ChildIdentity& identity)
{
    Manager& m = Pnp();
    // A field of -1 in a row matches any value. Rows from AddDriverMatch are tried before the
    // built-in ones, and the first fitting row wins; for example class 0xFE with subclass 0x01
    // picks "vt-usb.so".
    auto fits = [&](const DriverMatch& row) {
        return (row.interfaceClass < 0 || row.interfaceClass == identity.interfaceClass) &&
               (row.interfaceSubClass < 0 || row.interfaceSubClass == identity.interfaceSubClass) &&
               (row.idVendor < 0 || row.idVendor == identity.idVendor);
    };
    std::lock_guard lock(m.data);
    for (const auto& row : m.extraMatches)
        if (fits(row)) return row.module;
    for (const auto& row : kBuiltinMatches)
        if (fits(row)) return row.module;
    return {};
}

void AddDriverMatch(const DriverMatch& row)
{
    Manager& m = Pnp();
    std::lock_guard lock(m.data);
    // Inserting at the front lets the row added last override every earlier one.
    m.extraMatches.insert(m.extraMatches.begin(), row);
}

void RegisterBuiltinDriver(const std::string& module, PDRIVER_INITIALIZE entry)
{
    Manager& m = Pnp();
    std::lock_guard lock(m.data);
    // A later registration under the same module name replaces the earlier one, but only until
    // that module is first loaded, after which the cached driver object is used.
    m.builtinDrivers[module] = entry;
}

std::string ChildInstancePath(PDEVICE_OBJECT pdo)
{
    Manager& m = Pnp();
    std::lock_guard lock(m.data);
    ChildNode* node = FindNode(pdo);
    return node ? node->instancePath : std::string();
}

// Properties of the child that user mode reads with SetupDiGetDeviceRegistryProperty.
bool ChildProperties(PDEVICE_OBJECT pdo, std::string& driverKey, std::string& pdoName, std::string& hardwareId,
                     std::string& description, std::string& location)
{
    Manager& m = Pnp();
    std::lock_guard lock(m.data);
    ChildNode* node = FindNode(pdo);
    if (!node) return false;
    char key[64];
    // The fixed key followed by the child number as four decimal digits; for example child 10
    // gives "...\0010".
    std::snprintf(key, sizeof key, "{5C4E7A31-92D8-4B6F-A1E3-7D0F2B9C6A54}\\%04u", node->number);
    driverKey = key;
    std::u16string name = pdo->Private->name;
    // A PDO without a name of its own reports "\Device\" with eight hex digits of its number; for
    // example child 10 gives "\Device\0000000A".
    pdoName = name.empty() ? "\\Device\\" + Hex(node->number, 8) : Narrow(name);
    hardwareId = node->identity.hardwareId.empty() ? DefaultHardwareId(node->identity) : node->identity.hardwareId;
    description = node->identity.description;
    location = node->identity.location;
    return true;
}

NTSTATUS ReportChildArrived(PDEVICE_OBJECT pdo, const ChildIdentity& identity)
{
    Manager& m = Pnp();
    std::lock_guard serial(m.operations);
    {
        std::lock_guard lock(m.data);
        // A second report of the same PDO is refused before anything is sent to it.
        if (FindNode(pdo)) return STATUS_OBJECT_NAME_COLLISION;
        ChildNode node;
        node.identity = identity;
        node.number = m.nextNumber++;
        node.instancePath = InstancePath(identity, node.number);
        m.children.emplace(pdo, node);
    }
    // Held until Forget, so the PDO outlives its table entry.
    ReferenceDevice(pdo);

    std::string module = MatchDriver(identity);
    // Without a matching driver, or without a loadable driver that has AddDevice, the child stays
    // known and unstarted, and the call still answers STATUS_SUCCESS.
    if (module.empty()) return STATUS_SUCCESS;
    DRIVER_OBJECT* driver = LoadFunctionDriver(module);
    if (!driver || !driver->DriverExtension->AddDevice) return STATUS_SUCCESS;

    NTSTATUS status = driver->DriverExtension->AddDevice(driver, pdo);
    if (!NT_SUCCESS(status)) return status;
    status = SendPnp(pdo, IRP_MN_START_DEVICE);
    if (!NT_SUCCESS(status)) return status;
    {
        std::lock_guard lock(m.data);
        // The node is looked up again because m.data was released while the driver ran.
        if (ChildNode* node = FindNode(pdo)) node->started = true;
    }
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    capabilities.Address = 0xFFFFFFFF;
    capabilities.UINumber = 0xFFFFFFFF;
    // The answer to the capabilities query is ignored, and the status of the start is what gets
    // returned.
    SendPnp(pdo, IRP_MN_QUERY_CAPABILITIES, &capabilities);
    return status;
}

void ReportChildGone(PDEVICE_OBJECT pdo) { TearDown(pdo, IRP_MN_SURPRISE_REMOVAL); }

void ReportChildRemoved(PDEVICE_OBJECT pdo) { TearDown(pdo, IRP_MN_QUERY_REMOVE_DEVICE); }

NTSTATUS RestartChild(PDEVICE_OBJECT pdo)
{
    Manager& m = Pnp();
    std::lock_guard serial(m.operations);
    {
        std::lock_guard lock(m.data);
        if (!FindNode(pdo)) return STATUS_NO_SUCH_DEVICE;
    }
    NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE);
    // STATUS_NOT_SUPPORTED, the preset answer of a request nobody handled, counts as agreement to
    // stop. Any other failure is taken back with a cancel-stop, and its status is returned.
    if (!NT_SUCCESS(status) && status != STATUS_NOT_SUPPORTED) {
        SendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
        return status;
    }
    SendPnp(pdo, IRP_MN_STOP_DEVICE);
    // Stop is sent unconditionally once the query-stop has been agreed, and the start's status
    // becomes the result.
    return SendPnp(pdo, IRP_MN_START_DEVICE);
}

}  // namespace platform::kernel
