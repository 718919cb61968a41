/*
 * Exposes Linux hidraw nodes as HID backends. AttachHidrawDevices scans /sys/class/hidraw in
 * sorted order, builds a HidrawDevice from each node's sysfs uevent, report descriptor and USB
 * strings, attaches those with a nonzero vendor or product, and remembers their paths for
 * DetachHidrawDevices. Each device opens its /dev node on first use, nonblocking; feature reports
 * and writes run on the caller's thread, while reads are queued and answered by a reader thread
 * started with the first read that has to wait. Callers and the reader share the queues and flags
 * under one mutex, with a condition variable to wake the waiting reader and an eventfd to break
 * its poll.
 */
#include "platform/win/hid/hidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/win/hid/hid_backend.h"

namespace platform::hid {
namespace {

// A missing file yields an empty string; trailing line breaks are stripped so values compare and
// parse cleanly.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Each byte becomes one 16-bit unit, so ASCII comes through unchanged and a multibyte UTF-8
// character becomes several units.
std::u16string Widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Errors meaning the device was unplugged all become ERROR_DEVICE_NOT_CONNECTED; anything unlisted
// becomes ERROR_GEN_FAILURE.
DWORD Win32Of(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENODEV:
    case ENOENT:
    case EIO:
        return ERROR_DEVICE_NOT_CONNECTED;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

class HidrawDevice : public HidDeviceBackend {
public:
    HidrawDevice(std::string node, const std::filesystem::path& hid) : m_node(std::move(node))
    {
        // HID_ID=0003:00003E2A:00000500, HID_NAME=..., HID_UNIQ=...
        std::istringstream uevent(ReadText(hid / "uevent"));
        for (std::string line; std::getline(uevent, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "HID_ID") {
                unsigned bus = 0, vendor = 0, product = 0;
                // "0003:00003E2A:00000500" parses to bus 3, vendor 0x3E2A and product 0x500; a
                // line that does not parse leaves both ids 0, so Valid is false.
                if (std::sscanf(value.c_str(), "%x:%x:%x", &bus, &vendor, &product) == 3) {
                    m_vendor = static_cast<USHORT>(vendor);
                    m_product = static_cast<USHORT>(product);
                }
            } else if (key == "HID_NAME") {
                m_product_name = value;
            } else if (key == "HID_UNIQ") {
                m_serial = value;
            }
        }
        // Read as raw bytes; a missing file leaves the descriptor empty and GetReportDescriptor
        // fails with ERROR_GEN_FAILURE.
        std::ifstream rd(hid / "report_descriptor", std::ios::binary);
        m_descriptor.assign(std::istreambuf_iterator<char>(rd), std::istreambuf_iterator<char>());
        // A USB device's own strings, two levels up (interface, then device).
        const auto usb = hid / ".." / "..";
        m_manufacturer = ReadText(usb / "manufacturer");
        const std::string usbProduct = ReadText(usb / "product");
        // The USB product string, when present, replaces HID_NAME.
        if (!usbProduct.empty())
            m_product_name = usbProduct;
        // bcdDevice is hex; a missing file parses as 0.
        m_version = static_cast<USHORT>(std::strtoul(ReadText(usb / "bcdDevice").c_str(), nullptr, 16));
        // Nonblocking, so Wake never blocks the caller; a failure leaves -1, which Wake and the
        // destructor skip.
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    // The stop flag is set and the reader woken under the lock, the reader is joined, and only
    // then are the rest of the reads failed and both descriptors closed, so the reader never polls
    // a closed descriptor.
    ~HidrawDevice() override
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
            Wake();
            m_changed.notify_all();
        }
        if (m_reader.joinable())
            m_reader.join();
        FailReads(ERROR_OPERATION_ABORTED, nullptr);
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    bool Valid() const { return m_vendor != 0 || m_product != 0; }

    DWORD GetAttributes(USHORT& vendorId, USHORT& productId, USHORT& version) override
    {
        vendorId = m_vendor;
        productId = m_product;
        version = m_version;
        return ERROR_SUCCESS;
    }
    DWORD GetReportDescriptor(std::vector<BYTE>& descriptor) override
    {
        if (m_descriptor.empty())
            return ERROR_GEN_FAILURE;
        descriptor = m_descriptor;
        return ERROR_SUCCESS;
    }
    DWORD GetString(HidString which, std::u16string& text) override
    {
        // Any value other than Manufacturer and Product selects the serial number.
        const std::string& s = which == HidString::Manufacturer ? m_manufacturer
                               : which == HidString::Product   ? m_product_name
                                                               : m_serial;
        if (s.empty())
            return ERROR_NOT_FOUND;  // the device has no such string
        text = Widen(s);
        return ERROR_SUCCESS;
    }
    DWORD SetFeature(const BYTE* report, DWORD length) override
    {
        std::lock_guard lock(m_lock);
        if (const DWORD e = OpenLocked())
            return e;
        // The report is copied because the ioctl takes a writable buffer; HIDIOCSFEATURE(length)
        // carries the length in the request code.
        std::vector<BYTE> copy(report, report + length);
        if (::ioctl(m_fd, HIDIOCSFEATURE(length), copy.data()) < 0)
            return Win32Of(errno);
        return ERROR_SUCCESS;
    }
    void ReadInput(const void* owner, BYTE* buffer, DWORD length, Completion done) override
    {
        std::unique_lock lock(m_lock);
        if (const DWORD e = OpenLocked()) {
            lock.unlock();
            done(e, 0);
            return;
        }
        // Reports buffered while no read waited are served first, oldest first; a 64-byte report
        // read into a 32-byte buffer gives 32 bytes and the rest is dropped.
        if (!m_inputs.empty()) {
            const auto report = std::move(m_inputs.front());
            m_inputs.pop_front();
            lock.unlock();
            const DWORD n = std::min<DWORD>(length, static_cast<DWORD>(report.size()));
            std::memcpy(buffer, report.data(), n);
            done(ERROR_SUCCESS, n);
            return;
        }
        // The reader thread starts only once; the notify wakes it if it is waiting for a read to
        // arrive.
        m_reads.push_back({owner, buffer, length, std::move(done)});
        if (!m_reader.joinable())
            m_reader = std::thread([this] { Read(); });
        m_changed.notify_all();
    }
    void WriteOutput(const BYTE* report, DWORD length, Completion done) override
    {
        DWORD error = ERROR_SUCCESS;
        ssize_t n = 0;
        {
            std::lock_guard lock(m_lock);
            error = OpenLocked();
            if (!error) {
                // The descriptor is nonblocking, so n may be fewer bytes than length or an error
                // such as EAGAIN.
                n = ::write(m_fd, report, length);
                if (n < 0)
                    error = Win32Of(errno);
            }
        }
        // The completion runs after the lock is released, so it can call back into the device.
        done(error, error ? 0 : static_cast<DWORD>(n));
    }
    void CancelReads(const void* owner) override { FailReads(ERROR_OPERATION_ABORTED, owner); }

private:
    struct PendingRead {
        const void* owner;
        BYTE* buffer;
        DWORD length;
        Completion done;
    };

    // Callers hold m_lock. m_gone is never cleared, so once the reader has seen a hard error every
    // later call fails without reopening the node.
    DWORD OpenLocked()
    {
        if (m_gone)
            return ERROR_DEVICE_NOT_CONNECTED;
        if (m_fd < 0) {
            m_fd = ::open(m_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_fd < 0)
                return Win32Of(errno);
        }
        return ERROR_SUCCESS;
    }
    void Wake()
    {
        const std::uint64_t one = 1;
        // A nonblocking eventfd write fails only when the counter cannot grow.
        if (m_wake >= 0 && ::write(m_wake, &one, sizeof(one)) < 0) {
            // The counter is full: a wake-up is pending anyway.
        }
    }
    // A null owner fails every pending read; the completions run after the lock is released so
    // they can call back in.
    void FailReads(DWORD error, const void* owner)
    {
        std::deque<PendingRead> failed;
        {
            std::lock_guard lock(m_lock);
            for (auto it = m_reads.begin(); it != m_reads.end();)
                if (!owner || it->owner == owner) {
                    failed.push_back(std::move(*it));
                    it = m_reads.erase(it);
                } else {
                    ++it;
                }
        }
        for (auto& r : failed)
            r.done(error, 0);
    }

    // The reader: while a read is pending, reads a report (waiting for the node, or a wake-up,
    // when there is none yet) and hands it over. A report that arrives after its read was
    // cancelled is kept for the next read.
    void Read()
    {
        // Reports longer than 4096 bytes are cut to this size by the read.
        std::vector<BYTE> report(4096);
        std::unique_lock lock(m_lock);
        for (;;) {
            // Sleeps until stop is requested, or the device is still present and some read is
            // pending.
            m_changed.wait(lock, [&] { return m_stop || (!m_gone && !m_reads.empty()); });
            if (m_stop)
                return;
            // The descriptor is copied and the lock dropped, so callers can queue or cancel reads
            // while the reader waits in read or poll.
            const int fd = m_fd;
            lock.unlock();
            ssize_t n = ::read(fd, report.data(), report.size());
            const int error = n < 0 ? errno : 0;
            // With no report ready, the reader polls until the node is readable or Wake has fired,
            // drains the eventfd so the next poll can block, and loops back to check the flags
            // again.
            if (n < 0 && (error == EAGAIN || error == EINTR)) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
                if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
                    std::uint64_t count = 0;
                    if (::read(m_wake, &count, sizeof(count)) < 0) {
                        // Drained by an earlier pass.
                    }
                }
                lock.lock();
                continue;
            }
            lock.lock();
            // Any other read error marks the device gone and fails all pending reads; the wait
            // then holds the reader until stop.
            if (n < 0) {
                m_gone = true;
                lock.unlock();
                FailReads(ERROR_DEVICE_NOT_CONNECTED, nullptr);
                lock.lock();
                continue;
            }
            // Every read was cancelled while this one was in progress, so the report is kept for
            // the next ReadInput.
            if (m_reads.empty()) {
                m_inputs.emplace_back(report.begin(), report.begin() + n);
                continue;
            }
            PendingRead r = std::move(m_reads.front());
            m_reads.pop_front();
            lock.unlock();
            // Cut to the caller's buffer, as in ReadInput.
            const DWORD bytes = std::min<DWORD>(r.length, static_cast<DWORD>(n));
            std::memcpy(r.buffer, report.data(), bytes);
            r.done(ERROR_SUCCESS, bytes);
            lock.lock();
        }
    }

