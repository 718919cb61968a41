// The SPC face's transfers: descriptors, vendor requests, the report pipe, the stream pipe.
#include "sim/spc/sim_spc_printer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "contracts/spc_protocol.h"
#include "platform/win/clock.h"
#include "platform/usb/usb_host.h"
#include "platform/win/thread.h"
#include "sim/dfu/printer_models.h"

namespace sim {
namespace {

constexpr std::uint8_t kStatusReplySize = 32;
constexpr DWORD kRebootMs = 5000;  // off the bus while restarting by itself

}  // namespace

SimSpcPrinter::SimSpcPrinter(const SimSpcConfig& config)
    : m_config(config), m_descriptors(BuildSpcDescriptors(config)), m_images(config)
{
    m_state = config.state;
    for (unsigned i = 0; i < config.interfaces.size(); ++i) {
        const auto& f = config.interfaces[i];
        if (f.feature == SPC_FEATURE_DOWNLOAD) m_download = i;
        if (f.endpoint == SpcEndpoint::InterruptIn && m_reportEndpoint == 0) {
            m_main = i;
            m_reportEndpoint = m_descriptors.endpointOfInterface[i];
        }
    }
}

SimSpcPrinter::~SimSpcPrinter()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        Changed();
    }
    // The timer thread holds a share of the printer until its very end: the last share may go
    // on that thread itself, which then cannot wait for itself.
    if (m_restarter.joinable()) {
        if (m_restarter.get_id() == std::this_thread::get_id())
            m_restarter.detach();
        else
            m_restarter.join();
    }
}

PrinterImages SimSpcPrinter::Images() const
{
    std::lock_guard lock(m_lock);
    return m_images;
}

std::uint16_t SimSpcPrinter::State() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

std::string SimSpcPrinter::Location() const { return m_config.location; }

std::string SimSpcPrinter::ConfigurationString() const
{
    std::lock_guard lock(m_lock);
    return ConfigurationStringLocked();
}

std::string SimSpcPrinter::ConfigurationStringLocked() const
{
    const auto fixed = m_descriptors.strings.find(SPC_STRING_CONFIGURATION);
    if (fixed != m_descriptors.strings.end() && !fixed->second.empty()) return fixed->second;
    const PrinterModelInfo* model = FindPrinterModel(m_config.model);
    const std::string name = model ? model->name : "Printer";
    // Run time (a detach received included) is the application; every other state its loader.
    if (m_state == SPC_STATE_NORMAL_RUNTIME || m_state == SPC_STATE_DETACH_RECEIVED)
        return name + " R" + m_images.appVersion + " " + m_images.appDate;
    if (!m_images.bspVersion.empty())
        return name + " BSP v" + LoaderVersionDigits(m_images.bspVersion) + " " + m_images.bspDate;
    return name + " BOOT v" + LoaderVersionDigits(m_images.bootVersion) + " " + BOOT_LOADER_SPC_DATE;
}

SimDfuConfig SimSpcPrinter::DfuFace(PrinterPlace place) const
{
    std::lock_guard lock(m_lock);
    return DfuFaceLocked(place);
}

SimDfuConfig SimSpcPrinter::DfuFaceLocked(PrinterPlace place) const
{
    SimDfuConfig dfu;
    MakeModelConfig(m_config.model, dfu);
    static_cast<PrinterImages&>(dfu) = m_images;
    dfu.face = place == PrinterPlace::DfuRuntime ? PrinterFace::DfuRuntime : PrinterFace::DfuMode;
    dfu.vendorId = m_config.vendorId;
    dfu.bcdDevice = m_config.bcdDevice;
    dfu.location = m_config.location;
    return dfu;
}

void SimSpcPrinter::GoToLocked(PrinterPlace place)
{
    switch (place) {
    case PrinterPlace::SpcRuntime: m_state = SPC_STATE_NORMAL_RUNTIME; break;
    case PrinterPlace::SpcUpgradeIdle: m_state = SPC_STATE_UPGRADE_IDLE; break;
    case PrinterPlace::DfuMode:
    case PrinterPlace::DfuRuntime:
        m_leaving = DfuFaceLocked(place);
        m_present = false;  // this face answers nothing more
        ++m_abortGeneration;
        break;
    }
    Changed();
}

