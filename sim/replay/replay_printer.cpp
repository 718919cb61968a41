#include "sim/replay/replay_printer.h"
#include "sim/replay/replay_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "platform/win/sha256.h"

namespace sim {

using platform::usb::RecordedEvent;
using platform::usb::RecordedKind;

namespace {

bool OnControlPipe(RecordedKind k)
{
    return k != RecordedKind::Bulk && k != RecordedKind::Iso;
}

std::uint8_t PipeOf(const RecordedEvent& e)
{
    return OnControlPipe(e.kind) ? 0 : e.endpoint;
}

bool IsOut(const RecordedEvent& e)
{
    if (e.kind == RecordedKind::Control)
        return !(e.setup.bmRequestType & 0x80) && e.setup.wLength;
    return e.kind == RecordedKind::Bulk && !(e.endpoint & 0x80);
}

// A vendor read on the control pipe: what the SPC face's status poll sends on the host's own timer,
// as often as time allows, so a replay cannot hold it to the recorded count. It changes nothing in
// the printer.
bool IsRepeatableRead(const RecordedEvent& e)
{
    return e.kind == RecordedKind::Control && (e.setup.bmRequestType & 0xE0) == 0xC0;
}

std::uint64_t SetupKey(const USB_DEFAULT_PIPE_SETUP_PACKET& s)
{
    return static_cast<std::uint64_t>(s.bmRequestType) << 56 | static_cast<std::uint64_t>(s.bRequest) << 48 |
           static_cast<std::uint64_t>(s.wValue) << 32 | static_cast<std::uint64_t>(s.wIndex) << 16 | s.wLength;
}

// Answers the device must give before it may leave the bus.
bool Counts(const RecordedEvent& e)
{
    return e.status != USBD_STATUS_CANCELED && !IsRepeatableRead(e);
}

}  // namespace

// ---- the device ----

ReplayDevice::ReplayDevice(std::weak_ptr<ReplayPrinter> printer,
                           std::shared_ptr<const platform::usb::UsbRecording> recording,
                           std::vector<const RecordedEvent*> events)
    : m_printer(std::move(printer)),
      m_recording(std::move(recording)),
      m_timing(m_printer.lock()->Timing()),
      m_name(m_printer.lock()->Name()),
      m_arrival(events.front())
{
    for (const auto* e : events) {
        switch (e->kind) {
        case RecordedKind::Arrived:
        case RecordedKind::End:
        case RecordedKind::Abort:  // the host's doing: what it ended is recorded as cancelled
            break;
        case RecordedKind::Left:
            m_leaves = true;
            m_leaveDelayUs = e->delayUs;
            break;
        default:
            // What the host asked of a device already leaving depends on when it noticed: no part
            // of what the printer did.
            if (e->status == USBD_STATUS_DEVICE_GONE)
                break;
            m_pipes[PipeOf(*e)].push_back(e);
            if (Counts(*e))
                ++m_remaining;
        }
    }
    // The recording counts every control answer before a report, polls included; the replay
    // holds a report only for the others among them.
    std::vector<std::uint64_t> others{0};  // others among the first n control answers
    for (const auto* e : m_pipes[0])
        others.push_back(others.back() + !IsRepeatableRead(*e));
    for (const auto& [pipe, queue] : m_pipes)
        if (pipe)
            for (const auto* e : queue)
                m_controlBefore[e] = others[std::min<std::uint64_t>(e->after, others.size() - 1)];
}

void ReplayDevice::SetPresent(bool present)
{
    std::lock_guard lock(m_lock);
    m_present = present;
    if (present)
        m_unplugging = false;
    m_changed.notify_all();
}

void ReplayDevice::Unplugging()
{
    std::lock_guard lock(m_lock);
    m_present = false;
    m_unplugging = true;
    m_changed.notify_all();
}

bool ReplayDevice::Done() const
{
    std::lock_guard lock(m_lock);
    return m_remaining == 0;
}

void ReplayDevice::Stall()
{
    std::lock_guard lock(m_lock);
    m_stalled = true;
    m_changed.notify_all();
}

void ReplayDevice::SetOtherDevicesPolls(std::map<std::uint64_t, const RecordedEvent*> polls)
{
    std::lock_guard lock(m_lock);
    m_otherDevicesPolls = std::move(polls);
}

std::string ReplayDevice::Differs(const RecordedEvent& r, const RecordedEvent& came, const void* data) const
{
    const std::string recorded = DescribeRequest(r), asked = DescribeRequest(came);
    if (recorded != asked)
        return "recorded " + recorded + ", came " + asked;
    if (!IsOut(r))
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::uint32_t length = r.kind == RecordedKind::Control ? r.setup.wLength : r.length;
    if (r.out.kept) {
        for (std::uint32_t i = 0; i < length; ++i)
            if (r.out.bytes[i] != bytes[i])
                return "recorded " + recorded + " with its " + std::to_string(length) +
                       " bytes, came the same request with other data (first difference at byte " + std::to_string(i) +
                       ")";
        return {};
    }
    if (platform::Sha256Hex(bytes, length) != r.out.sha256)
        return "recorded " + recorded + " with data of SHA-256 " + r.out.sha256.substr(0, 16) +
               "..., came the same request with other data";
    return {};
}

USBD_STATUS ReplayDevice::Answer(const RecordedEvent& came, const void* data, void* answer, ULONG capacity,
                                 ULONG& transferred, platform::usb::IsoPacket* packets)
{
    transferred = 0;
    std::unique_lock lock(m_lock);
    if (m_stalled)
        return USBD_STATUS_STALL_PID;
    const std::uint8_t pipe = PipeOf(came);
    auto& queue = m_pipes[pipe];
    // A printer that has answered its last request and is on its way off the bus answers no more:
    // what the host asks meanwhile waits, as on a real bus, until the device is gone (or the host
    // aborts the pipe), and only then fails. Failing it at once would have a host that asks again
    // on failure spin until the removal.
    if (!m_present || (queue.empty() && m_leaves)) {
        const std::uint64_t aborts = m_aborts[came.endpoint];
        m_changed.wait(lock, [&] {
            return m_unplugging || m_stalled || (pipe && m_aborts[came.endpoint] != aborts);
        });
        if (m_stalled)
            return USBD_STATUS_STALL_PID;
        return m_unplugging ? USBD_STATUS_DEVICE_GONE : USBD_STATUS_CANCELED;
    }
    if (!pipe && !queue.empty() && !Differs(*queue.front(), came, data).empty()) {
        // Status polls recorded where this host polled less: passed over when what came is the
        // request recorded after them.
        std::size_t polls = 0;
        while (polls < queue.size() && IsRepeatableRead(*queue[polls]))
            ++polls;
        if (polls && polls < queue.size() && Differs(*queue[polls], came, data).empty())
            for (; polls; --polls) {
                m_lastRead[SetupKey(queue.front()->setup)] = queue.front();
                queue.pop_front();
            }
    }
    if (IsRepeatableRead(came) && (queue.empty() || !Differs(*queue.front(), came, data).empty())) {
        // A status poll more than recorded: answered as the printer last answered it (or will).
        const RecordedEvent* earlier = nullptr;
        if (const auto it = m_lastRead.find(SetupKey(came.setup)); it != m_lastRead.end())
            earlier = it->second;
        for (std::size_t i = 0; !earlier && i < queue.size(); ++i)
            if (IsRepeatableRead(*queue[i]) && SetupKey(queue[i]->setup) == SetupKey(came.setup))
                earlier = queue[i];
        // A poll the host's timer sent this device where the recording has it polling another
        // (the timer ran across the printer's re-enumeration at another moment).
        if (const auto it = m_otherDevicesPolls.find(SetupKey(came.setup)); !earlier && it != m_otherDevicesPolls.end())
            earlier = it->second;
        if (earlier) {
            transferred = std::min<ULONG>(earlier->transferred, capacity);
            if (answer && !earlier->in.empty())
                std::memcpy(answer, earlier->in.data(), std::min<std::size_t>(earlier->in.size(), capacity));
            return earlier->status;
        }
    }
    if (queue.empty()) {
        const std::uint64_t last = std::max(m_lastNumber, m_arrival->number);
        const std::string line = "replay: request beyond the end of " + m_name + " (device " +
                                 std::to_string(m_arrival->device) + " answered all recorded after request " +
                                 std::to_string(last) +
                                 "): recorded nothing more, came " + DescribeRequest(came) +
                                 "; the printer stalls from now on";
        lock.unlock();
        if (auto printer = m_printer.lock())
            printer->Diverged(line);
        return USBD_STATUS_STALL_PID;
    }
    const RecordedEvent& r = *queue.front();
    const std::string diff = Differs(r, came, data);
    if (!diff.empty()) {
        // Measured against the request recorded after any polls, which is what the host missed.
        const RecordedEvent* against = &r;
        for (std::size_t i = 0; IsRepeatableRead(*against) && !IsRepeatableRead(came) && i + 1 < queue.size();)
            against = queue[++i];
        const std::string line = "replay: request " + std::to_string(against->number) + " of " + m_name +
                                 " differs: " + Differs(*against, came, data) + "; the printer stalls from now on";
        lock.unlock();
        if (auto printer = m_printer.lock())
            printer->Diverged(line);
        return USBD_STATUS_STALL_PID;
    }
    queue.pop_front();
    m_lastNumber = r.number;
    const std::uint64_t aborts = m_aborts[came.endpoint];
    const auto ended = [&] { return m_stalled || !m_present || (pipe && m_aborts[came.endpoint] != aborts); };
    // A report is not answered before the requests that came before it in the recording, nor
    // before the blocks sent before it was answered (the printer may answer a block's report
    // first and the block after).
    if (pipe) {
        const std::uint64_t before = m_controlBefore.at(&r);
        m_changed.wait(lock, [&] { return ended() || (m_controlAnswered >= before && m_outBegun >= r.afterOut); });
    }
    // What the host cancelled waits for the host to cancel it again.
    if (r.status == USBD_STATUS_CANCELED && pipe)
        m_changed.wait(lock, ended);
    if (m_timing && !ended()) {
        lock.unlock();
        if (auto printer = m_printer.lock())
            printer->Delay(r.delayUs);
        lock.lock();
    }
    if (m_stalled)
        return USBD_STATUS_STALL_PID;
    if (!m_present)
        return USBD_STATUS_DEVICE_GONE;
    if (pipe && m_aborts[came.endpoint] != aborts) {
        if (Counts(r) && m_remaining)
            --m_remaining;
        return USBD_STATUS_CANCELED;
    }
    transferred = std::min<ULONG>(r.transferred, capacity);
    if (answer && !r.in.empty())
        std::memcpy(answer, r.in.data(), std::min<std::size_t>(r.in.size(), capacity));
    if (packets)
        for (std::size_t i = 0; i < r.packets.size(); ++i) {
            packets[i].length = r.packets[i].length;
            packets[i].status = r.packets[i].status;
        }
    if (!pipe && !IsRepeatableRead(r))
        ++m_controlAnswered;
    if (IsRepeatableRead(r))
        m_lastRead[SetupKey(r.setup)] = &r;
    if (Counts(r))
        --m_remaining;
    const bool leave = m_leaves && m_remaining == 0;
    if (leave)
        m_present = false;  // later requests find it gone, as on the bus it left
    m_changed.notify_all();
    lock.unlock();
    if (leave)
        if (auto printer = m_printer.lock())
            printer->DeviceDone(*this);
    return r.status;
}

USBD_STATUS ReplayDevice::ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred)
{
    RecordedEvent came;
    came.kind = RecordedKind::Control;
    came.setup = setup;
    const bool in = setup.bmRequestType & 0x80;
    return Answer(came, data, in ? data : nullptr, in ? setup.wLength : 0, transferred);
}

