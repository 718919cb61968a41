#include "sim/dfu/sim_dfu_printer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "platform/win/large_buffer.h"
#include "sim/dfu/dfu_descriptors.h"
#include "sim/dfu/image_outcome.h"
#include "sim/dfu/printer_models.h"

namespace sim {
namespace {

constexpr bool IsIn(const USB_DEFAULT_PIPE_SETUP_PACKET& s) { return (s.bmRequestType & 0x80) != 0; }
constexpr UCHAR RequestKind(const USB_DEFAULT_PIPE_SETUP_PACKET& s) { return (s.bmRequestType >> 5) & 3; }
constexpr UCHAR Recipient(const USB_DEFAULT_PIPE_SETUP_PACKET& s) { return s.bmRequestType & 0x1F; }

std::vector<std::uint8_t> InitialFlash(std::uint32_t size)
{
    std::vector<std::uint8_t> flash(size);
    for (std::uint32_t i = 0; i < size; ++i)
        flash[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    return flash;
}

}  // namespace

SimDfuPrinter::SimDfuPrinter(const SimDfuConfig& config)
    : m_config(config),
      m_state(config.face == PrinterFace::DfuMode ? DFU_STATE_dfuIDLE : DFU_STATE_appIDLE),
      m_flash(InitialFlash(config.flashSize))
{
    if (config.faultDownload == 0) ArmFaults();
}

void SimDfuPrinter::ArmFaults()
{
    m_stall[static_cast<unsigned>(m_config.stallRequest)] = m_config.stallCount;
    m_manifestStalls = m_config.manifestStalls;
    m_vanishBlock = m_config.vanishBlock;
    m_errorBlockArmed = m_config.faultStatus != DFU_STATUS_OK;
}

// ---------------------------------------------------------------- control transfers

USBD_STATUS SimDfuPrinter::ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred)
{
    const USBD_STATUS status = LockedControlTransfer(setup, data, transferred);
    LeaveForSpcIfDue();  // a printer that restarts by itself may come up on its SPC face
    return status;
}

USBD_STATUS SimDfuPrinter::LockedControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data,
                                                 ULONG& transferred)
{
    std::lock_guard lock(m_lock);
    transferred = 0;
    auto* bytes = static_cast<std::uint8_t*>(data);
    if (setup.wLength > 0 && !bytes)
        return USBD_STATUS_INVALID_PARAMETER;
    USBD_STATUS status;
    if (!m_present) {
        status = USBD_STATUS_DEVICE_GONE;
    } else {
        AdvanceClock();
        const UCHAR kind = RequestKind(setup);
        if (kind == BMREQUEST_STANDARD)
            status = Standard(setup, bytes, transferred);
        else if (kind == BMREQUEST_CLASS && Recipient(setup) == BMREQUEST_TO_INTERFACE &&
                 (setup.wIndex & 0xFF) == SIM_DFU_INTERFACE_NUMBER)
            status = Dfu(setup, bytes, transferred);
        else
            status = USBD_STATUS_STALL_PID;  // nothing else is spoken here
    }
    if (m_record) {
        WireRecord r;
        r.setup = setup;
        r.status = status;
        if (IsIn(setup))
            r.data.assign(bytes, bytes + transferred);
        else if (setup.wLength > 0)
            r.data.assign(bytes, bytes + setup.wLength);
        m_transcript.push_back(std::move(r));
    }
    return status;
}

ULONG SimDfuPrinter::Reply(std::uint8_t* data, USHORT wLength, const void* reply, size_t size)
{
    const ULONG n = static_cast<ULONG>(std::min<size_t>(wLength, size));
    if (n)
        std::memcpy(data, reply, n);
    return n;
}