    const std::string m_node;
    USHORT m_vendor = 0, m_product = 0, m_version = 0;
    std::string m_manufacturer, m_product_name, m_serial;
    std::vector<BYTE> m_descriptor;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<PendingRead> m_reads;
    std::deque<std::vector<BYTE>> m_inputs;  // reports that came when no read was pending
    int m_fd = -1;
    int m_wake = -1;
    bool m_gone = false;
    bool m_stop = false;
    std::thread m_reader;
};

std::mutex g_lock;
std::vector<std::string> g_attached;

}  // namespace

std::vector<std::string> AttachHidrawDevices()
{
    // Scanning is skipped when this variable is set to anything non-empty other than "0".
    const char* off = std::getenv("KESTRUN_NO_USB");
    if (off && *off && std::string(off) != "0")
        return {};
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    std::vector<fs::path> nodes;
    // With an error code, a missing or unreadable directory gives no nodes instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", ec))
        nodes.push_back(entry.path());
    // Sorted so attach order, and with it the instance numbers in the paths, follows the node
    // names.
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        // The HID device is the grandparent of the hidraw node's own folder (what its "device"
        // link names); ".." after the class link goes there in the kernel's tree.
        auto device = std::make_shared<HidrawDevice>("/dev/" + node.filename().string(), node / ".." / "..");
        // Nodes whose uevent gave no usable HID_ID are skipped and never attached.
        if (!device->Valid())
            continue;
        HidDeviceProperties properties;
        // Setting the driver key means AttachHidDevice does not make one up.
        properties.driverKey = "hidraw\\" + node.filename().string();
        paths.push_back(AttachHidDevice(device, properties));
    }
    std::lock_guard lock(g_lock);
    // Appended, so repeated calls add to the list that DetachHidrawDevices withdraws.
    g_attached.insert(g_attached.end(), paths.begin(), paths.end());
    return paths;
}

void DetachHidrawDevices()
{
    std::vector<std::string> paths;
    {
        std::lock_guard lock(g_lock);
        // The swap empties the shared list under the lock; the detaches then run without holding
        // it.
        paths.swap(g_attached);
    }
    for (const auto& p : paths)
        DetachHidDevice(p);
}

}  // namespace platform::hid