void SimSpcPrinter::LeaveIfDue()
{
    std::optional<SimDfuConfig> dfu;
    {
        std::lock_guard lock(m_lock);
        dfu.swap(m_leaving);
    }
    if (dfu && onLeaveForDfu) onLeaveForDfu(*this, *dfu);
}

void SimSpcPrinter::ArmDetachRestartLocked()
{
    if (m_config.stuckAfterDetach) return;
    m_restartArmed = true;
    m_restartAtMs = platform::ScaledNowMs() + m_config.detachRestartMs;
    Changed();
    if (m_restarterRunning) return;  // the running timer takes the new deadline
    // The timer holds a share of the printer while it runs, so the printer lives as long as its
    // own restart; a printer no one shares has no timer.
    auto self = weak_from_this().lock();
    if (!self) return;
    if (m_restarter.joinable()) m_restarter.join();  // the last timer has ended its work
    m_restarterRunning = true;
    m_restarter = std::thread([self] { self->RunDetachRestarts(); });
}

// Restarting by itself the printer is off the bus for its boot time, long enough for the host to
// see it gone: the host reset nothing, so only the absence tells it to read the printer afresh.
void SimSpcPrinter::Reboot(std::unique_lock<std::mutex>& lock)
{
    auto& host = platform::usb::UsbHost::Instance();
    if (!host.Detach(this)) return;  // pulled out meanwhile
    lock.lock();
    const auto until = std::chrono::steady_clock::now() + platform::ScaledMsToReal(kRebootMs);
    m_changed.wait_until(lock, until, [&] { return m_stopping || !m_present; });
    const bool back = !m_stopping && m_present;
    lock.unlock();
    if (back) host.Attach(shared_from_this());
}

// The printer's own timer: a detach that no port reset followed restarts it into its loader.
// It ends when nothing is armed (a reset came, the printer was pulled out, or it restarted).
void SimSpcPrinter::RunDetachRestarts()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_stopping || !m_restartArmed || !m_present) {
            m_restartArmed = false;
            m_restarterRunning = false;
            return;
        }
        const std::uint64_t now = platform::ScaledNowMs();
        if (now < m_restartAtMs) {
            m_changed.wait_for(lock, platform::ScaledMsToReal(static_cast<DWORD>(std::min<std::uint64_t>(m_restartAtMs - now, 50))));
            continue;
        }
        m_restartArmed = false;
        if (m_state != SPC_STATE_DETACH_RECEIVED) continue;
        const PrinterPlace place = PlaceAfterDetach(m_images);
        m_reports.clear();
        ++m_abortGeneration;
        m_expectedBlock = 0;
        m_firmware.clear();
        GoToLocked(place);
        m_enumerating = place == PrinterPlace::SpcUpgradeIdle;  // until the host configures it again
        lock.unlock();
        if (place == PrinterPlace::SpcUpgradeIdle)
            Reboot(lock);
        else
            LeaveIfDue();
        lock.lock();
    }
}

void SimSpcPrinter::SetConfigurationString(const std::string& text)  // empty: follow the image
{
    std::lock_guard lock(m_lock);
    m_descriptors.strings[SPC_STRING_CONFIGURATION] = text;
}

void SimSpcPrinter::SetPresent(bool present)
{
    std::lock_guard lock(m_lock);
    if (present && !m_present && m_state == SPC_STATE_DETACH_RECEIVED) {
        // Power came back: the application starts afresh, the detach forgotten.
        m_state = SPC_STATE_NORMAL_RUNTIME;
        m_restartArmed = false;
    } else if (present && !m_present && m_state != SPC_STATE_NORMAL_RUNTIME) {
        // Power came back in the middle of a download (upgrade idle included: a printer that
        // dropped off as it took a block had not left it yet): the loader starts afresh in
        // upgrade idle; the blocks taken and an image not yet applied are lost.
        m_state = SPC_STATE_UPGRADE_IDLE;
        m_expectedBlock = 0;
        m_firmware.clear();
        m_imagePending = false;
    }
    m_present = present;
    ++m_abortGeneration;
    Changed();
}

