/*
 * Presents a HidDeviceBackend as a hidraw device under umockdev. The constructor turns the
 * backend's IDs, strings and report descriptor into sysfs records and attaches a handler to
 * /dev/hidraw0, whose read, write and ioctl signals reach Impl. Impl keeps one backend read
 * outstanding through Arm. Its reports queue in inputs, client reads park in waiting, and Serve
 * pairs the two in order under lock. The destructor stops this in a fixed order: fail the parked
 * readers, cancel the backend read, wait for its completion, then detach.
 */
#include "platform/win/hid/hidraw_emulation.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace platform::hid {

// State shared by umockdev's signal handlers and the backend's read completion; lock guards
// inputs, waiting, reading and stop, and changed tells the destructor when reading drops.
struct HidrawEmulation::Impl {
    std::shared_ptr<HidDeviceBackend> device;
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::string syspath;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<BYTE>> inputs;
    std::deque<UMockdevIoctlClient*> waiting;  // client reads parked until a report comes
    // One buffer serves every backend read, which works because reading lets only one read be
    // outstanding at a time.
    std::vector<BYTE> readBuffer = std::vector<BYTE>(4096);
    bool reading = false;  // a read of the device is outstanding
    bool stop = false;

    // Keeps one read of the device outstanding; its reports wait here for the client's reads.
    void Arm()
    {
        {
            std::lock_guard guard(lock);
            if (stop || reading)
                return;
            reading = true;
        }
        // this is the key the destructor later passes to CancelReads. The completion calls Arm
        // again only after releasing the lock, because Arm takes the same non-recursive mutex. On
        // an error the cycle ends with reading left false, which is what the destructor waits for.
        device->ReadInput(this, readBuffer.data(), static_cast<DWORD>(readBuffer.size()), [this](DWORD error, DWORD n) {
            {
                std::lock_guard guard(lock);
                reading = false;
                if (error == ERROR_SUCCESS)
                    inputs.emplace_back(readBuffer.begin(), readBuffer.begin() + n);
                Serve();
                // Wakes the destructor, which must not free Impl until reading is false.
                changed.notify_all();
                if (error != ERROR_SUCCESS)
                    return;  // cancelled or gone: no more reads
            }
            Arm();
        });
    }

    // Answers parked client reads from the reports at hand (lock held).
    void Serve()
    {
        // Oldest report goes to the oldest parked read; the loop stops when either side runs out.
        while (!waiting.empty() && !inputs.empty()) {
            UMockdevIoctlClient* client = waiting.front();
            waiting.pop_front();
            const auto report = std::move(inputs.front());
            inputs.pop_front();
            UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
            // A report longer than the client's buffer is cut to data_len and the rest is dropped:
            // a 64-byte report for a 32-byte read returns 32.
            const gsize n = std::min<gsize>(report.size(), static_cast<gsize>(arg->data_len));
            umockdev_ioctl_data_update(arg, 0, const_cast<BYTE*>(report.data()), static_cast<gint>(n));
            umockdev_ioctl_client_complete(client, static_cast<long>(n), 0);
            // Balances the reference OnRead took when it parked the client.
            g_object_unref(client);
        }
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* m = static_cast<Impl*>(self);
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        // Only the hidraw feature-set request is answered. Its number is compared apart from the
        // size field because HIDIOCSFEATURE encodes the buffer length there, so any length passes
        // and is read from _IOC_SIZE. Every other request fails with ENOTTY.
        if (_IOC_TYPE(request) != 'H' || _IOC_NR(request) != _IOC_NR(HIDIOCSFEATURE(0))) {
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
        }
        const gsize size = _IOC_SIZE(request);
        // Fetches size bytes of the client's buffer; a buffer that cannot be fetched fails with
        // EFAULT.
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
        if (!d) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        const DWORD e = m->device->SetFeature(d->data, static_cast<DWORD>(size));
        umockdev_ioctl_data_unref(d);
        // SetFeature answers synchronously: a nonzero error becomes EPIPE, success returns the
        // whole size.
        umockdev_ioctl_client_complete(client, e ? -1 : static_cast<long>(size), e ? EPIPE : 0);
        return TRUE;
    }

    static gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* m = static_cast<Impl*>(self);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // The client is held past this handler because WriteOutput may complete later; the
        // callback completes it, with errors as EIO, and drops the reference.
        g_object_ref(client);
        m->device->WriteOutput(arg->data, static_cast<DWORD>(arg->data_len), [client](DWORD error, DWORD n) {
            umockdev_ioctl_client_complete(client, error ? -1 : static_cast<long>(n), error ? EIO : 0);
            g_object_unref(client);
        });
        return TRUE;
    }

    // A read waits for a report, as a blocking hidraw read does (umockdev's nodes never tell
    // poll() they are readable, so a reader could not learn of a later report otherwise).
    static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* m = static_cast<Impl*>(self);
        std::lock_guard guard(m->lock);
        // Once the destructor has set stop, reads fail at once with ENODEV instead of parking.
        if (m->stop) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        // The reference keeps the parked client alive until Serve or the destructor completes it;
        // Serve answers at once if a report is already queued.
        m->waiting.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
        m->Serve();
        return TRUE;
    }
};