USBD_STATUS SimDfuPrinter::Standard(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred)
{
    switch (setup.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        if (!IsIn(setup))
            return USBD_STATUS_STALL_PID;
        const UCHAR type = HIBYTE(setup.wValue);
        const UCHAR index = LOBYTE(setup.wValue);
        std::vector<std::uint8_t> d;
        if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0)
            d = BuildDeviceDescriptor(m_config, m_config.face);
        else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0)
            d = BuildConfigurationDescriptor(m_config, m_config.face);
        else if (type == USB_STRING_DESCRIPTOR_TYPE && index == 0)
            d = BuildLanguageDescriptor();
        else if (type == USB_STRING_DESCRIPTOR_TYPE && !StringDescriptorText(index).empty())
            d = BuildStringDescriptor(StringDescriptorText(index));
        else
            return USBD_STATUS_STALL_PID;
        transferred = Reply(data, setup.wLength, d.data(), d.size());
        return USBD_STATUS_SUCCESS;
    }
    case USB_REQUEST_SET_CONFIGURATION:
        if (setup.wValue > SIM_CONFIGURATION_VALUE)
            return USBD_STATUS_STALL_PID;
        m_configured = setup.wValue == SIM_CONFIGURATION_VALUE;
        return USBD_STATUS_SUCCESS;
    case USB_REQUEST_GET_CONFIGURATION: {
        const UCHAR value = m_configured ? SIM_CONFIGURATION_VALUE : 0;
        transferred = Reply(data, setup.wLength, &value, 1);
        return USBD_STATUS_SUCCESS;
    }
    case USB_REQUEST_SET_INTERFACE:
        return setup.wIndex == SIM_DFU_INTERFACE_NUMBER && setup.wValue == 0 ? USBD_STATUS_SUCCESS
                                                                              : USBD_STATUS_STALL_PID;
    case USB_REQUEST_GET_STATUS: {
        const std::uint8_t status[2] = {0, 0};
        transferred = Reply(data, setup.wLength, status, 2);
        return USBD_STATUS_SUCCESS;
    }
    default:
        return USBD_STATUS_STALL_PID;
    }
}

USBD_STATUS SimDfuPrinter::Dfu(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred)
{
    if (setup.bRequest > static_cast<UCHAR>(DFU_ABORT))
        return m_config.face == PrinterFace::DfuMode ? StallInDfuMode(DFU_STATUS_errSTALLEDPKT) : USBD_STATUS_STALL_PID;
    const auto request = static_cast<DfuRequestCode>(setup.bRequest);
    // The direction is part of the request: an IN request sent OUT (or back) is a protocol error.
    const bool wantIn = request == DFU_UPLOAD || request == DFU_GETSTATUS ||
                        request == DFU_GETSTATE;
    if (wantIn != IsIn(setup))
        return m_config.face == PrinterFace::DfuMode ? StallInDfuMode(DFU_STATUS_errSTALLEDPKT) : USBD_STATUS_STALL_PID;
    unsigned& stall = m_stall[setup.bRequest];
    if (stall > 0) {
        if (!m_config.stallAlways) --stall;
        return m_config.face == PrinterFace::DfuMode ? StallInDfuMode(DFU_STATUS_errSTALLEDPKT) : USBD_STATUS_STALL_PID;
    }
    // A fault of the manifestation alone: the GETSTATUS that starts it or polls it.
    const bool manifesting = m_state == DFU_STATE_dfuMANIFEST || (m_state == DFU_STATE_dfuMANIFEST_SYNC && !m_manifestDone);
    if (request == DFU_GETSTATUS && manifesting && m_manifestStalls > 0 && m_config.face == PrinterFace::DfuMode) {
        if (!m_config.stallAlways) --m_manifestStalls;
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    }
    if (m_config.face == PrinterFace::DfuRuntime)
        return DfuRuntime(request, setup, data, transferred);
    return DfuMode(request, setup, data, transferred);
}

USBD_STATUS SimDfuPrinter::StallInDfuMode(DfuStatusCode status)
{
    m_state = DFU_STATE_dfuERROR;
    m_status = status;
    return USBD_STATUS_STALL_PID;
}

// Run-time face: appIDLE and appDETACH only.
USBD_STATUS SimDfuPrinter::DfuRuntime(DfuRequestCode request, const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                      std::uint8_t* data, ULONG& transferred)
{
    switch (request) {
    case DFU_DETACH:
        if (m_state != DFU_STATE_appIDLE)
            break;
        if (m_config.attributes & DFU_ATTR_BIT_WILL_DETACH) {
            // The printer detaches and attaches by itself, already in DFU mode.
            m_config.face = PrinterFace::DfuMode;
            m_state = DFU_STATE_dfuIDLE;
            m_status = DFU_STATUS_OK;
            Reenumerate();
        } else {
            m_state = DFU_STATE_appDETACH;
            const std::uint16_t wait = std::min<std::uint16_t>(setup.wValue, m_config.detachTimeout);
            m_deadline = platform::ScaledNowMs() + wait;
        }
        return USBD_STATUS_SUCCESS;
    case DFU_GETSTATUS: {
        const std::uint8_t reply[6] = {static_cast<std::uint8_t>(m_status), 0, 0, 0,
                                       static_cast<std::uint8_t>(m_state), 0};
        transferred = Reply(data, setup.wLength, reply, sizeof(reply));
        return USBD_STATUS_SUCCESS;
    }
    case DFU_GETSTATE: {
        const auto state = static_cast<std::uint8_t>(m_state);
        transferred = Reply(data, setup.wLength, &state, 1);
        return USBD_STATUS_SUCCESS;
    }
    default:
        break;
    }
    // A request outside the run-time table stalls and returns the printer to appIDLE.
    m_state = DFU_STATE_appIDLE;
    return USBD_STATUS_STALL_PID;
}