USBD_STATUS ReplayDevice::BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred)
{
    RecordedEvent came;
    came.kind = RecordedKind::Bulk;
    came.endpoint = endpoint;
    came.length = length;
    const bool in = endpoint & 0x80;
    if (!in) {
        std::lock_guard lock(m_lock);
        ++m_outBegun;
        m_changed.notify_all();
    }
    return Answer(came, data, in ? data : nullptr, in ? length : 0, transferred);
}

USBD_STATUS ReplayDevice::IsochronousTransfer(UCHAR endpoint, void* data, platform::usb::IsoPacket* packets, ULONG count)
{
    RecordedEvent came;
    came.kind = RecordedKind::Iso;
    came.endpoint = endpoint;
    came.packets.assign(packets, packets + count);
    ULONG end = 0;
    for (ULONG i = 0; i < count; ++i)
        end = std::max(end, packets[i].offset + packets[i].length);
    ULONG transferred = 0;
    return Answer(came, nullptr, data, end, transferred, packets);
}

void ReplayDevice::AbortEndpoint(UCHAR endpoint)
{
    std::lock_guard lock(m_lock);
    ++m_aborts[endpoint];
    m_changed.notify_all();
}

USBD_STATUS ReplayDevice::ResetEndpoint(UCHAR endpoint)
{
    RecordedEvent came;
    came.kind = RecordedKind::ResetEndpoint;
    came.endpoint = endpoint;
    ULONG n = 0;
    return Answer(came, nullptr, nullptr, 0, n);
}

