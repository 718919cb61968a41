/*
 * Emulates usbfs device nodes on a umockdev testbed so that each plugged-in device back end
 * answers the usbfs ioctls a libusb program sends to its node. DeviceArrived reads the back end's
 * descriptors, picks a port and device number, writes a sysfs record with the descriptors in hex,
 * and attaches an EmulatedDevice as the node's ioctl handler. DeviceLeft and the destructor retire
 * it. On umockdev's thread, Ioctl answers each request at once. A submitted URB goes to a
 * per-endpoint queue served by that endpoint's worker thread, which calls the back end, and a
 * finished URB waits in a completed list until its own client reaps it. Each device's lock guards
 * its queues, running transfers and flags, and the emulation's lock guards the device maps.
 */
#include "platform/usb/usbfs_emulation.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform::usb {
namespace {

// One submitted URB: the client's record and data buffer as umockdev fetched them.
struct Urb {
    // Both references are taken on submit and released, together with the Urb, when the client
    // reaps it or Join empties the completed list; buffer stays null for a zero-length transfer.
    UMockdevIoctlData* record = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    unsigned long address = 0;  // where the client keeps the record
    const void* client = nullptr;  // the connection that submitted it (each open of the node)
    // Set by DISCARDURB while the transfer runs on its worker, so Work ends it with ENOENT
    // whatever the back end returned.
    bool cancelled = false;

    // Views the resolved record's bytes in the kernel's usbdevfs_urb layout; Finish writes status
    // and actual_length through it.
    usbdevfs_urb& Fields() const { return *reinterpret_cast<usbdevfs_urb*>(record->data); }
};

// Turns a back end status into the positive errno usbfs reports for a URB; Finish stores its
// negation. Every failure not listed becomes EPROTO.
int ErrnoOf(USBD_STATUS s)
{
    if (USBD_SUCCESS(s))
        return 0;
    switch (s) {
    case USBD_STATUS_STALL_PID:
    case USBD_STATUS_ENDPOINT_HALTED:
        return EPIPE;
    case USBD_STATUS_CANCELED:
        return ENOENT;
    case USBD_STATUS_DEVICE_GONE:
        return ESHUTDOWN;
    case USBD_STATUS_BABBLE_DETECTED:
    case USBD_STATUS_DATA_OVERRUN:
        return EOVERFLOW;
    default:
        return EPROTO;
    }
}

// Two lowercase hex digits per byte with no separator: bytes 0x12, 0x01 give "1201", the form of
// the record's H: descriptors line.
std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string text;
    char two[3];
    for (BYTE b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

}  // namespace

// One emulated device node and the threads that answer it.
struct EmulatedDevice {
    UsbHost* host = nullptr;  // where the back end is plugged in
    std::shared_ptr<UsbDeviceBackend> backend;
    std::string syspath;
    std::string node;
    unsigned port = 0;
    bool locked = false;  // the node is root's only
    // Owned by the device: the emulation's destructor detaches, disconnects and unrefs them after
    // the workers are joined.
    UMockdevIoctlBase* handler = nullptr;
    gulong signal = 0;

    std::mutex lock;
    std::condition_variable changed;
    bool removed = false;  // requests fail with ENODEV, pending ones ended with ESHUTDOWN
    // Set only by Join; a worker returns once stop is set and its queue is empty, so queued URBs
    // are still finished first.
    bool stop = false;
    std::map<UCHAR, std::deque<Urb*>> queues;  // per endpoint (0 for control)
    std::map<UCHAR, Urb*> current;             // being carried out on the endpoint's thread
    // One thread per endpoint, started by the first submit to that endpoint and joined only by
    // Join.
    std::map<UCHAR, std::thread> workers;
    // Finished URBs of every client in completion order, waiting to be reaped.
    std::deque<Urb*> completed;

    // Stores the negated errno, so a stall reads -EPIPE. Reap requests never wait, so no
    // notification is sent.
    void Finish(Urb* urb, int status, ULONG actual)  // lock held
    {
        urb->Fields().status = -status;
        urb->Fields().actual_length = static_cast<int>(actual);
        completed.push_back(urb);
    }

