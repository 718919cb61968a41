/*
 * Records a USB session by wrapping each device backend in a RecordingDevice that forwards every
 * request unchanged, then hands the recorder an event describing the request and its result. Add
 * and AddLocked number each event, stamp its delay on the scaled clock and append its JSON to
 * m_pending under m_lock. FlushLocked writes that text over the previous closing at m_tailAt and
 * writes a fresh closing after it, so the file parses after every flush. Arrived must precede any
 * request on a device, as it assigns the 1-based number the wrapper reports with; Left and Close
 * stop further events from being kept.
 */
#include "platform/usb/usb_recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/win/clock.h"
#include "platform/win/sha256.h"

namespace platform::usb {
namespace {

// Events gather up to this much before they go to the file: the recorder's memory, whatever the
// session's size.
constexpr std::size_t kFlushBytes = 256 * 1024;

// Microseconds on the scaled clock, so a recording made at any time scale keeps the printer's own
// delays.
std::uint64_t ScaledNowUs()
{
    // Example: 2,000,000 real microseconds after the first call, at a TimeScale of 0.5, gives
    // 1,000,000.
    static const auto start = std::chrono::steady_clock::now();
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<std::uint64_t>(static_cast<double>(real.count()) * platform::TimeScale());
}

// These kinds are counted as control answers in Add; every other kind is stamped with the counts
// instead.
bool OnControlPipe(RecordedKind k)
{
    return k == RecordedKind::Control || k == RecordedKind::ResetEndpoint || k == RecordedKind::SetConfiguration ||
           k == RecordedKind::SetInterface || k == RecordedKind::ResetPort || k == RecordedKind::CyclePort;
}

}  // namespace

// One entry per arrival, owned by m_devices; number is its 1-based position there, which Add and
// OutBegun index by, and printer is shared with earlier devices at the same port.
struct UsbSessionRecorder::Device {
    unsigned number = 0;
    unsigned printer = 0;
    std::string port;
    bool present = true;
    // These counts are copied into each later non-control event of this device.
    std::uint64_t controlAnswered = 0;
    std::uint64_t outBegun = 0;
    // Identity only: Left compares it with the pointer it is given and never dereferences it.
    const UsbDeviceBackend* recorded = nullptr;
};

namespace {

// The back end the host sees: each request goes to the real device unchanged, and its question
// and answer are written down afterwards.
class RecordingDevice : public UsbDeviceBackend {
public:
    // Holding the recorder by shared_ptr keeps it alive while the host still holds any wrapper.
    RecordingDevice(std::shared_ptr<UsbDeviceBackend> inner, std::shared_ptr<UsbSessionRecorder> recorder, unsigned number)
        : m_inner(std::move(inner)), m_recorder(std::move(recorder)), m_number(number)
    {
    }

    USBD_STATUS ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred) override
    {
        RecordedEvent e;
        e.kind = RecordedKind::Control;
        e.setup = setup;
        // Bit 7 set means device-to-host, whose data is copied after the call; host-to-device data
        // is taken before the call.
        const bool in = setup.bmRequestType & 0x80;
        if (!in && setup.wLength)
            e.out = UsbSessionRecorder::Sent(data, setup.wLength);
        e.status = m_inner->ControlTransfer(setup, data, transferred);
        e.transferred = transferred;
        if (in && transferred)
            e.in.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + transferred);
        const USBD_STATUS s = e.status;
        m_recorder->Add(m_number, std::move(e));
        return s;
    }
    USBD_STATUS BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred) override
    {
        RecordedEvent e;
        e.kind = RecordedKind::Bulk;
        e.endpoint = endpoint;
        e.length = length;
        const bool in = endpoint & 0x80;
        if (!in) {
            e.out = UsbSessionRecorder::Sent(data, length);
            // Counted before the transfer runs, so this OUT's own event, and any event recorded
            // while it is in flight, already include it in afterOut.
            m_recorder->OutBegun(m_number);
        }
        e.status = m_inner->BulkOrInterruptTransfer(endpoint, data, length, transferred);
        e.transferred = transferred;
        if (in && transferred)
            e.in.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + transferred);
        const USBD_STATUS s = e.status;
        m_recorder->Add(m_number, std::move(e));
        return s;
    }
    USBD_STATUS IsochronousTransfer(UCHAR endpoint, void* data, IsoPacket* packets, ULONG count) override
    {
        RecordedEvent e;
        e.kind = RecordedKind::Iso;
        e.endpoint = endpoint;
        const USBD_STATUS s = m_inner->IsochronousTransfer(endpoint, data, packets, count);
        e.status = s;
        ULONG end = 0;
        // The data kept runs to the furthest packet end: packets at offset 0 length 192 and offset
        // 192 length 100 give 292 bytes, taken whatever the endpoint direction.
        for (ULONG i = 0; i < count; ++i) {
            e.packets.push_back(packets[i]);
            end = std::max(end, packets[i].offset + packets[i].length);
        }
        e.in.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + end);
        e.transferred = end;
        m_recorder->Add(m_number, std::move(e));
        return s;
    }
    void AbortEndpoint(UCHAR endpoint) override
    {
        m_inner->AbortEndpoint(endpoint);
        RecordedEvent e;
        e.kind = RecordedKind::Abort;
        e.endpoint = endpoint;
        m_recorder->Add(m_number, std::move(e));
    }
    USBD_STATUS ResetEndpoint(UCHAR endpoint) override
    {
        RecordedEvent e;
        e.kind = RecordedKind::ResetEndpoint;
        e.endpoint = endpoint;
        return Simple(e, m_inner->ResetEndpoint(endpoint));
    }
    USBD_STATUS SetConfiguration(UCHAR value) override
    {
        RecordedEvent e;
        e.kind = RecordedKind::SetConfiguration;
        e.endpoint = value;
        return Simple(e, m_inner->SetConfiguration(value));
    }
    USBD_STATUS SetInterface(UCHAR interfaceNumber, UCHAR alternate) override
    {
        RecordedEvent e;
        e.kind = RecordedKind::SetInterface;
        e.endpoint = interfaceNumber;
        e.alternate = alternate;
        return Simple(e, m_inner->SetInterface(interfaceNumber, alternate));
    }
    USBD_STATUS ResetPort() override
    {
        RecordedEvent e;
        e.kind = RecordedKind::ResetPort;
        return Simple(e, m_inner->ResetPort());
    }
    USBD_STATUS CyclePort() override
    {
        RecordedEvent e;
        e.kind = RecordedKind::CyclePort;
        return Simple(e, m_inner->CyclePort());
    }
    // Neither query is a request to the device, so neither is recorded.
    ULONG CurrentFrameNumber() override { return m_inner->CurrentFrameNumber(); }
    std::string Location() const override { return m_inner->Location(); }