// DFU mode: the state-by-request table of the DFU 1.1 standard, one handler per state that takes
// requests; the others answer the same whatever is asked.
USBD_STATUS SimDfuPrinter::DfuMode(DfuRequestCode request, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data,
                                   ULONG& transferred)
{
    const DfuCall call{request, setup, data, transferred};
    switch (m_state) {
    case DFU_STATE_dfuIDLE:
        return InDfuIdle(call);
    case DFU_STATE_dfuDNLOAD_SYNC:
        return InDnloadSync(call);
    case DFU_STATE_dfuDNBUSY:
        // Still busy (AdvanceClock ends the state once bwPollTimeout has passed): the host
        // should not have asked.
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    case DFU_STATE_dfuDNLOAD_IDLE:
        return InDnloadIdle(call);
    case DFU_STATE_dfuMANIFEST_SYNC:
        return InManifestSync(call);
    case DFU_STATE_dfuMANIFEST:
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    case DFU_STATE_dfuMANIFEST_WAIT_RESET:
        return USBD_STATUS_STALL_PID;  // waits for the reset, whatever is asked
    case DFU_STATE_dfuUPLOAD_IDLE:
        return InUploadIdle(call);
    case DFU_STATE_dfuERROR:
        return InDfuError(call);
    case DFU_STATE_appIDLE:
    case DFU_STATE_appDETACH:
        break;
    }
    return StallInDfuMode(DFU_STATUS_errUNKNOWN);
}

USBD_STATUS SimDfuPrinter::InDfuIdle(const DfuCall& call)
{
    switch (call.request) {
    case DFU_DNLOAD:
        if (call.setup.wLength == 0)
            return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
        m_staging.clear();
        m_blocksThisDownload = 0;
        if (++m_downloadsBegun == m_config.faultDownload) {
            ArmFaults();
            // A stall armed for this very request takes effect on it.
            if (unsigned& stall = m_stall[DFU_DNLOAD]; stall > 0) {
                if (!m_config.stallAlways) --stall;
                return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
            }
        }
        return TakeDownloadBlock(call);
    case DFU_UPLOAD:
        m_uploadOffset = 0;
        return SendUploadBlock(call);
    case DFU_ABORT:
        return USBD_STATUS_SUCCESS;
    case DFU_GETSTATUS:
        return ReplyStatus(call, DFU_STATE_dfuIDLE, 0);
    case DFU_GETSTATE:
        return ReplyState(call);
    default:
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    }
}

USBD_STATUS SimDfuPrinter::InDnloadSync(const DfuCall& call)
{
    if (call.request == DFU_GETSTATUS) {
        if (m_busyLeft > 0) {
            --m_busyLeft;
            m_deadline = platform::ScaledNowMs() + m_config.pollTimeout;
            return ReplyStatus(call, DFU_STATE_dfuDNBUSY, m_config.pollTimeout);
        }
        return ReplyStatus(call, DFU_STATE_dfuDNLOAD_IDLE, 0);
    }
    if (call.request == DFU_GETSTATE)
        return ReplyState(call);
    return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
}

USBD_STATUS SimDfuPrinter::InDnloadIdle(const DfuCall& call)
{
    switch (call.request) {
    case DFU_DNLOAD:
        if (call.setup.wLength == 0) {
            m_state = DFU_STATE_dfuMANIFEST_SYNC;
            m_manifestDone = false;
            return USBD_STATUS_SUCCESS;
        }
        return TakeDownloadBlock(call);
    case DFU_ABORT:
        m_staging.clear();
        m_state = DFU_STATE_dfuIDLE;
        return USBD_STATUS_SUCCESS;
    case DFU_GETSTATUS:
        return ReplyStatus(call, DFU_STATE_dfuDNLOAD_IDLE, 0);
    case DFU_GETSTATE:
        return ReplyState(call);
    default:
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    }
}