USBD_STATUS ReplayDevice::SetConfiguration(UCHAR value)
{
    RecordedEvent came;
    came.kind = RecordedKind::SetConfiguration;
    came.endpoint = value;
    ULONG n = 0;
    return Answer(came, nullptr, nullptr, 0, n);
}

USBD_STATUS ReplayDevice::SetInterface(UCHAR interfaceNumber, UCHAR alternate)
{
    RecordedEvent came;
    came.kind = RecordedKind::SetInterface;
    came.endpoint = interfaceNumber;
    came.alternate = alternate;
    ULONG n = 0;
    return Answer(came, nullptr, nullptr, 0, n);
}

USBD_STATUS ReplayDevice::ResetPort()
{
    RecordedEvent came;
    came.kind = RecordedKind::ResetPort;
    ULONG n = 0;
    return Answer(came, nullptr, nullptr, 0, n);
}

USBD_STATUS ReplayDevice::CyclePort()
{
    RecordedEvent came;
    came.kind = RecordedKind::CyclePort;
    ULONG n = 0;
    return Answer(came, nullptr, nullptr, 0, n);
}

ULONG ReplayDevice::CurrentFrameNumber()
{
    return static_cast<ULONG>(platform::ScaledNowMs() & 0x7FFFFFFF) + 1;
}