    // An endpoint worker's loop. It takes URBs in submission order, drops the lock while the back
    // end carries one out so Ioctl keeps answering, then finishes it. Once the device is removed,
    // queued URBs end with ESHUTDOWN without reaching the back end.
    void Work(UCHAR endpoint)
    {
        std::unique_lock guard(lock);
        // The reference stays valid while the lock is released: std::map never moves its elements,
        // and queue entries are never erased.
        auto& queue = queues[endpoint];
        for (;;) {
            changed.wait(guard, [&] { return stop || !queue.empty(); });
            // Reached only with stop set, after the queue has drained.
            if (queue.empty())
                return;
            Urb* urb = queue.front();
            queue.pop_front();
            if (removed) {
                Finish(urb, ESHUTDOWN, 0);
                continue;
            }
            // Recorded so that DISCARDURB and Remove can find the running transfer and abort its
            // endpoint.
            current[endpoint] = urb;
            guard.unlock();
            const auto& f = urb->Fields();
            auto* data = urb->buffer ? urb->buffer->data : nullptr;
            ULONG actual = 0;
            USBD_STATUS s = USBD_STATUS_INVALID_PARAMETER;
            // A control URB's buffer starts with the 8-byte setup packet, and the data stage
            // follows it. wLength must fit in what is left: buffer_length 72 allows wLength up to
            // 64. Otherwise the status stays INVALID_PARAMETER and the URB ends with EPROTO.
            if (f.type == USBDEVFS_URB_TYPE_CONTROL && f.buffer_length >= 8) {
                USB_DEFAULT_PIPE_SETUP_PACKET setup;
                std::memcpy(&setup, data, sizeof(setup));
                if (setup.wLength <= f.buffer_length - 8)
                    s = backend->ControlTransfer(setup, data + 8, actual);
            } else if (f.type == USBDEVFS_URB_TYPE_BULK || f.type == USBDEVFS_URB_TYPE_INTERRUPT) {
                // The whole buffer length is offered, and actual receives how much moved.
                s = backend->BulkOrInterruptTransfer(f.endpoint, data, static_cast<ULONG>(f.buffer_length), actual);
            }
            guard.lock();
            current.erase(endpoint);
            // Cancellation takes precedence over removal, and removal over the back end's own
            // status.
            Finish(urb, urb->cancelled ? ENOENT : removed ? ESHUTDOWN : ErrnoOf(s), actual);
        }
    }