USBD_STATUS SimDfuPrinter::InManifestSync(const DfuCall& call)
{
    if (call.request == DFU_GETSTATUS) {
        if (!m_manifestDone) {
            m_deadline = platform::ScaledNowMs() + m_config.manifestTimeout;
            return ReplyStatus(call, DFU_STATE_dfuMANIFEST, m_config.manifestTimeout);
        }
        return ReplyStatus(call, DFU_STATE_dfuIDLE, 0);
    }
    if (call.request == DFU_GETSTATE)
        return ReplyState(call);
    return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
}

USBD_STATUS SimDfuPrinter::InUploadIdle(const DfuCall& call)
{
    switch (call.request) {
    case DFU_UPLOAD:
        return SendUploadBlock(call);
    case DFU_ABORT:
        m_state = DFU_STATE_dfuIDLE;
        return USBD_STATUS_SUCCESS;
    case DFU_GETSTATUS:
        return ReplyStatus(call, DFU_STATE_dfuUPLOAD_IDLE, 0);
    case DFU_GETSTATE:
        return ReplyState(call);
    default:
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    }
}

USBD_STATUS SimDfuPrinter::InDfuError(const DfuCall& call)
{
    switch (call.request) {
    case DFU_GETSTATUS:
        return ReplyStatus(call, DFU_STATE_dfuERROR, 0);
    case DFU_GETSTATE:
        return ReplyState(call);
    case DFU_CLRSTATUS:
        m_status = DFU_STATUS_OK;
        m_state = DFU_STATE_dfuIDLE;
        return USBD_STATUS_SUCCESS;
    default:
        return USBD_STATUS_STALL_PID;  // stays in dfuERROR with its status
    }
}