USBD_STATUS SimSpcPrinter::Descriptor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred)
{
    const std::uint8_t type = static_cast<std::uint8_t>(setup.wValue >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
    std::vector<std::uint8_t> reply;
    std::lock_guard lock(m_lock);
    switch (type) {
    case USB_DEVICE_DESCRIPTOR_TYPE: reply = m_descriptors.device; break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE: reply = m_descriptors.configuration; break;
    case USB_STRING_DESCRIPTOR_TYPE:
        if (index == 0) {
            reply = {4, 3, 0x09, 0x04};
        } else {
            auto it = m_descriptors.strings.find(index);
            if (it == m_descriptors.strings.end()) return USBD_STATUS_STALL_PID;
            reply = SpcStringDescriptor(index == SPC_STRING_CONFIGURATION ? ConfigurationStringLocked() : it->second);
        }
        break;
    case SPC_FEATURE_DESCRIPTOR_TYPE: {
        if (setup.wIndex >= m_config.interfaces.size()) return USBD_STATUS_STALL_PID;
        const bool download = m_config.interfaces[setup.wIndex].feature == SPC_FEATURE_DOWNLOAD && m_config.downloadSupported;
        reply = SpcFeatureDescriptor(download, m_config.blockSize);
        break;
    }
    default: return USBD_STATUS_STALL_PID;
    }
    transferred = static_cast<ULONG>(std::min<std::size_t>(reply.size(), setup.wLength));
    if (transferred) std::memcpy(data, reply.data(), transferred);
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimSpcPrinter::Vendor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred)
{
    const bool in = (setup.bmRequestType & 0x80) != 0;
    const std::uint8_t recipient = setup.bmRequestType & 0x1F;
    std::unique_lock lock(m_lock);
    if (in) {
        // The status poll: the reply carries the state word; the panel does not read it.
        if (m_config.statusPollDelayMs) DeviceDelayLocked(lock, m_config.statusPollDelayMs);
        std::vector<std::uint8_t> reply(kStatusReplySize, 0);
        reply[0] = static_cast<std::uint8_t>(m_state & 0xFF);
        reply[1] = static_cast<std::uint8_t>(m_state >> 8);
        transferred = std::min<ULONG>(setup.wLength, kStatusReplySize);
        if (transferred) std::memcpy(data, reply.data(), transferred);
        return USBD_STATUS_SUCCESS;
    }
    transferred = setup.wLength;
    if (recipient != BMREQUEST_TO_INTERFACE) return USBD_STATUS_SUCCESS;  // device requests (0xA0 pieces) are taken as they come
    if (setup.wIndex >= m_config.interfaces.size()) {
        QueueLocked({0, 0, 0, 0, 3, 0, static_cast<std::uint8_t>(setup.wIndex), 0xFF, SPC_REJECT_INVALID_INTERFACE});
        return USBD_STATUS_SUCCESS;
    }
    if (setup.bRequest == SPC_REQUEST_COMMAND) {
        SPC_MESSAGE_HEADER h{};
        if (setup.wLength >= sizeof h + 2) {
            std::memcpy(&h, data, sizeof h);
            if (h.payloadLength >= 2 && sizeof h + h.payloadLength <= setup.wLength) {
                if (setup.wIndex == m_download && static_cast<int>(data[6]) == m_config.stallCommand) return USBD_STATUS_STALL_PID;
                Command(setup.wIndex, data[6], data[7]);
                return USBD_STATUS_SUCCESS;
            }
        }
        QueueLocked({0, 0, 0, 0, 3, 0, static_cast<std::uint8_t>(setup.wIndex), 0xFF, SPC_REJECT_LENGTH_MISMATCH});
    }
    return USBD_STATUS_SUCCESS;  // event acknowledgements are only recorded
}

USBD_STATUS SimSpcPrinter::ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred)
{
    transferred = 0;
    auto* bytes = static_cast<std::uint8_t*>(data);
    {
        std::lock_guard lock(m_lock);
        if (!m_present) return USBD_STATUS_DEVICE_GONE;
        SpcWire w;
        w.setup = setup;
        if (!(setup.bmRequestType & 0x80) && setup.wLength && bytes) w.data.assign(bytes, bytes + setup.wLength);
        m_wire.push_back(std::move(w));
        Changed();
    }
    const std::uint8_t type = (setup.bmRequestType >> 5) & 3;
    if (type == BMREQUEST_STANDARD) {
        if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && (setup.bmRequestType & 0x80)) return Descriptor(setup, bytes, transferred);
        if (setup.bRequest == USB_REQUEST_SET_FEATURE || setup.bRequest == USB_REQUEST_CLEAR_FEATURE) return USBD_STATUS_SUCCESS;
        return USBD_STATUS_STALL_PID;
    }
    if (type == BMREQUEST_VENDOR) {
        const USBD_STATUS status = Vendor(setup, bytes, transferred);
        LeaveIfDue();  // the boot trigger may have sent the printer to its DFU face
        bool drop = false;
        {
            std::lock_guard lock(m_lock);
            drop = std::exchange(m_dropPending, false);
        }
        if (drop) platform::usb::UsbHost::Instance().Detach(this);
        return status;
    }
    return USBD_STATUS_STALL_PID;  // the SPC face has no class requests
}