    // Called on umockdev's thread: answers at once, never waits for the device.
    bool Ioctl(UMockdevIoctlClient* client)
    {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        auto reply = [&](long ret, int error) {
            umockdev_ioctl_client_complete(client, ret, error);
            return true;
        };
        auto value = [&](gsize size, auto& out) {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
            if (!d)
                return false;
            std::memcpy(&out, d->data, size);
            umockdev_ioctl_data_unref(d);
            return true;
        };
        // One lock covers the whole answer, except that back end calls are made with it released.
        std::unique_lock guard(lock);
        // Reaping is handled before the removed check, so a client can still collect URBs that
        // ended after disconnect. A blocking REAPURB is answered like REAPURBNDELAY, with EAGAIN
        // when nothing of this client's is ready.
        if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
            // Each open of the node reaps its own requests only (two programs may share a device).
            auto mine = std::find_if(completed.begin(), completed.end(), [&](Urb* u) { return u->client == client; });
            // Once the device is removed and nothing is left for this client, ENODEV tells it the
            // device is gone instead of asking it to retry.
            if (mine == completed.end())
                return reply(-1, removed ? ENODEV : EAGAIN);
            Urb* urb = *mine;
            completed.erase(mine);
            // The argument is a pointer-sized slot in the client, and it receives the record,
            // which is how usbfs hands back the finished URB.
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
            if (slot) {
                umockdev_ioctl_data_set_ptr(slot, 0, urb->record);
                umockdev_ioctl_data_unref(slot);
            }
            // The URB is freed even when the slot could not be written (EFAULT), since it has
            // already left the completed list.
            reply(slot ? 0 : -1, slot ? 0 : EFAULT);
            if (urb->buffer)
                umockdev_ioctl_data_unref(urb->buffer);
            umockdev_ioctl_data_unref(urb->record);
            delete urb;
            return true;
        }
        // DISCARDURB names the URB by the client's address of its record.
        if (request == USBDEVFS_DISCARDURB) {
            unsigned long address = 0;
            std::memcpy(&address, arg->data, sizeof(address));
            // A URB that is still queued ends at once with ENOENT and never reaches the back end.
            for (auto& [endpoint, queue] : queues)
                for (auto it = queue.begin(); it != queue.end(); ++it)
                    if ((*it)->address == address) {
                        Urb* urb = *it;
                        queue.erase(it);
                        Finish(urb, ENOENT, 0);
                        return reply(0, 0);
                    }
            // A running URB is only marked, and its endpoint is aborted; the worker finishes it
            // with ENOENT when the back end returns.
            for (auto& [endpoint, urb] : current)
                if (urb->address == address) {
                    urb->cancelled = true;
                    // Copied before unlocking, because the worker may erase the current entry as
                    // soon as the lock is released.
                    const UCHAR e = endpoint;
                    guard.unlock();
                    backend->AbortEndpoint(e);
                    return reply(0, 0);
                }
            // Neither queued nor running: already completed, or unknown.
            return reply(-1, EINVAL);
        }
        // All other requests fail from here on once the device is removed; only reap and discard
        // stay open.
        if (removed)
            return reply(-1, ENODEV);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const std::uint32_t caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(caps), nullptr);
            if (!d)
                return reply(-1, EFAULT);
            std::memcpy(d->data, &caps, sizeof(caps));
            umockdev_ioctl_data_unref(d);
            return reply(0, 0);
        }
        case USBDEVFS_SUBMITURB: {
            // Submitting only queues the URB and answers; the transfer runs later on the
            // endpoint's worker.
            auto* urb = new Urb;
            urb->record = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            if (!urb->record) {
                delete urb;
                return reply(-1, EFAULT);
            }
            // client_addr is the key DISCARDURB matches against.
            urb->address = urb->record->client_addr;
            urb->client = client;
            const auto& f = urb->Fields();
            // Isochronous URBs are refused. Any other type besides control, bulk and interrupt is
            // queued, and Work ends it with EPROTO.
            if (f.type == USBDEVFS_URB_TYPE_ISO) {
                umockdev_ioctl_data_unref(urb->record);
                delete urb;
                return reply(-1, EINVAL);
            }
            // The record's buffer field is a client pointer; resolving it at that offset fetches
            // the buffer_length bytes it points to.
            if (f.buffer_length > 0)
                urb->buffer = umockdev_ioctl_data_resolve(urb->record, offsetof(usbdevfs_urb, buffer),
                                                          static_cast<gsize>(f.buffer_length), nullptr);
            // Every control transfer shares endpoint 0's queue, whatever endpoint it names, so
            // control transfers run one at a time in order.
            const UCHAR endpoint = f.type == USBDEVFS_URB_TYPE_CONTROL ? 0 : f.endpoint;
            queues[endpoint].push_back(urb);
            // Only the first submit to an endpoint starts a worker for it.
            if (!workers.count(endpoint))
                workers.emplace(endpoint, std::thread([this, endpoint] { Work(endpoint); }));
            changed.notify_all();
            return reply(0, 0);
        }
        // Accepted with no effect; interface claims are not recorded.
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
            return reply(0, 0);
        case USBDEVFS_IOCTL:
        case USBDEVFS_GETDRIVER:
            return reply(-1, ENODATA);  // no kernel driver holds the emulated interfaces
        // The back end is called with the lock released, so workers can keep finishing URBs
        // meanwhile.
        case USBDEVFS_SETCONFIGURATION: {
            unsigned int v = 0;
            if (!value(sizeof(v), v))
                return reply(-1, EFAULT);
            guard.unlock();
            return reply(USBD_SUCCESS(backend->SetConfiguration(static_cast<UCHAR>(v))) ? 0 : -1, EPIPE);
        }
        case USBDEVFS_SETINTERFACE: {
            usbdevfs_setinterface v{};
            if (!value(sizeof(v), v))
                return reply(-1, EFAULT);
            guard.unlock();
            const USBD_STATUS s = backend->SetInterface(static_cast<UCHAR>(v.interface), static_cast<UCHAR>(v.altsetting));
            return reply(USBD_SUCCESS(s) ? 0 : -1, USBD_SUCCESS(s) ? 0 : EPIPE);
        }
        // The argument is the endpoint address, passed on to ResetEndpoint.
        case USBDEVFS_CLEAR_HALT: {
            unsigned int v = 0;
            if (!value(sizeof(v), v))
                return reply(-1, EFAULT);
            guard.unlock();
            const USBD_STATUS s = backend->ResetEndpoint(static_cast<UCHAR>(v));
            return reply(USBD_SUCCESS(s) ? 0 : -1, USBD_SUCCESS(s) ? 0 : EPIPE);
        }
        case USBDEVFS_RESET: {
            // The printers come back from a reset as a new device (another face, another number):
            // as the kernel does then, this node is gone for its users.
            guard.unlock();
            backend->ResetPort();
            // Removed before Reenumerate, so no URB of the old node stays pending.
            Remove();
            host->Reenumerate(backend.get());
            return reply(-1, ENODEV);
        }
        default:
            // ENOTTY is the usual answer to an ioctl a node does not support.
            return reply(-1, ENOTTY);
        }
    }

    // Fails what is pending (the printer has gone), so no client waits on this node any more.
    void Remove()
    {
        // Endpoints with a transfer in progress are aborted after the lock is dropped; their
        // workers then finish those transfers with ESHUTDOWN.
        std::vector<UCHAR> busy;
        {
            std::lock_guard guard(lock);
            // Runs at most once per device: a reset followed by the device leaving calls Remove
            // twice.
            if (removed)
                return;
            removed = true;
            for (auto& [endpoint, queue] : queues) {
                for (Urb* urb : queue)
                    Finish(urb, ESHUTDOWN, 0);
                queue.clear();
            }
            for (auto& [endpoint, urb] : current)
                busy.push_back(endpoint);
        }
        for (UCHAR e : busy)
            backend->AbortEndpoint(e);
    }

    // Called by the destructor after the device is retired. Workers wake on stop, drain their
    // queues and exit; then every URB left in completed, reaped or not, is freed here.
    void Join()
    {
        {
            std::lock_guard guard(lock);
            stop = true;
            changed.notify_all();
        }
        // Joined without the lock, because each worker needs it to finish its last URB.
        for (auto& [endpoint, thread] : workers)
            thread.join();
        workers.clear();
        for (Urb* urb : completed) {
            if (urb->buffer)
                umockdev_ioctl_data_unref(urb->buffer);
            umockdev_ioctl_data_unref(urb->record);
            delete urb;
        }
        completed.clear();
    }
};

