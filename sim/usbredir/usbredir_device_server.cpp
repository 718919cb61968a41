/*
 * Serves one simulated USB device to a usbredir peer over a socket, acting as the side that owns
 * the device. One connection thread (Serve) polls the socket and an eventfd and lets the parser
 * read. The parser's callbacks turn the peer's requests into Jobs queued per endpoint, and the
 * thread flushes the replies that other threads queue. Each endpoint key gets a worker thread that
 * runs its jobs against the device backend one at a time and replies under the shared lock.
 * Interrupt and isochronous IN endpoints get Receiver threads that read continuously. Plug and
 * Unplug swap the served device and bump a generation counter, so that jobs and receivers started
 * for an earlier device drop their results instead of replying.
 */
#include "sim/usbredir/usbredir_device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirfilter.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/clock.h"
#include "sim/usbredir/usbredir_device_info.h"

namespace sim {
namespace {

using IsoRecord = platform::usb::IsoPacket;
using platform::usb::UsbDeviceBackend;

// Any failure not listed becomes a generic I/O error, so every unsuccessful backend status maps to
// some usbredir failure code.
std::uint8_t RedirStatus(USBD_STATUS s)
{
    if (USBD_SUCCESS(s))
        return usb_redir_success;
    switch (s) {
    case USBD_STATUS_STALL_PID:
    case USBD_STATUS_ENDPOINT_HALTED:
        return usb_redir_stall;
    case USBD_STATUS_CANCELED:
        return usb_redir_cancelled;
    case USBD_STATUS_BABBLE_DETECTED:
    case USBD_STATUS_DATA_OVERRUN:
        return usb_redir_babble;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
        return usb_redir_inval;
    default:
        return usb_redir_ioerror;
    }
}

// The order of these values must match kJobNames, which Trace and Enqueue index by the enum's
// integer value.
enum class JobKind { Control, Bulk, Interrupt, IsoOut, SetConfiguration, GetConfiguration, SetAltSetting, GetAltSetting, Reset };

// One request of the peer, waiting for or being carried out on its endpoint's thread.
struct Job {
    JobKind kind = JobKind::Control;
    // The peer's packet id, echoed in the reply. It is 0 for Reset, which has no reply.
    std::uint64_t id = 0;
    std::uint8_t endpoint = 0;
    usb_redir_control_packet_header control{};
    std::uint32_t length = 0;  // bytes the peer asks for (IN) or sends (OUT)
    std::uint32_t streamId = 0;
    std::vector<std::uint8_t> data;  // what the peer sent
    std::uint8_t first = 0;   // configuration value, or interface number
    std::uint8_t second = 0;  // alternate setting
    // Stamped by Enqueue from the server's counter. When it no longer matches, Work skips the job
    // and MayReplyLocked suppresses its reply.
    unsigned generation = 0;  // the device it was meant for
    // Set by Cancel; ReplyLocked then reports cancelled whatever status the transfer itself ended
    // with.
    bool cancelled = false;
};

// A thread that reads an interrupt or isochronous IN endpoint for as long as the peer wants it.
struct Receiver {
    std::thread thread;
    bool stop = false;  // under the server's lock
};

// KESTRUN_USBREDIR_TRACE=1: every request, reply and device change on standard error, with the
// time in ms, to watch what a guest's kernel asks.
bool Tracing()
{
    // The static's initializer runs once, so changing the variable after the first call has no
    // effect.
    static const bool on = [] {
        const char* v = std::getenv("KESTRUN_USBREDIR_TRACE");
        return v && *v && *v != '0';
    }();
    return on;
}

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    // Fixed at the first trace, so times count from the first traced event.
    static const auto origin = std::chrono::steady_clock::now();
    // vsnprintf cuts longer messages to 255 characters rather than overrun the buffer.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
    std::fprintf(stderr, "usbredir %10.3f %s\n", ms, text);
}

// How long after a device left the peer's bus the next one is announced.
constexpr std::uint32_t kReconnectGapMs = 1000;

// Indexed by JobKind, so it must list names in the enum's order.
const char* const kJobNames[] = {"control", "bulk", "interrupt", "iso-out", "set-configuration", "get-configuration",
                                 "set-interface", "get-interface", "reset"};

// The parser's write queue is shared by every thread that replies; it locks it through these.
void* AllocLock() { return new std::mutex; }
void Lock(void* l) { static_cast<std::mutex*>(l)->lock(); }
void Unlock(void* l) { static_cast<std::mutex*>(l)->unlock(); }
void FreeLock(void* l) { delete static_cast<std::mutex*>(l); }

}  // namespace

// Everything below is guarded by lock, except fd, wake, host, parser and io. The constructor sets
// those before the connection thread starts.
struct UsbredirDeviceServer::Impl {
    int fd = -1;
    // An eventfd that Wake writes to, so that Serve's poll returns when another thread has queued
    // output or changed the device.
    int wake = -1;
    platform::usb::UsbHost* host = nullptr;
    usbredirparser* parser = nullptr;
    std::thread io;