std::string ReplayDevice::Location() const
{
    return m_arrival->location;
}

// ---- the printer ----

ReplayPrinter::ReplayPrinter(std::weak_ptr<ReplaySession> session, std::string name, bool timing)
    : m_session(std::move(session)), m_name(std::move(name)), m_timing(timing)
{
}

void ReplayPrinter::Init(const std::shared_ptr<const platform::usb::UsbRecording>& recording,
                         std::vector<std::vector<const RecordedEvent*>> devices)
{
    std::map<std::uint64_t, const RecordedEvent*> earlier;  // the last poll of each setup so far
    std::vector<std::map<std::uint64_t, const RecordedEvent*>> before;
    for (const auto& events : devices) {
        before.push_back(earlier);
        for (const auto* e : events)
            if (IsRepeatableRead(*e) && e->status != USBD_STATUS_DEVICE_GONE)
                earlier[SetupKey(e->setup)] = e;
    }
    std::map<std::uint64_t, const RecordedEvent*> later;  // the first poll of each setup from here on
    for (std::size_t i = devices.size(); i-- > 0;) {
        auto polls = before[i];
        for (const auto& [key, e] : later)
            polls.emplace(key, e);  // an earlier device's answer comes first
        for (auto it = devices[i].rbegin(); it != devices[i].rend(); ++it)
            if (IsRepeatableRead(**it) && (*it)->status != USBD_STATUS_DEVICE_GONE)
                later[SetupKey((*it)->setup)] = *it;
        before[i] = std::move(polls);
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto device = std::make_shared<ReplayDevice>(weak_from_this(), recording, std::move(devices[i]));
        device->SetOtherDevicesPolls(std::move(before[i]));
        m_devices.push_back(std::move(device));
    }
}