namespace {

// A device is built on the thread that plugs it in and used on umockdev's worker thread, which
// finds it through GLib's own (futex) locks; ThreadSanitizer cannot see those and took every
// first request for a race with the device's construction. The hand-over is made through a lock
// of ours: released once the device is whole, taken before each request.
std::mutex& HandOver()
{
    static std::mutex m;
    return m;
}

// GLib's handle-ioctl callback; self is the EmulatedDevice given when the signal was connected.
// Taking and dropping HandOver orders this call after DeviceArrived released it.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    { std::lock_guard published(HandOver()); }
    return static_cast<EmulatedDevice*>(self)->Ioctl(client);
}

}  // namespace

struct UsbfsEmulation::Impl {
    UMockdevTestbed* testbed = nullptr;
    UsbHost* host = nullptr;
    std::string root;
    mutable std::mutex lock;
    unsigned nextDevnum = 2;  // 1 is the root hub's
    // Copied into each device as it arrives, so a change does not reach nodes already present.
    bool locked = false;
    // Keyed by the back end's address, so a back end has at most one node at a time.
    std::map<const UsbDeviceBackend*, EmulatedDevice*> present;
    std::vector<EmulatedDevice*> all;  // present and gone, joined at the end

    // Ends pending work, sends a remove uevent and deletes the sysfs entry. The EmulatedDevice
    // stays in all, with its handler still attached, until the destructor joins its threads.
    void Retire(EmulatedDevice* d)
    {
        d->Remove();
        umockdev_testbed_uevent(testbed, d->syspath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, d->syspath.c_str());
    }
};