bool HidrawEmulation::Available(std::string& why)
{
    const char* preload = std::getenv("LD_PRELOAD");
    // Only checks that LD_PRELOAD mentions umockdev-preload; whether the library actually loaded
    // is not tested.
    if (preload && std::strstr(preload, "umockdev-preload"))
        return true;
    why = "not running under umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0)";
    return false;
}

HidrawEmulation::HidrawEmulation(std::shared_ptr<HidDeviceBackend> device) : m(std::make_unique<Impl>())
{
    m->device = std::move(device);
    USHORT vendor = 0, product = 0, version = 0;
    m->device->GetAttributes(vendor, product, version);
    std::vector<BYTE> descriptor;
    m->device->GetReportDescriptor(descriptor);
    auto text = [&](HidString which) {
        std::u16string s;
        m->device->GetString(which, s);
        // Each 16-bit unit is cast to char, so characters above 0xFF do not survive.
        return std::string(s.begin(), s.end());
    };
    std::string hex;
    char two[3];
    // Lowercase hex, two digits per byte: the bytes 0x05 0x01 give "0501".
    for (BYTE b : descriptor) {
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    char hid[64];
    // Vendor 0x1234 and product 0xABCD give "0003:1234:ABCD.0001"; the node under it is always
    // hidraw0.
    std::snprintf(hid, sizeof(hid), "0003:%04X:%04X.0001", vendor, product);
    const std::string parent = std::string("/devices/virtual/misc/uhid/") + hid;
    m->syspath = parent + "/hidraw/hidraw0";
    char ids[64];
    std::snprintf(ids, sizeof(ids), "0003:%08X:%08X", vendor, product);
    // Two umockdev records: the hid parent with its ID, name, serial and the descriptor as a hex
    // attribute, then the hidraw child with its device node.
    const std::string record = "P: " + parent + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + ids + "\nE: HID_NAME=" +
                               text(HidString::Product) + "\nE: HID_UNIQ=" + text(HidString::SerialNumber) +
                               "\nH: report_descriptor=" + hex + "\n\nP: " + m->syspath +
                               "\nN: hidraw0\nE: DEVNAME=/dev/hidraw0\nE: SUBSYSTEM=hidraw\nA: dev=247:0\n";

    m->testbed = umockdev_testbed_new();
    m->handler = umockdev_ioctl_base_new();
    // m.get() is the signal data, so Impl must outlive the handler's attachment; the destructor
    // detaches before anything is freed.
    g_signal_connect(m->handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), m.get());
    g_signal_connect(m->handler, "handle-read", G_CALLBACK(Impl::OnRead), m.get());
    g_signal_connect(m->handler, "handle-write", G_CALLBACK(Impl::OnWrite), m.get());
    umockdev_testbed_attach_ioctl(m->testbed, "/dev/hidraw0", m->handler, nullptr);
    GError* error = nullptr;
    // A failed add is only reported on stderr; construction goes on and Arm still starts reading.
    if (!umockdev_testbed_add_from_string(m->testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "hidraw emulation: %s\n", error ? error->message : "cannot add the device");
        if (error)
            g_error_free(error);
    }
    // Started last, once the handler is attached, so reports queue from the first read onward.
    m->Arm();
}

HidrawEmulation::~HidrawEmulation()
{
    {
        std::lock_guard guard(m->lock);
        // stop comes first: OnRead now refuses, Arm no longer re-arms, and the readers already
        // parked get ENODEV below.
        m->stop = true;
        // The device is gone for readers still waiting.
        for (UMockdevIoctlClient* client : m->waiting) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            g_object_unref(client);
        }
        m->waiting.clear();
    }
    // The same key Arm gave ReadInput.
    m->device->CancelReads(m.get());
    {
        std::unique_lock guard(m->lock);
        // The completion lambda uses this; returning before it has run would leave it pointing
        // into freed memory.
        m->changed.wait(guard, [&] { return !m->reading; });
    }
    // Detached before the handler and testbed are released, so no further signal reaches Impl.
    umockdev_testbed_detach_ioctl(m->testbed, "/dev/hidraw0", nullptr);
    g_object_unref(m->handler);
    g_object_unref(m->testbed);
}

}  // namespace platform::hid
