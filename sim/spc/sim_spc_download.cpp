// The SPC download protocol as the printer runs it: Detach -> 1, port reset -> Upgrade Idle 2,
// one "Ready for next Block" 4 per block, Download complete -> 7, port reset -> the new image.
#include <chrono>
#include <cstring>

#include "contracts/spc_protocol.h"
#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "sim/dfu/image_outcome.h"
#include "sim/dfu/printer_models.h"
#include "sim/spc/sim_spc_printer.h"

namespace sim {
namespace {

std::vector<std::uint8_t> Rejected(unsigned interfaceNumber, std::int8_t type, std::uint8_t reason)
{
    return {0, 0, 0, 0, 3, 0, static_cast<std::uint8_t>(interfaceNumber), static_cast<std::uint8_t>(type), reason};
}

}  // namespace

void SimSpcPrinter::Command(unsigned interfaceNumber, std::uint8_t command, std::uint8_t)
{
    if (interfaceNumber != m_download) {
        // The host's greeting after each enumeration: the printer answers with its download state.
        if (command == SPC_CMD_ABORT) QueueStatusLocked();
        return;
    }
    if (static_cast<int>(command) == m_config.rejectCommand && !m_rejectFired) {
        m_rejectFired = !m_config.rejectAlways;
        QueueLocked(Rejected(interfaceNumber, SPC_REPORT_COMMAND_REJECTED, SPC_REJECT_FEATURE_BUSY));
        return;
    }
    switch (command) {
    case SPC_CMD_DETACH:
        if (m_config.vanishAtDetach && !m_vanishFired) {
            // Off the bus once the request has been taken (ControlTransfer).
            m_vanishFired = !m_config.vanishAlways;
            m_present = false;
            ++m_abortGeneration;
            m_dropPending = true;
            Changed();
            return;
        }
        if (m_state == SPC_STATE_NORMAL_RUNTIME) {
            SetStateLocked(SPC_STATE_DETACH_RECEIVED);
            ArmDetachRestartLocked();
        }
        else if (m_state == SPC_STATE_UPGRADE_IDLE)
            QueueStatusLocked();
        else
            QueueLocked(Rejected(interfaceNumber, SPC_REPORT_COMMAND_REJECTED, SPC_REJECT_WRONG_CONTEXT));
        return;
    case SPC_CMD_DOWNLOAD_COMPLETE:
        if (m_state == SPC_STATE_NORMAL_RUNTIME) {
            // In run time the same command byte is the boot trigger: the application hands a
            // staged boot loader to the loader when the upgrade key is fitted.
            if (TriggerBootUpdate(m_images))
                GoToLocked(PrinterPlace::DfuMode);
            else
                QueueStatusLocked();
        } else if (m_state == SPC_STATE_READY_FOR_NEXT_BLOCK || m_state == SPC_STATE_UPGRADE_IDLE) {
            m_imagePending = true;
            SetStateLocked(SPC_STATE_WAIT_USB_RESET);
        } else {
            QueueLocked(Rejected(interfaceNumber, SPC_REPORT_COMMAND_REJECTED, SPC_REJECT_WRONG_CONTEXT));
        }
        return;
    case SPC_CMD_ABORT:
        m_expectedBlock = 0;
        m_firmware.clear();
        if (m_state != SPC_STATE_NORMAL_RUNTIME) SetStateLocked(SPC_STATE_UPGRADE_IDLE);
        return;
    default: QueueLocked(Rejected(interfaceNumber, SPC_REPORT_COMMAND_REJECTED, SPC_REJECT_INVALID_REQUEST)); return;
    }
}

USBD_STATUS SimSpcPrinter::TakeBlock(const std::uint8_t* data, ULONG length)
{
    std::unique_lock lock(m_lock);
    if (!m_present || m_enumerating) return USBD_STATUS_DEVICE_GONE;
    if (m_state != SPC_STATE_UPGRADE_IDLE && m_state != SPC_STATE_READY_FOR_NEXT_BLOCK) {
        QueueLocked(Rejected(m_download, SPC_REPORT_BULK_REJECTED, SPC_REJECT_WRONG_CONTEXT));
        return USBD_STATUS_SUCCESS;
    }
    SPC_MESSAGE_HEADER h{};
    if (length < SPC_BLOCK_OVERHEAD || (std::memcpy(&h, data, sizeof h), h.payloadLength != length - sizeof h) ||
        data[6] != SPC_CMD_DOWNLOAD_BLOCK) {
        QueueLocked(Rejected(m_download, SPC_REPORT_BULK_REJECTED, SPC_REJECT_INVALID_HEADER));
        return USBD_STATUS_SUCCESS;
    }
    const std::uint16_t number = static_cast<std::uint16_t>(data[7] | data[8] << 8);
    const long index = static_cast<long>(m_expectedBlock);
    const std::uint16_t stateBefore = m_state;
    m_blockNumbers.push_back(number);
    if (number != static_cast<std::uint16_t>(m_expectedBlock)) {
        SetStateLocked(SPC_ERROR_INVALID_BLOCK_NUMBER);
        return USBD_STATUS_SUCCESS;
    }
    ++m_expectedBlock;
    const std::size_t before = m_firmware.size();
    m_firmware.insert(m_firmware.end(), data + SPC_BLOCK_OVERHEAD, data + length);
    if (index == m_config.vanishAtBlock && !m_vanishFired) {
        m_vanishFired = !m_config.vanishAlways;
        m_present = false;
        ++m_abortGeneration;
        Changed();
        lock.unlock();
        platform::usb::UsbHost::Instance().Detach(this);
        return USBD_STATUS_DEVICE_GONE;
    }
    // The loader takes no image of the other family: the block with the marker is refused.
    if (MarkerBlockIsForeign(m_firmware, before, PrinterFamily(m_config.model))) {
        SetStateLocked(SPC_ERROR_INVALID_FILE);
        return USBD_STATUS_SUCCESS;
    }
    if (index == m_config.errorAtBlock && !m_errorFired) {
        m_errorFired = !m_config.errorAlways;
        SetStateLocked(m_config.errorState);
        return USBD_STATUS_SUCCESS;
    }
    m_state = SPC_STATE_PROCESSING_DOWNLOAD;
    if (index == m_config.silentAtBlock) return USBD_STATUS_SUCCESS;  // busy for ever: no report follows
    if (m_config.blockDelayMs) {
        // The host may abort the pipe while the block is still going in: the transfer ends
        // there, and the printer has not got the block.
        const std::uint64_t aborts = m_downloadAborts;
        const auto deadline = std::chrono::steady_clock::now() + platform::ScaledMsToReal(m_config.blockDelayMs);
        m_changed.wait_until(lock, deadline, [&] { return !m_present || m_downloadAborts != aborts; });
        if (m_present && m_downloadAborts != aborts) {
            --m_expectedBlock;
            m_firmware.resize(m_firmware.size() - (length - SPC_BLOCK_OVERHEAD));
            m_state = stateBefore;
            Changed();
            return USBD_STATUS_CANCELED;
        }
    }
    SetStateLocked(SPC_STATE_READY_FOR_NEXT_BLOCK);
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimSpcPrinter::ResetPort()
{
    std::vector<std::uint8_t> image;
    {
        std::lock_guard lock(m_lock);
        if (!m_present) return USBD_STATUS_DEVICE_GONE;
        m_reports.clear();  // the printer restarts its USB side: transfers on the old connection end
        ++m_abortGeneration;
        m_enumerating = true;
        m_restartArmed = false;  // the host's reset came in time
        if (m_state == SPC_STATE_DETACH_RECEIVED && !m_config.stuckAfterDetach) {
            m_state = SPC_STATE_UPGRADE_IDLE;
            m_expectedBlock = 0;
            m_firmware.clear();
        } else if (m_state == SPC_STATE_WAIT_USB_RESET && m_imagePending) {
            m_imagePending = false;
            image.swap(m_firmware);
            m_expectedBlock = 0;
            GoToLocked(ApplyImageOutcome(DecideImageOutcome(image), m_images, DeliveredOver::Spc));
        }
        Changed();
    }
    LeaveIfDue();
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimSpcPrinter::CyclePort() { return ResetPort(); }

}  // namespace sim