    // mutable so that the const CancelsUnderWay can lock it.
    mutable std::mutex lock;
    // Notified when a queue grows, a job ends or the device changes. Workers wait on it for jobs,
    // and Drop waits on it for endpoint 0 to finish.
    std::condition_variable changed;
    bool stopping = false;
    // Set when Serve ends on a socket or poll failure; from then on, nothing more is sent to the
    // parser.
    bool closed = false;
    bool hello = false;
    bool connectPending = false;  // the device waits to be announced (after hello, and the gap)
    std::chrono::steady_clock::time_point leftAt{};  // when the last device left the peer's bus
    std::shared_ptr<UsbDeviceBackend> device;
    UsbredirDeviceInfo info;
    // Bumped by every device change, and twice when Plug replaces a device (once in
    // DropDeviceLocked and once for the new device).
    unsigned generation = 0;
    bool configured = false;
    std::uint8_t configuration = 0;
    std::map<std::uint8_t, std::uint8_t> alternate;  // interface -> alternate setting
    std::map<std::uint8_t, std::deque<std::shared_ptr<Job>>> queues;  // endpoint (0: control) -> requests
    // The job each worker is running right now, so that Cancel, Drop and the destructor can find
    // and abort it.
    std::map<std::uint8_t, std::shared_ptr<Job>> current;
    // Created lazily by Enqueue, one per endpoint key, and joined only in the destructor.
    std::map<std::uint8_t, std::thread> workers;
    std::map<std::uint8_t, std::unique_ptr<Receiver>> receivers;
    std::vector<std::unique_ptr<Receiver>> retired;  // stopped receivers, joined at the end

    // priv is set to the Impl in the constructor, so every parser callback recovers the server
    // this way.
    static Impl& Of(void* priv) { return *static_cast<Impl*>(priv); }