ReplayPrinter::~ReplayPrinter()
{
    Unplug();
}

void ReplayPrinter::Plug()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = false;
        if (m_timing && !m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    Next(0);
}

void ReplayPrinter::Unplug()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    for (auto& d : m_devices) {
        d->Unplugging();
        platform::usb::UsbHost::Instance().Detach(d.get());
    }
}

bool ReplayPrinter::Finished() const
{
    std::lock_guard lock(m_lock);
    if (m_diverged)
        return false;
    const auto& last = m_devices.back();
    return m_current + 1 == m_devices.size() && last->Done() && (!last->Leaves() || m_leaving == m_devices.size());
}

void ReplayPrinter::Next(std::size_t index)
{
    std::shared_ptr<ReplayDevice> next;
    {
        std::lock_guard lock(m_lock);
        if (m_stop)
            return;
        if (index) {
            m_devices[index - 1]->Unplugging();
            platform::usb::UsbHost::Instance().Detach(m_devices[index - 1].get());
        }
        if (index >= m_devices.size())
            return;
        m_current = index;
        next = m_devices[index];
        next->SetPresent(true);
        platform::usb::UsbHost::Instance().Attach(next);
    }
    // A device that answered nothing before it left (the host never got to it) leaves at once.
    if (next->Leaves() && next->Done()) {
        next->SetPresent(false);
        DeviceDone(*next);
    }
}

void ReplayPrinter::DeviceDone(ReplayDevice& device)
{
    std::size_t index = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_devices[m_current].get() != &device || m_leaving > m_current)
            return;
        m_leaving = m_current + 1;
        index = m_leaving;
        if (m_timing) {
            m_changed.notify_all();
            return;
        }
    }
    Next(index);
}

void ReplayPrinter::Run()
{
    std::size_t handled = 0;
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return m_stop || m_leaving > handled; });
            if (m_stop)
                return;
        }
        const auto& leaving = m_devices[handled];
        Delay(leaving->LeaveDelayUs());
        TakeOff(handled);  // it leaves when the recording says, before the next one's delay
        ++handled;
        if (handled < m_devices.size())
            Delay(m_devices[handled]->ArrivalDelayUs());
        Next(handled);
    }
}

void ReplayPrinter::TakeOff(std::size_t index)
{
    std::lock_guard lock(m_lock);
    if (m_stop)
        return;
    m_devices[index]->Unplugging();
    platform::usb::UsbHost::Instance().Detach(m_devices[index].get());
}

void ReplayPrinter::Delay(std::uint64_t us)
{
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, platform::ScaledToReal(std::chrono::microseconds(us)), [&] { return m_stop; });
}

void ReplayPrinter::Diverged(const std::string& line)
{
    {
        std::lock_guard lock(m_lock);
        if (m_diverged)
            return;
        m_diverged = true;
    }
    if (auto session = m_session.lock())
        session->Diverged(line);
    for (auto& d : m_devices)
        d->Stall();
}

}  // namespace sim