USBD_STATUS SimSpcPrinter::BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred)
{
    transferred = 0;
    if (endpoint == m_reportEndpoint) {
        std::unique_lock lock(m_lock);
        const std::uint64_t generation = m_abortGeneration;
        ++m_pendingReads;
        ++m_reportReads;
        Changed();
        m_changed.wait(lock, [&] {
            return !m_reports.empty() || m_abortGeneration != generation || !m_present || m_enumerating;
        });
        --m_pendingReads;
        Changed();
        if (!m_present || m_enumerating) return USBD_STATUS_DEVICE_GONE;
        if (m_abortGeneration != generation) return USBD_STATUS_CANCELED;
        auto report = std::move(m_reports.front());
        m_reports.pop_front();
        transferred = static_cast<ULONG>(std::min<std::size_t>(report.size(), length));
        if (transferred) std::memcpy(data, report.data(), transferred);
        return USBD_STATUS_SUCCESS;
    }
    if (endpoint == m_descriptors.endpointOfInterface[m_download] && !USB_ENDPOINT_DIRECTION_IN(endpoint)) {
        USBD_STATUS s = TakeBlock(static_cast<const std::uint8_t*>(data), length);
        if (USBD_SUCCESS(s)) transferred = length;
        return s;
    }
    std::lock_guard lock(m_lock);
    if (!m_present) return USBD_STATUS_DEVICE_GONE;
    transferred = length;  // other OUT pipes swallow what they get
    return USBD_STATUS_SUCCESS;
}

void SimSpcPrinter::DeviceDelayLocked(std::unique_lock<std::mutex>& lock, std::uint32_t ms)
{
    // The printer's own time passes whoever waits for it (a cancelled caller too); only leaving
    // the bus cuts it short.
    const auto deadline = std::chrono::steady_clock::now() + platform::ScaledMsToReal(ms);
    m_changed.wait_until(lock, deadline, [&] { return !m_present; });
}

USBD_STATUS SimSpcPrinter::IsochronousTransfer(UCHAR, void* data, platform::usb::IsoPacket* packets, ULONG count)
{
    std::unique_lock lock(m_lock);
    DeviceDelayLocked(lock, count ? count : 1);  // one packet per frame (1 ms)
    if (!m_present || m_enumerating) return USBD_STATUS_DEVICE_GONE;
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (ULONG i = 0; i < count; ++i) {
        // Each packet starts with its running number, so a reader sees what was dropped.
        std::uint32_t n = static_cast<std::uint32_t>(m_isoSequence++);
        ULONG len = packets[i].length;
        for (ULONG k = 0; k < len; ++k) bytes[packets[i].offset + k] = k < 4 ? static_cast<std::uint8_t>(n >> (8 * k)) : 0x5A;
        packets[i].status = USBD_STATUS_SUCCESS;
    }
    m_isoPackets += count;
    m_frame += count;
    Changed();
    return USBD_STATUS_SUCCESS;
}