    void Wake()
    {
        // Adds 1 to the eventfd counter. Several wakes before the next poll collapse into one,
        // because Serve drains the counter with a single read.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }

    // A capability counts only when both this side and the peer advertise it.
    bool PeerHas(int cap) { return usbredirparser_peer_has_cap(parser, cap) && usbredirparser_have_cap(parser, cap); }

    // ---------------------------------------------------------------- device changes (lock held)

    void SendConnectLocked()
    {
        if (Tracing())
            Trace("connect %04x:%04x", info.connect.vendor_id, info.connect.product_id);
        // Interface and endpoint info go out before the connect record, so the peer already knows
        // them when the device appears.
        usbredirparser_send_interface_info(parser, &info.interfaces);
        usbredirparser_send_ep_info(parser, &info.endpoints);
        usbredirparser_send_device_connect(parser, &info.connect);
    }

    // The device leaves the peer's bus. What was waiting for it is forgotten (the peer forgets its
    // requests when it hears the device go); what it is doing now is aborted by the caller, on
    // the endpoints returned.
    std::vector<std::uint8_t> DropDeviceLocked()
    {
        // Receivers move to retired rather than being destroyed, because their threads may still
        // be inside a transfer. They see stop at their next lock, return, and are joined by the
        // destructor. Queued jobs are discarded without a reply. The generation bump turns the
        // running jobs' later replies into no-ops.
        std::vector<std::uint8_t> busy;
        for (auto& [endpoint, job] : current)
            busy.push_back(endpoint);
        for (auto& [endpoint, receiver] : receivers) {
            receiver->stop = true;
            busy.push_back(endpoint);
            retired.push_back(std::move(receiver));
        }
        receivers.clear();
        for (auto& [endpoint, queue] : queues)
            queue.clear();
        device.reset();
        ++generation;
        configured = false;
        connectPending = false;
        leftAt = std::chrono::steady_clock::now();
        // Sent only after the peer's hello and while the socket is open.
        if (hello && !closed)
            usbredirparser_send_device_disconnect(parser);
        if (Tracing())
            Trace("disconnect");
        // Lets waiters, such as the predicate in Drop, re-check the device.
        changed.notify_all();
        return busy;
    }

    // Called outside the lock, because backend aborts can take time and the aborted transfers'
    // threads need the lock to finish.
    static void Abort(const std::shared_ptr<UsbDeviceBackend>& gone, const std::vector<std::uint8_t>& endpoints)
    {
        if (gone)
            for (std::uint8_t e : endpoints)
                gone->AbortEndpoint(e);
    }

    // Takes the device off the peer's bus only if it is still the one named. If Plug already
    // replaced it, or it was already dropped, nothing happens.
    void Drop(const UsbDeviceBackend* which)
    {
        std::shared_ptr<UsbDeviceBackend> gone;
        std::vector<std::uint8_t> busy;
        {
            std::unique_lock guard(lock);
            // A control request the device answers as it leaves (a DFU detach, the last status of
            // a manifestation) is answered first: a real device ends its status stage before it
            // drops off the bus.
            changed.wait_for(guard, std::chrono::seconds(2), [&] {
                auto it = current.find(0);
                return it == current.end() || it->second->kind == JobKind::Reset || device.get() != which;
            });
            if (!device || device.get() != which)
                return;
            gone = device;
            busy = DropDeviceLocked();
        }
        // Wakes Serve so that it writes out the disconnect packet queued above.
        Wake();
        Abort(gone, busy);
    }

    // ---------------------------------------------------------------- replies (lock held)

    // Replies only while the device the request was meant for is still the one served.
    bool MayReplyLocked(const Job& job) const { return !closed && job.generation == generation && device; }

    // Builds the reply packet for the job's kind. Data goes out only for IN transfers; OUT replies
    // carry just the transferred count in the header. The const_cast is there because the parser's
    // send calls take a non-const pointer.
    void ReplyLocked(const Job& job, std::uint8_t status, const std::uint8_t* data, std::uint32_t n)
    {
        if (job.cancelled)
            status = usb_redir_cancelled;
        if (Tracing())
            Trace("reply %s #%llu ep %02x status %u length %u", kJobNames[static_cast<int>(job.kind)],
                  static_cast<unsigned long long>(job.id), job.endpoint, status, n);
        auto* bytes = const_cast<std::uint8_t*>(data);
        switch (job.kind) {
        case JobKind::Control: {
            usb_redir_control_packet_header h = job.control;
            h.status = status;
            h.length = static_cast<std::uint16_t>(n);
            const bool in = (h.endpoint & 0x80) != 0;
            usbredirparser_send_control_packet(parser, job.id, &h, in ? bytes : nullptr, in ? static_cast<int>(n) : 0);
            break;
        }
        case JobKind::Bulk: {
            usb_redir_bulk_packet_header h{};
            h.endpoint = job.endpoint;
            h.status = status;
            // A length over 16 bits is split across two fields. For example, n = 0x12345 gives
            // length 0x2345 and length_high 0x1.
            h.length = static_cast<std::uint16_t>(n & 0xFFFF);
            h.length_high = static_cast<std::uint16_t>(n >> 16);
            h.stream_id = job.streamId;
            const bool in = (job.endpoint & 0x80) != 0;
            usbredirparser_send_bulk_packet(parser, job.id, &h, in ? bytes : nullptr, in ? static_cast<int>(n) : 0);
            break;
        }
        case JobKind::Interrupt: {
            usb_redir_interrupt_packet_header h{job.endpoint, status, static_cast<std::uint16_t>(n)};
            const bool in = (job.endpoint & 0x80) != 0;
            usbredirparser_send_interrupt_packet(parser, job.id, &h, in ? bytes : nullptr, in ? static_cast<int>(n) : 0);
            break;
        }
        // A successful isochronous OUT packet produces no reply; only a failure is reported, as a
        // stream status.
        case JobKind::IsoOut:
            if (status != usb_redir_success) {
                usb_redir_iso_stream_status_header h{status, job.endpoint};
                usbredirparser_send_iso_stream_status(parser, job.id, &h);
            }
            break;
        case JobKind::SetConfiguration:
        case JobKind::GetConfiguration: {
            if (job.kind == JobKind::SetConfiguration) {
                // The endpoints belong to the configuration: the peer learns them again.
                usbredirparser_send_interface_info(parser, &info.interfaces);
                usbredirparser_send_ep_info(parser, &info.endpoints);
            }
            // Reports the value Run stored after a successful SetConfiguration, or the current one
            // for GetConfiguration.
            usb_redir_configuration_status_header h{status, configuration};
            usbredirparser_send_configuration_status(parser, job.id, &h);
            break;
        }
        case JobKind::SetAltSetting:
        case JobKind::GetAltSetting: {
            // operator[] inserts 0 for an interface never set, so an untouched interface reports
            // alternate setting 0.
            usb_redir_alt_setting_status_header h{status, job.first, alternate[job.first]};
            usbredirparser_send_alt_setting_status(parser, job.id, &h);
            break;
        }
        // Reset has no reply packet in the usbredir protocol.
        case JobKind::Reset:
            break;
        }
    }

    void Reply(const Job& job, USBD_STATUS s, const std::uint8_t* data = nullptr, std::uint32_t n = 0)
    {
        {
            std::lock_guard guard(lock);
            if (!MayReplyLocked(job))
                return;
            ReplyLocked(job, RedirStatus(s), data, n);
        }
        // Wakes Serve after the lock is released, so that it flushes the reply.
        Wake();
    }

    // ---------------------------------------------------------------- carrying requests out

    void Enqueue(std::uint8_t endpoint, std::shared_ptr<Job> job)
    {
        if (Tracing()) {
            const auto& c = job->control;
            Trace("request %s #%llu ep %02x setup %02x %02x %04x %04x %u length %u", kJobNames[static_cast<int>(job->kind)],
                  static_cast<unsigned long long>(job->id), job->endpoint, c.requesttype, c.request, c.value, c.index,
                  c.length, job->kind == JobKind::Control ? 0u : std::max<std::uint32_t>(job->length, static_cast<std::uint32_t>(job->data.size())));
        }
        // Replies from Cancel or MayReplyLocked compare against this stamp, so it is taken under
        // the same lock as the device check.
        std::lock_guard guard(lock);
        job->generation = generation;
        if (!device) {
            // Nothing is plugged in: the request fails at once rather than wait for a device.
            if (job->kind != JobKind::Reset && !closed) {
                ReplyLocked(*job, usb_redir_ioerror, nullptr, 0);
                Wake();
            }
            return;
        }
        // Control and configuration requests all use key 0, so one worker runs them in arrival
        // order. Each other endpoint has its own queue, so a slow bulk read does not hold up
        // endpoint 0.
        queues[endpoint].push_back(std::move(job));
        if (!workers.count(endpoint))
            workers.emplace(endpoint, std::thread([this, endpoint] { Work(endpoint); }));
        changed.notify_all();
    }

    // Runs one endpoint's jobs one at a time until the destructor sets stopping. The lock is held
    // except while a job runs.
    void Work(std::uint8_t endpoint)
    {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return stopping || !queues[endpoint].empty(); });
            if (stopping)
                return;
            std::shared_ptr<Job> job = queues[endpoint].front();
            queues[endpoint].pop_front();
            // A job queued for an earlier device is dropped silently, because the peer forgot it
            // when it heard that device go.
            if (job->generation != generation)
                continue;
            // Recorded before unlocking, so that Cancel, Drop and the destructor can find and
            // abort the running transfer.
            current[endpoint] = job;
            // The copy keeps the backend alive through Run even if Plug or Drop resets device
            // meanwhile.
            std::shared_ptr<UsbDeviceBackend> dev = device;
            guard.unlock();
            Run(*job, dev);
            guard.lock();
            // Cleared under the lock and notified, so that Drop's wait for endpoint 0 can finish.
            current.erase(endpoint);
            changed.notify_all();
        }
    }

    // Called without the lock. Cases that touch shared state take it briefly themselves, and each
    // reply goes through Reply, which re-checks the generation.
    void Run(Job& job, const std::shared_ptr<UsbDeviceBackend>& dev)
    {
        switch (job.kind) {
        case JobKind::Control: {
            const auto& h = job.control;
            const USB_DEFAULT_PIPE_SETUP_PACKET setup{h.requesttype, h.request, h.value, h.index, h.length};
            ULONG n = 0;
            USBD_STATUS s;
            if (h.requesttype == MakeRequestType(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_STANDARD, BMREQUEST_TO_ENDPOINT) &&
                h.request == USB_REQUEST_CLEAR_FEATURE && h.value == USB_FEATURE_ENDPOINT_STALL) {
                // A halt is cleared by the host controller's side of the device.
                s = dev->ResetEndpoint(static_cast<UCHAR>(h.index & 0xFF));
            } else if (h.requesttype & 0x80) {
                // The buffer is sized to wLength. A failed transfer replies with no data, whatever
                // n holds.
                std::vector<std::uint8_t> buffer(h.length);
                s = dev->ControlTransfer(setup, buffer.data(), n);
                Reply(job, s, buffer.data(), USBD_SUCCESS(s) ? n : 0);
                return;
            } else {
                // Resized to wLength, zero-padding or trimming what the peer sent, so the transfer
                // never reads beyond the buffer.
                job.data.resize(h.length);
                s = dev->ControlTransfer(setup, job.data.data(), n);
            }
            Reply(job, s, nullptr, n);
            return;
        }
        case JobKind::Bulk:
        case JobKind::Interrupt: {
            ULONG n = 0;
            if (job.endpoint & 0x80) {
                std::vector<std::uint8_t> buffer(job.length);
                const USBD_STATUS s = dev->BulkOrInterruptTransfer(job.endpoint, buffer.data(), job.length, n);
                Reply(job, s, buffer.data(), n);
            } else {
                const USBD_STATUS s = dev->BulkOrInterruptTransfer(job.endpoint, job.data.data(),
                                                                   static_cast<ULONG>(job.data.size()), n);
                Reply(job, s, nullptr, n);
            }
            return;
        }
        case JobKind::IsoOut: {
            // The whole OUT packet is one isochronous packet at offset 0. If the call as a whole
            // succeeds, that packet's own status decides the reply.
            IsoRecord packet{0, static_cast<ULONG>(job.data.size()), USBD_STATUS_SUCCESS};
            USBD_STATUS s = dev->IsochronousTransfer(job.endpoint, job.data.data(), &packet, 1);
            if (USBD_SUCCESS(s))
                s = packet.status;
            Reply(job, s);
            return;
        }
        case JobKind::SetConfiguration: {
            const USBD_STATUS s = dev->SetConfiguration(job.first);
            {
                std::lock_guard guard(lock);
                // State changes only on success and only for the device the request was meant for.
                // Value 0 means unconfigured, and a new configuration starts every interface at
                // alternate setting 0.
                if (USBD_SUCCESS(s) && job.generation == generation) {
                    configuration = job.first;
                    configured = job.first != 0;
                    alternate.clear();
                }
            }
            Reply(job, s);
            return;
        }
        // No device traffic: ReplyLocked reads the configuration value tracked here.
        case JobKind::GetConfiguration:
            Reply(job, USBD_STATUS_SUCCESS);
            return;
        case JobKind::SetAltSetting: {
            const USBD_STATUS s = dev->SetInterface(job.first, job.second);
            {
                std::lock_guard guard(lock);
                if (USBD_SUCCESS(s) && job.generation == generation)
                    alternate[job.first] = job.second;
            }
            Reply(job, s);
            return;
        }
        case JobKind::GetAltSetting:
            Reply(job, USBD_STATUS_SUCCESS);
            return;
        case JobKind::Reset: {
            {
                std::lock_guard guard(lock);
                if (Tracing())
                    Trace("reset (%s)", !configured || job.generation != generation ? "kept here" : "to the device");
                if (!configured || job.generation != generation)
                    return;  // the enumeration's own reset: the device has not started yet
            }
            // After the port reset, the device first leaves the peer's bus through Drop, which
            // sends the disconnect. The host then brings it back, and Plug announces it again
            // after the reconnect gap.
            dev->ResetPort();
            // The printer restarts: it leaves the peer's bus now, and the host brings it back.
            Drop(dev.get());
            host->Reenumerate(dev.get());
            return;
        }
        }
    }

    // ---------------------------------------------------------------- interrupt and iso IN

    void Receive(Receiver* self, std::shared_ptr<UsbDeviceBackend> dev, std::uint8_t endpoint, bool iso,
                 unsigned gen, unsigned packets, std::uint16_t packetSize)
    {
        // Room for one packet per isochronous packet slot, or one packet for interrupt. For
        // example, 8 packets of 192 bytes give 1536 bytes.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(packetSize) * (iso ? packets : 1));
        std::vector<IsoRecord> iso_packets(iso ? packets : 0);
        for (std::uint64_t sequence = 0;; ++sequence) {
            USBD_STATUS s;
            ULONG n = 0;
            if (iso) {
                for (unsigned i = 0; i < packets; ++i)
                    iso_packets[i] = {i * packetSize, packetSize, USBD_STATUS_SUCCESS};
                s = dev->IsochronousTransfer(endpoint, buffer.data(), iso_packets.data(), packets);
            } else {
                s = dev->BulkOrInterruptTransfer(endpoint, buffer.data(), packetSize, n);
            }
            {
                std::lock_guard guard(lock);
                // Checked after every transfer: a stop request, a server shutdown, a closed socket
                // or a device change makes the data stale, and the thread ends without sending it.
                if (self->stop || stopping || closed || gen != generation)
                    return;
                // An aborted transfer while the receiver is still wanted is retried without
                // telling the peer.
                if (s == USBD_STATUS_CANCELED)
                    continue;
                if (s == USBD_STATUS_DEVICE_GONE)
                    return;  // the host's unplug event takes the device off the peer's bus
                if (iso) {
                    for (unsigned i = 0; i < packets; ++i) {
                        const IsoRecord& p = iso_packets[i];
                        const std::uint8_t status = RedirStatus(USBD_SUCCESS(s) ? p.status : s);
                        usb_redir_iso_packet_header h{endpoint, status, static_cast<std::uint16_t>(p.length)};
                        // Ids run on across rounds. For example, with 8 packets per round, packet
                        // 3 of round 2 gets id 2 * 8 + 3 = 19.
                        usbredirparser_send_iso_packet(parser, sequence * packets + i, &h, buffer.data() + p.offset,
                                                       status == usb_redir_success ? static_cast<int>(p.length) : 0);
                    }
                } else {
                    const std::uint8_t status = RedirStatus(s);
                    usb_redir_interrupt_packet_header h{endpoint, status, static_cast<std::uint16_t>(n)};
                    // For interrupt, the round number itself is the packet id.
                    usbredirparser_send_interrupt_packet(parser, sequence, &h, buffer.data(),
                                                         status == usb_redir_success ? static_cast<int>(n) : 0);
                }
            }
            Wake();
            if (!USBD_SUCCESS(s))
                return;  // the error reaches the peer once; it starts receiving again when it wants
        }
    }

    // Starts reading the endpoint; the status the peer is answered with.
    std::uint8_t StartReceiver(std::uint8_t endpoint, bool iso, unsigned packets)
    {
        std::lock_guard guard(lock);
        if (!device)
            return usb_redir_ioerror;
        const int slot = UsbredirEndpointSlot(endpoint);
        const std::uint8_t wanted = iso ? usb_redir_type_iso : usb_redir_type_interrupt;
        // Only IN endpoints whose declared type matches the stream asked for are accepted, and a
        // request for zero packets is rejected.
        if (!(endpoint & 0x80) || info.endpoints.type[slot] != wanted || packets == 0)
            return usb_redir_inval;
        auto it = receivers.find(endpoint);
        if (it != receivers.end()) {
            if (it->second->thread.joinable() && !it->second->stop)
                return usb_redir_success;  // already reading
            // A stopped receiver for this endpoint is retired, and a fresh one replaces it.
            retired.push_back(std::move(it->second));
            receivers.erase(it);
        }
        auto receiver = std::make_unique<Receiver>();
        Receiver* r = receiver.get();
        // Keeps the low 11 bits of wMaxPacketSize; a declared size of zero falls back to 8.
        const std::uint16_t size = static_cast<std::uint16_t>(info.endpoints.max_packet_size[slot] & 0x7FF);
        // The thread captures the device and generation as they are now, so a later device change
        // shows up as gen != generation.
        r->thread = std::thread([this, r, dev = device, endpoint, iso, gen = generation, packets, size] {
            Receive(r, dev, endpoint, iso, gen, packets, size ? size : 8);
        });
        receivers.emplace(endpoint, std::move(receiver));
        return usb_redir_success;
    }

    void StopReceiver(std::uint8_t endpoint)
    {
        std::shared_ptr<UsbDeviceBackend> dev;
        {
            std::lock_guard guard(lock);
            auto it = receivers.find(endpoint);
            if (it == receivers.end())
                return;
            // Marked and retired under the lock, then aborted outside it, so that a thread blocked
            // in a transfer wakes up, sees stop and returns.
            it->second->stop = true;
            retired.push_back(std::move(it->second));
            receivers.erase(it);
            dev = device;
        }
        if (dev)
            dev->AbortEndpoint(endpoint);
    }

    // A queued job is removed and answered as cancelled right here. A running job is only flagged
    // and its endpoint aborted; its worker replies when the transfer returns, and ReplyLocked
    // turns that reply into cancelled. Reset jobs are left alone.
    void Cancel(std::uint64_t id)
    {
        std::shared_ptr<UsbDeviceBackend> dev;
        std::uint8_t endpoint = 0;
        {
            std::lock_guard guard(lock);
            for (auto& [e, queue] : queues)
                for (auto it = queue.begin(); it != queue.end(); ++it)
                    if ((*it)->id == id) {
                        std::shared_ptr<Job> job = *it;
                        queue.erase(it);
                        job->cancelled = true;
                        if (MayReplyLocked(*job))
                            ReplyLocked(*job, usb_redir_cancelled, nullptr, 0);
                        return;
                    }
            for (auto& [e, job] : current)
                if (job->id == id && job->kind != JobKind::Reset) {
                    job->cancelled = true;
                    endpoint = e;
                    dev = device;
                    break;
                }
        }
        if (dev)
            dev->AbortEndpoint(endpoint);
    }

    // ---------------------------------------------------------------- the connection's thread

    // Announces a device that arrived once the peer has said hello, and no sooner than a while
    // after the previous device left: a kernel that sees a device go and another come within a
    // moment, while it still handles the reset that made the first one go, can lose the new
    // device's first requests. A real printer takes that long to come back after a reset too.
    // The milliseconds until it is due (-1: nothing waits).
    int AnnounceIfDue()
    {
        std::lock_guard guard(lock);
        if (!connectPending || !hello || closed || !device)
            return -1;
        // The gap passes through platform::ScaledMsToReal. For example, if the scaled gap is 1000
        // ms and 400 ms have passed since leftAt, this returns 600.
        const auto due = leftAt + platform::ScaledMsToReal(kReconnectGapMs);
        const auto now = std::chrono::steady_clock::now();
        if (now < due)
            return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        connectPending = false;
        SendConnectLocked();
        return -1;
    }

    // A cancelled request whose transfer has not ended yet. An abort that reaches the device just
    // before the transfer starts waiting is lost on it; the abort is repeated until it ends.
    bool CancelsUnderWay() const
    {
        std::lock_guard guard(lock);
        for (auto& [endpoint, job] : current)
            if (job->cancelled)
                return true;
        return false;
    }

    // Collects the endpoints under the lock and aborts outside it, as Abort requires.
    void RepeatAborts()
    {
        std::vector<std::uint8_t> endpoints;
        std::shared_ptr<UsbDeviceBackend> dev;
        {
            std::lock_guard guard(lock);
            for (auto& [endpoint, job] : current)
                if (job->cancelled)
                    endpoints.push_back(endpoint);
            dev = device;
        }
        Abort(dev, endpoints);
    }

    void Serve()
    {
        // Each turn: announce a pending device if due, poll, repeat aborts, drain the eventfd,
        // check for shutdown, then read from and write to the parser.
        for (;;) {
            int timeout = AnnounceIfDue();
            pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            // POLLOUT is asked for only while the parser holds queued output; otherwise a writable
            // socket would wake poll at once, over and over.
            if (usbredirparser_has_data_to_write(parser))
                p[0].events |= POLLOUT;
            // While a cancelled transfer is still running, poll waits at most 50 ms, so
            // RepeatAborts retries the abort at that pace.
            if (CancelsUnderWay() && (timeout < 0 || timeout > 50))
                timeout = 50;
            // EINTR just goes round again; any other poll error ends the connection.
            if (::poll(p, 2, timeout) < 0 && errno != EINTR)
                break;
            RepeatAborts();
            if (p[1].revents & POLLIN) {
                std::uint64_t v;
                // One read resets the eventfd counter, however many Wake calls added to it.
                [[maybe_unused]] ssize_t n = ::read(wake, &v, sizeof v);
            }
            {
                std::lock_guard guard(lock);
                // Checked after poll because the destructor sets stopping and then calls Wake to
                // get here.
                if (stopping)
                    return;
            }
            bool broken = false;
            // POLLHUP and POLLERR also go through do_read, so that the read error is what ends the
            // loop.
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR))
                broken = usbredirparser_do_read(parser) == usbredirparser_read_io_error;
            if (!broken && usbredirparser_has_data_to_write(parser))
                broken = usbredirparser_do_write(parser) == usbredirparser_write_io_error;
            if (broken)
                break;
        }
        std::lock_guard guard(lock);
        // Set only on failure. A return through stopping leaves closed false.
        closed = true;
        changed.notify_all();
    }

    // ---------------------------------------------------------------- parser callbacks

    static int Read(void* priv, std::uint8_t* data, int count)
    {
        // The socket is non-blocking: 0 tells the parser there is nothing more for now. A read of
        // 0 bytes is end of file, so it falls through to -1.
        const ssize_t n = ::read(Of(priv).fd, data, static_cast<std::size_t>(count));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        return -1;  // the peer has gone
    }

    static int Write(void* priv, std::uint8_t* data, int count)
    {
        // MSG_NOSIGNAL makes a closed peer give EPIPE, and so -1, instead of raising SIGPIPE.
        const ssize_t n = ::send(Of(priv).fd, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<int>(n);
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }

    static void Log(void*, int level, const char* msg)
    {
        // Only error-level messages and worse are printed.
        if (level <= usbredirparser_error)
            std::fprintf(stderr, "usbredir: %s\n", msg);
    }

    static void Hello(void* priv, usb_redir_hello_header*)
    {
        // Runs on the connection thread inside do_read, so the next turn's AnnounceIfDue sees
        // hello without a Wake.
        Impl& s = Of(priv);
        std::lock_guard guard(s.lock);
        s.hello = true;  // the connection's loop announces the device now
    }

    static std::shared_ptr<Job> NewJob(JobKind kind, std::uint64_t id, std::uint8_t endpoint)
    {
        auto job = std::make_shared<Job>();
        job->kind = kind;
        job->id = id;
        job->endpoint = endpoint;
        return job;
    }

    // Id 0, because a reset gets no reply.
    static void Reset(void* priv) { Of(priv).Enqueue(0, NewJob(JobKind::Reset, 0, 0)); }

    static void SetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* h)
    {
        auto job = NewJob(JobKind::SetConfiguration, id, 0);
        job->first = h->configuration;
        Of(priv).Enqueue(0, std::move(job));
    }

    static void GetConfiguration(void* priv, std::uint64_t id)
    {
        Of(priv).Enqueue(0, NewJob(JobKind::GetConfiguration, id, 0));
    }

    static void SetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* h)
    {
        auto job = NewJob(JobKind::SetAltSetting, id, 0);
        job->first = h->interface;
        job->second = h->alt;
        Of(priv).Enqueue(0, std::move(job));
    }

    static void GetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* h)
    {
        auto job = NewJob(JobKind::GetAltSetting, id, 0);
        job->first = h->interface;
        Of(priv).Enqueue(0, std::move(job));
    }

    static void StartIsoStream(void* priv, std::uint64_t id, usb_redir_start_iso_stream_header* h)
    {
        Impl& s = Of(priv);
        const bool in = (h->endpoint & 0x80) != 0;
        // An OUT stream needs nothing started: the peer's packets are written as they come.
        usb_redir_iso_stream_status_header status{in ? s.StartReceiver(h->endpoint, true, h->pkts_per_urb)
                                                     : static_cast<std::uint8_t>(usb_redir_success),
                                                  h->endpoint};
        // Answered right away on the connection thread: the receiver runs on its own.
        usbredirparser_send_iso_stream_status(s.parser, id, &status);
    }

    static void StopIsoStream(void* priv, std::uint64_t id, usb_redir_stop_iso_stream_header* h)
    {
        Impl& s = Of(priv);
        s.StopReceiver(h->endpoint);
        usb_redir_iso_stream_status_header status{usb_redir_success, h->endpoint};
        usbredirparser_send_iso_stream_status(s.parser, id, &status);
    }

    static void StartInterruptReceiving(void* priv, std::uint64_t id, usb_redir_start_interrupt_receiving_header* h)
    {
        Impl& s = Of(priv);
        usb_redir_interrupt_receiving_status_header status{s.StartReceiver(h->endpoint, false, 1), h->endpoint};
        usbredirparser_send_interrupt_receiving_status(s.parser, id, &status);
    }

    static void StopInterruptReceiving(void* priv, std::uint64_t id, usb_redir_stop_interrupt_receiving_header* h)
    {
        Impl& s = Of(priv);
        s.StopReceiver(h->endpoint);
        usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
        usbredirparser_send_interrupt_receiving_status(s.parser, id, &status);
    }

    static void AllocBulkStreams(void* priv, std::uint64_t id, usb_redir_alloc_bulk_streams_header* h)
    {
        // USB 3 bulk streams: the printers have none.
        usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_inval};
        usbredirparser_send_bulk_streams_status(Of(priv).parser, id, &status);
    }

    static void FreeBulkStreams(void* priv, std::uint64_t id, usb_redir_free_bulk_streams_header* h)
    {
        // Always successful, since there are never streams to free.
        usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_success};
        usbredirparser_send_bulk_streams_status(Of(priv).parser, id, &status);
    }

    static void CancelDataPacket(void* priv, std::uint64_t id) { Of(priv).Cancel(id); }

    // Copies the peer's data and returns the parser's buffer at once, so the job owns its bytes.
    // Null data gives an empty vector.
    static std::vector<std::uint8_t> Take(Impl& s, std::uint8_t* data, int length)
    {
        std::vector<std::uint8_t> copy;
        if (data) {
            copy.assign(data, data + length);
            usbredirparser_free_packet_data(s.parser, data);
        }
        return copy;
    }

    static void ControlPacket(void* priv, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data,
                              int length)
    {
        Impl& s = Of(priv);
        auto job = NewJob(JobKind::Control, id, h->endpoint);
        job->control = *h;
        job->data = Take(s, data, length);
        // Queued on key 0 whatever its endpoint field says, so it is ordered with the
        // configuration and reset requests.
        s.Enqueue(0, std::move(job));
    }

    static void BulkPacket(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data, int length)
    {
        Impl& s = Of(priv);
        auto job = NewJob(JobKind::Bulk, id, h->endpoint);
        job->length = h->length;
        // The high 16 bits count only when both sides have the 32-bit capability. For example,
        // length 0x0000 with length_high 1 asks for 65536 bytes; without the capability, it asks
        // for 0.
        if (s.PeerHas(usb_redir_cap_32bits_bulk_length))
            job->length |= static_cast<std::uint32_t>(h->length_high) << 16;
        job->streamId = h->stream_id;
        job->data = Take(s, data, length);
        s.Enqueue(h->endpoint, std::move(job));
    }

    static void IsoData(void* priv, std::uint64_t id, usb_redir_iso_packet_header* h, std::uint8_t* data, int length)
    {
        Impl& s = Of(priv);
        auto job = NewJob(JobKind::IsoOut, id, h->endpoint);
        job->data = Take(s, data, length);
        // Isochronous data sent by the peer for an IN endpoint is dropped, and its job is
        // discarded.
        if (!(h->endpoint & 0x80))
            s.Enqueue(h->endpoint, std::move(job));
    }

    static void InterruptPacket(void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* h, std::uint8_t* data,
                                int length)
    {
        Impl& s = Of(priv);
        auto job = NewJob(JobKind::Interrupt, id, h->endpoint);
        job->length = h->length;
        job->data = Take(s, data, length);
        s.Enqueue(h->endpoint, std::move(job));
    }

    // The peer's filter rules are freed without being applied.
    static void FilterFilter(void*, usbredirfilter_rule* rules, int) { usbredirfilter_free(rules); }
};