private:
    USBD_STATUS Simple(RecordedEvent& e, USBD_STATUS s)
    {
        e.status = s;
        m_recorder->Add(m_number, std::move(e));
        return s;
    }

    std::shared_ptr<UsbDeviceBackend> m_inner;
    std::shared_ptr<UsbSessionRecorder> m_recorder;
    const unsigned m_number;
};

}  // namespace

std::shared_ptr<UsbSessionRecorder> UsbSessionRecorder::Open(const std::string& path, const std::string& program,
                                                             std::string& error)
{
    // Plain new because the constructor is private; the shared_ptr owner is what shared_from_this
    // in Arrived needs.
    std::shared_ptr<UsbSessionRecorder> r(new UsbSessionRecorder);
    r->m_file = std::fopen(path.c_str(), "wb");
    if (!r->m_file) {
        error = "cannot record to " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    UsbRecording head;
    head.program = program;
    const std::string text = RecordingHead(head);
    std::lock_guard lock(r->m_lock);
    r->m_failed = std::fwrite(text.data(), 1, text.size(), r->m_file) != text.size();
    // The closing goes right after the head, and this first flush writes it with no events, so
    // even an empty session is a whole document.
    r->m_tailAt = std::ftell(r->m_file);
    r->m_lastUs = ScaledNowUs();
    if (!r->FlushLocked(false)) {
        error = "cannot record to " + path + ": the file cannot be written";
        return nullptr;
    }
    return r;
}

UsbSessionRecorder::~UsbSessionRecorder()
{
    Close();
}

RecordedData UsbSessionRecorder::Sent(const void* data, std::size_t length)
{
    RecordedData d;
    d.length = static_cast<std::uint32_t>(length);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (length <= kRecordingKeptLimit) {
        d.bytes.assign(bytes, bytes + length);
    } else {
        d.kept = false;
        d.sha256 = platform::Sha256Hex(bytes, length);
    }
    return d;
}

std::shared_ptr<UsbDeviceBackend> UsbSessionRecorder::Arrived(const std::shared_ptr<UsbDeviceBackend>& device,
                                                              const std::string& port, std::uint16_t vendorId,
                                                              std::uint16_t productId)
{
    std::lock_guard lock(m_lock);
    auto d = std::make_shared<Device>();
    d->number = static_cast<unsigned>(m_devices.size() + 1);
    d->port = port;
    // The latest device seen at this port was the same printer, now enumerated afresh.
    for (auto it = m_devices.rbegin(); it != m_devices.rend() && !d->printer; ++it)
        if ((*it)->port == port)
            d->printer = (*it)->printer;
    // The scan runs newest first and stops at the first match; printers are numbered from 1, so 0
    // means no earlier device at this port. Example: arrivals at ports A, B, A get printers 1, 2,
    // 1.
    if (!d->printer)
        d->printer = ++m_printers;
    auto recorded = std::make_shared<RecordingDevice>(device, shared_from_this(), d->number);
    d->recorded = recorded.get();
    m_devices.push_back(d);

    RecordedEvent e;
    e.kind = RecordedKind::Arrived;
    e.device = d->number;
    e.printer = d->printer;
    e.location = device->Location();
    e.vendorId = vendorId;
    e.productId = productId;
    AddLocked(std::move(e));
    // Flushed at once, so the file shows every device that arrived even if the run stops soon
    // after.
    FlushLocked(false);
    return recorded;
}

void UsbSessionRecorder::Left(const UsbDeviceBackend* recorded)
{
    std::lock_guard lock(m_lock);
    // The present test makes a second Left for the same wrapper do nothing; Add drops that
    // device's later requests.
    for (auto& d : m_devices)
        if (d->recorded == recorded && d->present) {
            RecordedEvent e;
            e.kind = RecordedKind::Left;
            e.device = d->number;
            AddLocked(std::move(e));
            d->present = false;
            FlushLocked(false);
        }
}

void UsbSessionRecorder::OutBegun(unsigned device)
{
    std::lock_guard lock(m_lock);
    // Device numbers are 1-based; out-of-range numbers are ignored here and in Add.
    if (device >= 1 && device <= m_devices.size())
        ++m_devices[device - 1]->outBegun;
}

void UsbSessionRecorder::Add(unsigned device, RecordedEvent event)
{
    std::lock_guard lock(m_lock);
    if (!m_file || device < 1 || device > m_devices.size())
        return;
    auto& d = *m_devices[device - 1];
    if (!d.present)
        return;  // what the host asks of a device gone is no part of what the printer did
    event.device = device;
    // Answers of a device already gone are no part of what it did: a replay leaves them out, so
    // the count of control answers a read waits for leaves them out too.
    if (!OnControlPipe(event.kind)) {
        // Example: a bulk IN finishing after three control answers and one OUT begun is stamped
        // after 3, afterOut 1.
        event.after = d.controlAnswered;
        event.afterOut = d.outBegun;
    } else if (event.status != USBD_STATUS_DEVICE_GONE)
        ++d.controlAnswered;
    AddLocked(std::move(event));
    // Checked after appending, so m_pending can pass kFlushBytes by one event before it is
    // written.
    if (m_pending.size() >= kFlushBytes)
        FlushLocked(false);
}

void UsbSessionRecorder::AddLocked(RecordedEvent event)
{
    const std::uint64_t now = ScaledNowUs();
    event.number = ++m_number;
    // The delay is measured from the previous event of any device, and is 0 if the scaled clock
    // has not moved past it.
    event.delayUs = now > m_lastUs ? now - m_lastUs : 0;
    m_lastUs = now;
    if (m_pending.empty())
        m_pending.reserve(kFlushBytes + 2 * kRecordingKeptLimit);  // one block, never a doubling
    // Every event except the first of the file gets a comma before it, whether the earlier one is
    // still pending or already written.
    if (m_anyWritten || !m_pending.empty())
        m_pending += ",\n";
    AppendRecordedEventJson(m_pending, event);
}

bool UsbSessionRecorder::FlushLocked(bool complete)
{
    if (!m_file)
        return false;
    // The closing starts on a new line only when an event comes before it.
    const std::string tail = (m_anyWritten || !m_pending.empty() ? "\n" : "") + RecordingTail(complete);
    // Seeking back overwrites the previous closing. Example: a 100-byte head leaves m_tailAt at
    // 100; flushing 300 bytes of events writes them there and moves m_tailAt to 400, where the
    // closing then goes.
    bool ok = std::fseek(m_file, m_tailAt, SEEK_SET) == 0;
    if (!m_pending.empty()) {
        ok = ok && std::fwrite(m_pending.data(), 1, m_pending.size(), m_file) == m_pending.size();
        m_anyWritten = true;
        m_pending.clear();
    }
    m_tailAt = std::ftell(m_file);
    ok = ok && std::fwrite(tail.data(), 1, tail.size(), m_file) == tail.size();
    ok = ok && std::fflush(m_file) == 0;
    // A failure sticks, so Close reports it even if later flushes succeed.
    m_failed = m_failed || !ok;
    return ok;
}

bool UsbSessionRecorder::Close()
{
    std::lock_guard lock(m_lock);
    // A repeated Close only returns the first one's result.
    if (!m_file)
        return !m_failed;
    for (auto& d : m_devices)
        if (d->present) {
            RecordedEvent e;
            e.kind = RecordedKind::End;
            e.device = d->number;
            AddLocked(std::move(e));
            d->present = false;
        }
    // This is the only flush with complete set, writing the final closing.
    FlushLocked(true);
    if (std::fclose(m_file) != 0)
        m_failed = true;
    m_file = nullptr;
    return !m_failed;
}

}  // namespace platform::usb