bool UsbfsEmulation::Available(std::string& why)
{
    // umockdev's own check looks for a testbed as well, which is made only later.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "umockdev-preload"))
        return true;
    why = "not running under umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0)";
    return false;
}

// The testbed is created at once; its root path is copied and GLib's string freed.
UsbfsEmulation::UsbfsEmulation(UsbHost& host) : m(std::make_unique<Impl>())
{
    m->host = &host;
    m->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(m->testbed);
    m->root = root;
    g_free(root);
}

UsbfsEmulation::~UsbfsEmulation()
{
    // Present devices are retired under the lock and joined after it is released, with retired
    // ones from all.
    std::vector<EmulatedDevice*> all;
    {
        std::lock_guard guard(m->lock);
        for (auto& [backend, d] : m->present)
            m->Retire(d);
        m->present.clear();
        all.swap(m->all);
    }
    for (EmulatedDevice* d : all) {
        d->Join();
        umockdev_testbed_detach_ioctl(m->testbed, d->node.c_str(), nullptr);
        g_signal_handler_disconnect(d->handler, d->signal);
        g_object_unref(d->handler);
        delete d;
    }
    // The testbed removes its folder when it goes.
    g_object_unref(m->testbed);
}

// Reads the device descriptor, then the 9-byte configuration header to get the total length, then
// the whole first configuration. Any short read leaves the device without a node.
void UsbfsEmulation::DeviceArrived(const std::shared_ptr<UsbDeviceBackend>& device)
{
    std::vector<BYTE> dd, head, cfg;
    if (!ReadDescriptor(*device, USB_DEVICE_DESCRIPTOR_TYPE, 18, dd) || dd.size() < 18)
        return;
    if (!ReadDescriptor(*device, USB_CONFIGURATION_DESCRIPTOR_TYPE, 9, head) || head.size() < 9)
        return;
    // wTotalLength is little-endian at offsets 2 and 3: bytes 0x20, 0x00 give 32.
    const USHORT total = static_cast<USHORT>(head[2] | head[3] << 8);
    if (!ReadDescriptor(*device, USB_CONFIGURATION_DESCRIPTOR_TYPE, total, cfg) || cfg.size() < total)
        return;

    // The kernel configures a device as it enumerates it (the first configuration, with its
    // SET_CONFIGURATION request) before any program sees its node; sysfs then shows that
    // configuration as active, and libusb sends no SET_CONFIGURATION of its own for it. A device
    // that refuses is listed unconfigured.
    const bool configured = USBD_SUCCESS(device->SetConfiguration(cfg[5]));

    std::lock_guard guard(m->lock);
    // A back end that is already present keeps its node, although SET_CONFIGURATION has already
    // been sent.
    if (m->present.count(device.get()))
        return;
    // The port follows the back end's location ("Port_#0003.Hub_#0001"), so a printer that comes
    // back sits where it was.
    unsigned port = 0;
    // port stays 0 when the location does not begin with Port_#.
    std::sscanf(device->Location().c_str(), "Port_#%u", &port);
    const unsigned devnum = m->nextDevnum++;
    auto* d = new EmulatedDevice;
    d->host = m->host;
    d->backend = device;
    char text[160];
    auto taken = [&](unsigned p) {
        for (auto& [backend, other] : m->present)
            if (other->port == p)
                return true;
        return false;
    };
    // A missing port, or one held by another present device, becomes 100 + devnum: devnum 5 gives
    // port 105.
    if (!port || taken(port))
        port = 100 + devnum;  // two simulators each numbering their own ports
    d->port = port;
    // The port forms the sysfs path and the device number forms the node: devnum 7 gives
    // /dev/bus/usb/001/007.
    std::snprintf(text, sizeof(text), "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%u", port);
    d->syspath = text;
    std::snprintf(text, sizeof(text), "/dev/bus/usb/001/%03u", devnum);
    d->node = text;

    // The descriptors attribute holds the device descriptor followed by the whole configuration.
    std::vector<BYTE> descriptors = dd;
    descriptors.insert(descriptors.end(), cfg.begin(), cfg.end());
    const auto* desc = reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(dd.data());
    char record[512];
    // The record is in umockdev's text format. P is the sysfs path without "/sys", N the node
    // without "/dev/", E lines are uevent properties and A lines are attributes.
    // bConfigurationValue is empty for an unconfigured device, and cfg[4] gives bNumInterfaces.
    std::snprintf(record, sizeof(record),
                  "P: %s\nN: %s\nE: DEVNAME=%s\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n"
                  "E: BUSNUM=001\nE: DEVNUM=%03u\nE: PRODUCT=%x/%x/%x\nA: busnum=1\nA: devnum=%u\nA: speed=12\n"
                  "A: bConfigurationValue=%s\nA: bNumInterfaces=%2u\nA: dev=189:%u\nA: idVendor=%04x\nA: idProduct=%04x\n",
                  d->syspath.c_str() + 4, d->node.c_str() + 5, d->node.c_str(), devnum, desc->idVendor,
                  desc->idProduct, desc->bcdDevice, devnum, configured ? std::to_string(cfg[5]).c_str() : "", cfg[4], devnum - 1, desc->idVendor, desc->idProduct);
    std::string text2 = std::string(record) + "H: descriptors=" + Hex(descriptors) + "\n";

    // The handler is connected, and HandOver taken and released, before the node is attached, so
    // the first request finds the device filled in.
    d->handler = umockdev_ioctl_base_new();
    d->signal = g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(OnIoctl), d);
    { std::lock_guard published(HandOver()); }
    umockdev_testbed_attach_ioctl(m->testbed, d->node.c_str(), d->handler, nullptr);
    GError* error = nullptr;
    // A failed add is only reported on standard error; the device is still kept and listed.
    if (!umockdev_testbed_add_from_string(m->testbed, text2.c_str(), &error)) {
        std::fprintf(stderr, "usbfs emulation: %s\n", error ? error->message : "cannot add the device");
        if (error)
            g_error_free(error);
    }
    d->locked = m->locked;
    // The mode is set on the node's path under the testbed root, so only its owner may open it.
    if (d->locked)
        ::chmod((m->root + d->node).c_str(), 0600);
    m->present.emplace(device.get(), d);
    m->all.push_back(d);
}