UsbredirDeviceServer::UsbredirDeviceServer(int fd, platform::usb::UsbHost& host) : m(std::make_unique<Impl>())
{
    m->fd = fd;
    m->host = &host;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    usbredirparser* p = usbredirparser_create();
    p->priv = m.get();
    p->log_func = Impl::Log;
    p->read_func = Impl::Read;
    p->write_func = Impl::Write;
    p->alloc_lock_func = AllocLock;
    p->lock_func = Lock;
    p->unlock_func = Unlock;
    p->free_lock_func = FreeLock;
    p->hello_func = Impl::Hello;
    p->reset_func = Impl::Reset;
    p->set_configuration_func = Impl::SetConfiguration;
    p->get_configuration_func = Impl::GetConfiguration;
    p->set_alt_setting_func = Impl::SetAltSetting;
    p->get_alt_setting_func = Impl::GetAltSetting;
    p->start_iso_stream_func = Impl::StartIsoStream;
    p->stop_iso_stream_func = Impl::StopIsoStream;
    p->start_interrupt_receiving_func = Impl::StartInterruptReceiving;
    p->stop_interrupt_receiving_func = Impl::StopInterruptReceiving;
    p->alloc_bulk_streams_func = Impl::AllocBulkStreams;
    p->free_bulk_streams_func = Impl::FreeBulkStreams;
    p->cancel_data_packet_func = Impl::CancelDataPacket;
    p->control_packet_func = Impl::ControlPacket;
    p->bulk_packet_func = Impl::BulkPacket;
    p->iso_packet_func = Impl::IsoData;
    p->interrupt_packet_func = Impl::InterruptPacket;
    p->filter_filter_func = Impl::FilterFilter;
    m->parser = p;

    // The advertised capabilities. PeerHas needs both sides to list a capability, so the 32-bit
    // bulk length here is what lets BulkPacket use length_high.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, cap);
    // usbredirparser_fl_usb_host marks this side as the one that owns the device.
    usbredirparser_init(p, "kestrun-usbredir", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    // Started last, once the parser and every callback are set up.
    m->io = std::thread([this] { m->Serve(); });
}

UsbredirDeviceServer::~UsbredirDeviceServer()
{
    std::shared_ptr<UsbDeviceBackend> dev;
    std::vector<std::uint8_t> busy;
    {
        std::lock_guard guard(m->lock);
        // Makes Serve and every worker return at their next check; receivers see stop at their
        // next lock.
        m->stopping = true;
        m->changed.notify_all();
        dev = m->device;
        for (auto& [endpoint, job] : m->current)
            busy.push_back(endpoint);
        for (auto& [endpoint, receiver] : m->receivers) {
            receiver->stop = true;
            busy.push_back(endpoint);
        }
    }
    m->Wake();
    // Joins the connection thread first, so no callback can enqueue jobs or start receivers while
    // the rest are joined.
    m->io.join();
    Impl::Abort(dev, busy);
    // Nothing adds threads any more: the connection's thread, which made them, has ended.
    for (auto& [endpoint, thread] : m->workers)
        thread.join();
    for (auto& [endpoint, receiver] : m->receivers)
        receiver->thread.join();
    for (auto& receiver : m->retired)
        receiver->thread.join();
    // Destroyed only after every worker and receiver has joined, because they send through the
    // parser.
    usbredirparser_destroy(m->parser);
    ::close(m->wake);
    ::close(m->fd);
}

void UsbredirDeviceServer::Plug(const std::shared_ptr<platform::usb::UsbDeviceBackend>& device)
{
    UsbredirDeviceInfo info;
    std::string why;
    // The descriptors are read before the lock is taken. A device whose descriptors cannot be read
    // is not served, and the previous device stays.
    if (!ReadUsbredirDeviceInfo(*device, info, why)) {
        std::fprintf(stderr, "usbredir: a device is left out: %s\n", why.c_str());
        return;
    }
    std::shared_ptr<platform::usb::UsbDeviceBackend> gone;
    std::vector<std::uint8_t> busy;
    {
        std::lock_guard guard(m->lock);
        // Replacing a device sends the peer a disconnect for the old one first.
        if (m->device) {
            gone = m->device;
            busy = m->DropDeviceLocked();
        }
        m->device = device;
        m->info = info;
        ++m->generation;
        m->configured = false;
        m->configuration = 0;
        m->alternate.clear();
        // Announced later by Serve, after hello and the reconnect gap measured from leftAt.
        m->connectPending = true;
    }
    // Wakes Serve so that AnnounceIfDue can schedule the announcement.
    m->Wake();
    Impl::Abort(gone, busy);
}

// Drop ignores a pointer to a device no longer served.
void UsbredirDeviceServer::Unplug(const platform::usb::UsbDeviceBackend* device)
{
    m->Drop(device);
}

// False once the connection thread has ended on a socket or poll failure.
bool UsbredirDeviceServer::Connected() const
{
    std::lock_guard guard(m->lock);
    return !m->closed;
}

}  // namespace sim