void SimSpcPrinter::AbortEndpoint(UCHAR endpoint)
{
    std::lock_guard lock(m_lock);
    if (endpoint == m_reportEndpoint) ++m_abortGeneration;
    if (endpoint == m_descriptors.endpointOfInterface[m_download]) ++m_downloadAborts;
    Changed();
}

USBD_STATUS SimSpcPrinter::ResetEndpoint(UCHAR) { return USBD_STATUS_SUCCESS; }
USBD_STATUS SimSpcPrinter::SetConfiguration(UCHAR value)
{
    // Configured by the host after a reset: the pipes work again.
    std::lock_guard lock(m_lock);
    if (value) m_enumerating = false;
    return USBD_STATUS_SUCCESS;
}
USBD_STATUS SimSpcPrinter::SetInterface(UCHAR, UCHAR) { return USBD_STATUS_SUCCESS; }

ULONG SimSpcPrinter::CurrentFrameNumber()
{
    std::lock_guard lock(m_lock);
    return m_frame;
}

void SimSpcPrinter::RaiseEvent(std::uint8_t interfaceNumber, std::uint8_t sequence)
{
    std::lock_guard lock(m_lock);
    QueueLocked({0, sequence, 0, 0, 3, 0, interfaceNumber, static_cast<std::uint8_t>(SPC_REPORT_EVENT), 1});
}

void SimSpcPrinter::QueueReport(const std::vector<std::uint8_t>& report)
{
    std::lock_guard lock(m_lock);
    QueueLocked(report);
}

void SimSpcPrinter::QueueLocked(std::vector<std::uint8_t> report)
{
    m_reports.push_back(std::move(report));
    Changed();
}

void SimSpcPrinter::QueueStatusLocked()
{
    // Two items: one without a state, then the state word.
    QueueLocked({0, m_sequence++, 0, 0, 8, 0, static_cast<std::uint8_t>(m_download), static_cast<std::uint8_t>(SPC_REPORT_STATUS),
                 3, 0xFF, 0x7F, 3, static_cast<std::uint8_t>(m_state & 0xFF), static_cast<std::uint8_t>(m_state >> 8)});
}

void SimSpcPrinter::SetStateLocked(std::uint16_t state)
{
    m_state = state;
    QueueStatusLocked();
}

std::vector<SpcWire> SimSpcPrinter::Wire() const
{
    std::lock_guard lock(m_lock);
    return m_wire;
}

void SimSpcPrinter::ClearWire()
{
    std::lock_guard lock(m_lock);
    m_wire.clear();
}

std::vector<std::uint8_t> SimSpcPrinter::Firmware() const
{
    std::lock_guard lock(m_lock);
    return m_firmware;
}

std::vector<std::uint16_t> SimSpcPrinter::BlockNumbers() const
{
    std::lock_guard lock(m_lock);
    return m_blockNumbers;
}

std::uint64_t SimSpcPrinter::IsoPacketsSent() const
{
    std::lock_guard lock(m_lock);
    return m_isoPackets;
}

int SimSpcPrinter::PendingReads() const
{
    std::lock_guard lock(m_lock);
    return m_pendingReads;
}

std::uint64_t SimSpcPrinter::ReportReads() const
{
    std::lock_guard lock(m_lock);
    return m_reportReads;
}

bool SimSpcPrinter::WaitFor(const std::function<bool(const SimSpcPrinter&)>& done, std::uint32_t timeoutMs) const
{
    // 'done' takes the lock itself through the accessors, so it is asked with the lock released.
    const auto deadline = platform::ScaledNowMs() + timeoutMs;
    for (;;) {
        if (done(*this)) return true;
        const auto now = platform::ScaledNowMs();
        if (now >= deadline) return false;
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, platform::ScaledMsToReal(static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 50))));
    }
}

}  // namespace sim