// The EmulatedDevice stays in all for the destructor to join and free.
void UsbfsEmulation::DeviceLeft(const std::shared_ptr<UsbDeviceBackend>& device)
{
    std::lock_guard guard(m->lock);
    auto it = m->present.find(device.get());
    if (it == m->present.end())
        return;
    m->Retire(it->second);
    m->present.erase(it);
}

std::string UsbfsEmulation::Root() const
{
    return m->root;
}

void UsbfsEmulation::SetLockedNodes(bool locked)
{
    std::lock_guard guard(m->lock);
    m->locked = locked;
}

void UsbfsEmulation::OpenToOtherUsers()
{
    std::lock_guard guard(m->lock);
    namespace fs = std::filesystem;
    std::error_code ec;
    // Adds every permission bit to the root and everything below it, except the nodes of present
    // locked devices. Errors go to ec and are ignored.
    fs::permissions(m->root, fs::perms::all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(m->root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        bool lockedNode = false;
        for (auto& [backend, d] : m->present)
            lockedNode = lockedNode || (d->locked && it->path() == fs::path(m->root + d->node));
        if (!lockedNode)
            fs::permissions(it->path(), fs::perms::all, fs::perm_options::add, ec);
    }
}

std::vector<std::string> UsbfsEmulation::Nodes() const
{
    std::lock_guard guard(m->lock);
    std::vector<std::string> nodes;
    for (auto& [backend, d] : m->present)
        nodes.push_back(d->node);
    return nodes;
}

}  // namespace platform::usb