// GETSTATUS: the reply names the state the printer is in once it has answered.
USBD_STATUS SimDfuPrinter::ReplyStatus(const DfuCall& call, DfuStateCode next, std::uint32_t pollTimeout)
{
    const std::uint8_t reply[6] = {static_cast<std::uint8_t>(m_status),
                                   static_cast<std::uint8_t>(pollTimeout & 0xFF),
                                   static_cast<std::uint8_t>((pollTimeout >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((pollTimeout >> 16) & 0xFF),
                                   static_cast<std::uint8_t>(next), 0};
    call.transferred = Reply(call.data, call.setup.wLength, reply, sizeof(reply));
    m_state = next;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimDfuPrinter::ReplyState(const DfuCall& call)
{
    const auto state = static_cast<std::uint8_t>(m_state);
    call.transferred = Reply(call.data, call.setup.wLength, &state, 1);
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimDfuPrinter::TakeDownloadBlock(const DfuCall& call)
{
    const USHORT length = call.setup.wLength;
    if (!(m_config.attributes & DFU_ATTR_BIT_CAN_DNLOAD) || length > m_config.transferSize)
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    if (m_vanishBlock >= 0 && m_blocksThisDownload == static_cast<unsigned>(m_vanishBlock)) {
        if (!m_config.vanishAlways) m_vanishBlock = -1;
        m_present = false;
        m_powerLostAtMs = platform::ScaledNowMs();
        platform::usb::UsbHost::Instance().Detach(this);
        return USBD_STATUS_DEVICE_GONE;
    }
    if (m_staging.size() + length > m_config.flashCapacity)
        return StallInDfuMode(DFU_STATUS_errADDRESS);
    // Room for a whole image up front (address space only until written): growing block by
    // block copied the image over and over, which costs the host CPU a real printer never takes.
    // Made once: manifestation swaps it with the flash's, so the printer keeps two buffers for
    // its life, however many downloads (each from its own thread) come.
    if (m_staging.capacity() < m_config.flashCapacity) {
        m_staging.reserve(m_config.flashCapacity);
        platform::AdviseLargeBuffer(m_staging.data(), m_staging.capacity());
    }
    const std::size_t before = m_staging.size();
    m_staging.insert(m_staging.end(), call.data, call.data + length);
    ++m_blocksThisDownload;
    m_busyLeft = m_config.busyPolls;
    m_state = DFU_STATE_dfuDNLOAD_SYNC;
    // The loader takes no image of the other family: the block with the marker is refused.
    if (MarkerBlockIsForeign(m_staging, before, PrinterFamily(m_config.model))) {
        m_state = DFU_STATE_dfuERROR;
        m_status = DFU_STATUS_errTARGET;
        return USBD_STATUS_SUCCESS;
    }
    if (std::exchange(m_errorBlockArmed, false)) {
        m_state = DFU_STATE_dfuERROR;
        m_status = m_config.faultStatus;
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimDfuPrinter::SendUploadBlock(const DfuCall& call)
{
    const USHORT length = call.setup.wLength;
    if (!(m_config.attributes & DFU_ATTR_BIT_CAN_UPLOAD) || length > m_config.transferSize)
        return StallInDfuMode(DFU_STATUS_errSTALLEDPKT);
    const size_t left = m_flash.size() - std::min(m_uploadOffset, m_flash.size());
    const size_t n = std::min<size_t>(left, length);
    if (n)
        std::memcpy(call.data, m_flash.data() + m_uploadOffset, n);
    m_uploadOffset += n;
    call.transferred = static_cast<ULONG>(n);
    // A short block ends the upload.
    m_state = n < length ? DFU_STATE_dfuIDLE : DFU_STATE_dfuUPLOAD_IDLE;
    return USBD_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- time, resets, re-enumeration

void SimDfuPrinter::AdvanceClock() { AdvanceClockTo(platform::ScaledNowMs()); }

void SimDfuPrinter::AdvanceClockTo(std::uint64_t nowMs)
{
    if (m_state != DFU_STATE_dfuDNBUSY && m_state != DFU_STATE_dfuMANIFEST && m_state != DFU_STATE_appDETACH)
        return;
    if (nowMs < m_deadline)
        return;
    switch (m_state) {
    case DFU_STATE_dfuDNBUSY:
        m_state = DFU_STATE_dfuDNLOAD_SYNC;
        break;
    case DFU_STATE_dfuMANIFEST:
        FinishManifestation();
        break;
    case DFU_STATE_appDETACH:
        m_state = DFU_STATE_appIDLE;  // nobody reset the printer in time
        break;
    default:
        break;
    }
}

void SimDfuPrinter::FinishManifestation()
{
    m_outcome = DecideImageOutcome(m_staging);
    // A command block is carried out, not written: the flash keeps the image it had.
    if (m_outcome.effect != ImageEffect::EraseSerialFlashCommand &&
        m_outcome.effect != ImageEffect::EraseUserSettingsCommand)
        m_flash.swap(m_staging);  // the old flash's buffer takes the next download
    m_staging.clear();
    m_manifestDone = true;
    m_outcomePending = true;
    if (m_config.attributes & DFU_ATTR_BIT_MANIFESTATION_TOLERANT) {
        m_state = DFU_STATE_dfuMANIFEST_SYNC;
    } else {
        m_state = DFU_STATE_dfuMANIFEST_WAIT_RESET;
        if (m_config.attributes & DFU_ATTR_BIT_WILL_DETACH) {
            // It does not wait for the host's reset: it restarts into the new image by itself.
            ApplyDownloadedImage();
            if (!m_leavingForSpc)
                Reenumerate();
        }
    }
}

void SimDfuPrinter::ApplyDownloadedImage()
{
    m_outcomePending = false;
    const PrinterPlace place = ApplyImageOutcome(m_outcome, m_config, DeliveredOver::Dfu);
    const bool toSpc = place == PrinterPlace::SpcRuntime || place == PrinterPlace::SpcUpgradeIdle;
    if (toSpc && m_leaveForSpc) {
        // This face is gone for good; the handler plugs the SPC face once the lock is released.
        m_config.spcStateOnLeave = place == PrinterPlace::SpcRuntime ? 0 : 2;
        m_present = false;
        m_leavingForSpc = true;
    }
    if (place == PrinterPlace::DfuMode || (toSpc && !m_leaveForSpc && m_config.appVersion.empty()))
        m_config.face = PrinterFace::DfuMode;
    else
        m_config.face = PrinterFace::DfuRuntime;  // without its SPC side the run-time face stands in
    m_state = m_config.face == PrinterFace::DfuMode ? DFU_STATE_dfuIDLE : DFU_STATE_appIDLE;
    m_status = DFU_STATUS_OK;
}

void SimDfuPrinter::LeaveForSpcIfDue()
{
    LeaveForSpcHandler handler;
    {
        std::lock_guard lock(m_lock);
        if (!m_leavingForSpc)
            return;
        m_leavingForSpc = false;
        handler = m_leaveForSpc;
    }
    if (auto self = weak_from_this().lock())
        handler(self);
}

void SimDfuPrinter::BusReset() { Restart(RestartKind::BusReset); }

void SimDfuPrinter::Restart(RestartKind kind)
{
    // Powered, the printer's own time ran up to the reset; without power it stood still when the
    // printer was pulled out, however long it stayed out.
    AdvanceClockTo(kind == RestartKind::BusReset ? platform::ScaledNowMs() : m_powerLostAtMs);
    m_configured = false;
    // Nothing of a transfer in progress lives through a restart: the next download and upload
    // start from their beginning.
    m_uploadOffset = 0;
    m_blocksThisDownload = 0;
    m_busyLeft = 0;
    if (m_config.face == PrinterFace::DfuRuntime) {
        if (kind == RestartKind::BusReset && m_state == DFU_STATE_appDETACH) {  // power-up forgets DETACH
            m_config.face = PrinterFace::DfuMode;
            m_state = DFU_STATE_dfuIDLE;
        } else {
            m_state = DFU_STATE_appIDLE;
        }
        m_status = DFU_STATUS_OK;
        return;
    }
    if (m_outcomePending) {
        ApplyDownloadedImage();
        return;
    }
    if (m_state == DFU_STATE_dfuMANIFEST || m_state == DFU_STATE_dfuMANIFEST_SYNC) {
        // Reset before the image was manifested: the firmware is not valid, the printer stays in
        // DFU mode and says so.
        m_staging.clear();
        m_state = DFU_STATE_dfuERROR;
        m_status = DFU_STATUS_errFIRMWARE;
        return;
    }
    // A plain reset in DFU mode starts the application when there is one; a printer powered up
    // again comes back on the face it left on (its boot loader or BSP, as it was).
    m_staging.clear();
    if (kind == RestartKind::BusReset && !m_config.appVersion.empty())
        m_config.face = PrinterFace::DfuRuntime;
    m_state = m_config.face == PrinterFace::DfuMode ? DFU_STATE_dfuIDLE : DFU_STATE_appIDLE;
    m_status = DFU_STATUS_OK;
}

void SimDfuPrinter::Reenumerate()
{
    ++m_enumerations;
    platform::usb::UsbHost::Instance().Reenumerate(this);
}

USBD_STATUS SimDfuPrinter::ResetPort()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_present)
            return USBD_STATUS_DEVICE_GONE;
        BusReset();
        ++m_enumerations;  // the bus driver takes the device off the bus and enumerates it again
    }
    LeaveForSpcIfDue();
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimDfuPrinter::CyclePort()
{
    return ResetPort();  // power off and on: to the printer the same as a reset
}

// ---------------------------------------------------------------- other pipes

USBD_STATUS SimDfuPrinter::BulkOrInterruptTransfer(UCHAR, void*, ULONG, ULONG& transferred)
{
    transferred = 0;
    return USBD_STATUS_INVALID_PIPE_HANDLE;  // the DFU faces have endpoint 0 only
}

USBD_STATUS SimDfuPrinter::IsochronousTransfer(UCHAR, void*, platform::usb::IsoPacket*, ULONG)
{
    return USBD_STATUS_INVALID_PIPE_HANDLE;
}

void SimDfuPrinter::AbortEndpoint(UCHAR) {}

USBD_STATUS SimDfuPrinter::ResetEndpoint(UCHAR endpoint)
{
    return endpoint == 0 ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PIPE_HANDLE;
}

USBD_STATUS SimDfuPrinter::SetConfiguration(UCHAR configurationValue)
{
    USB_DEFAULT_PIPE_SETUP_PACKET setup{0x00, USB_REQUEST_SET_CONFIGURATION, configurationValue, 0, 0};
    ULONG n = 0;
    return ControlTransfer(setup, nullptr, n);
}

USBD_STATUS SimDfuPrinter::SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting)
{
    USB_DEFAULT_PIPE_SETUP_PACKET setup{0x01, USB_REQUEST_SET_INTERFACE, alternateSetting, interfaceNumber, 0};
    ULONG n = 0;
    return ControlTransfer(setup, nullptr, n);
}

ULONG SimDfuPrinter::CurrentFrameNumber()
{
    // One frame per millisecond of the scaled clock, counted from 1.
    return static_cast<ULONG>(platform::ScaledNowMs() + 1);
}

std::string SimDfuPrinter::Location() const
{
    std::lock_guard lock(m_lock);
    return m_config.location;
}

// ---------------------------------------------------------------- test view and faults

std::string SimDfuPrinter::StringDescriptorText(UCHAR index) const
{
    return StringText(m_config, m_config.face, m_config.bspVersion.empty(), index);
}

std::vector<WireRecord> SimDfuPrinter::Transcript() const
{
    std::lock_guard lock(m_lock);
    return m_transcript;
}

void SimDfuPrinter::ClearTranscript()
{
    std::lock_guard lock(m_lock);
    m_transcript.clear();
}

void SimDfuPrinter::RecordTranscript(bool on)
{
    std::lock_guard lock(m_lock);
    m_record = on;
}

std::vector<std::uint8_t> SimDfuPrinter::Flash() const
{
    std::lock_guard lock(m_lock);
    return m_flash;
}

void SimDfuPrinter::SetFlash(std::vector<std::uint8_t> contents)
{
    std::lock_guard lock(m_lock);
    m_flash = std::move(contents);
}

DfuStateCode SimDfuPrinter::State() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

DfuStatusCode SimDfuPrinter::Status() const
{
    std::lock_guard lock(m_lock);
    return m_status;
}

PrinterFace SimDfuPrinter::Face() const
{
    std::lock_guard lock(m_lock);
    return m_config.face;
}

std::uint16_t SimDfuPrinter::ProductId() const
{
    std::lock_guard lock(m_lock);
    return m_config.face == PrinterFace::DfuMode ? m_config.dfuProductId : m_config.runtimeProductId;
}

std::string SimDfuPrinter::InterfaceString() const
{
    std::lock_guard lock(m_lock);
    return InterfaceText(m_config, m_config.face, m_config.bspVersion.empty());
}

SimDfuConfig SimDfuPrinter::Config() const
{
    std::lock_guard lock(m_lock);
    return m_config;
}

unsigned SimDfuPrinter::Enumerations() const
{
    std::lock_guard lock(m_lock);
    return m_enumerations;
}

bool SimDfuPrinter::Present() const
{
    std::lock_guard lock(m_lock);
    return m_present;
}

std::vector<std::uint8_t> SimDfuPrinter::DeviceDescriptor() const
{
    std::lock_guard lock(m_lock);
    return BuildDeviceDescriptor(m_config, m_config.face);
}

std::vector<std::uint8_t> SimDfuPrinter::ConfigurationDescriptor() const
{
    std::lock_guard lock(m_lock);
    return BuildConfigurationDescriptor(m_config, m_config.face);
}

void SimDfuPrinter::StallNext(DfuRequestCode request, unsigned count)
{
    std::lock_guard lock(m_lock);
    m_stall[static_cast<unsigned>(request)] = count;
}

void SimDfuPrinter::InjectState(DfuStateCode state, DfuStatusCode status)
{
    std::lock_guard lock(m_lock);
    m_state = state;
    m_status = status;
    m_deadline = platform::ScaledNowMs();
}

void SimDfuPrinter::SetBusyPolls(unsigned polls)
{
    std::lock_guard lock(m_lock);
    m_config.busyPolls = polls;
}

void SimDfuPrinter::VanishAtBlock(unsigned block)
{
    std::lock_guard lock(m_lock);
    m_vanishBlock = block;
}

void SimDfuPrinter::SetPresent(bool present)
{
    std::lock_guard lock(m_lock);
    // Out of the bus the printer had no power: it comes back as from power-up, not in the
    // middle of whatever it was doing (an image a completed download left waiting for a reset
    // takes effect now; a download cut short left nothing behind).
    if (!present && m_present) m_powerLostAtMs = platform::ScaledNowMs();
    if (present && !m_present) {
        Restart(RestartKind::PowerUp);
        // An image that moves the printer to its SPC face: this face answers nothing more, and
        // the first request of the enumeration hands the printer over (LeaveForSpcIfDue).
        m_present = !m_leavingForSpc;
        return;
    }
    m_present = present;
}

void SimDfuPrinter::SetLeaveForSpc(LeaveForSpcHandler handler)
{
    std::lock_guard lock(m_lock);
    m_leaveForSpc = std::move(handler);
}

}  // namespace sim
