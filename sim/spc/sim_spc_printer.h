#pragma once
// The simulated printer on its SPC face: a composite device of vendor SPC interfaces. The main
// interface carries reports on its interrupt IN pipe, the download interface takes firmware
// blocks on its bulk OUT pipe, a stream interface sends isochronous packets. Every control
// request and firmware block is kept in a transcript that tests read.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/usb/usb_backend.h"
#include "sim/dfu/image_outcome.h"
#include "sim/spc/sim_spc_config.h"
#include "sim/spc/spc_descriptors.h"

namespace sim {

// One control request as it reached the printer.
struct SpcWire {
    USB_DEFAULT_PIPE_SETUP_PACKET setup{};
    std::vector<std::uint8_t> data;  // OUT data stage
};

class SimSpcPrinter : public platform::usb::UsbDeviceBackend, public std::enable_shared_from_this<SimSpcPrinter> {
public:
    explicit SimSpcPrinter(const SimSpcConfig& config);  // config resolved (sim_spc_attach.h)
    ~SimSpcPrinter() override;

    USBD_STATUS ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred) override;
    USBD_STATUS BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred) override;
    USBD_STATUS IsochronousTransfer(UCHAR endpoint, void* data, platform::usb::IsoPacket* packets, ULONG count) override;
    void AbortEndpoint(UCHAR endpoint) override;
    USBD_STATUS ResetEndpoint(UCHAR endpoint) override;
    USBD_STATUS SetConfiguration(UCHAR configurationValue) override;
    USBD_STATUS SetInterface(UCHAR interfaceNumber, UCHAR alternateSetting) override;
    USBD_STATUS ResetPort() override;
    USBD_STATUS CyclePort() override;
    ULONG CurrentFrameNumber() override;
    std::string Location() const override;

    // The identity, and the images as the printer was plugged in with; Images() as they are now.
    const SimSpcConfig& Config() const { return m_config; }
    PrinterImages Images() const;
    std::uint16_t State() const;
    unsigned DownloadInterface() const { return m_download; }
    unsigned MainInterface() const { return m_main; }

    // Reports on demand: an Event from 'interfaceNumber', a status report of the download interface.
    void RaiseEvent(std::uint8_t interfaceNumber, std::uint8_t sequence);
    void QueueReport(const std::vector<std::uint8_t>& report);
    // Pulled out or plugged back in (requests fail while absent).
    void SetPresent(bool present);

    // Transcript.
    std::vector<SpcWire> Wire() const;
    void ClearWire();
    std::vector<std::uint8_t> Firmware() const;        // data bytes of the blocks taken so far
    std::vector<std::uint16_t> BlockNumbers() const;   // block numbers as they came
    std::uint64_t IsoPacketsSent() const;
    // The configuration string follows the image that runs: the application's version and date
    // in run time, the BSP's date in upgrade idle, "2009-12-18" when only the boot loader runs.
    std::string ConfigurationString() const;
    // Waits (scaled clock) until the transcript satisfies 'done'; false after timeoutMs.
    bool WaitFor(const std::function<bool(const SimSpcPrinter&)>& done, std::uint32_t timeoutMs) const;
    // Interrupt reads waiting on the main pipe now.
    int PendingReads() const;
    // Interrupt reads of the main pipe asked so far, answered or not.
    std::uint64_t ReportReads() const;

    // Who takes the printer to its DFU face when an image, the boot trigger or a detach brings it
    // there: set by the attach layer. Called with no lock of the printer held; the SPC face no
    // longer answers by then.
    std::function<void(SimSpcPrinter&, const SimDfuConfig& dfu)> onLeaveForDfu;
    void SetConfigurationString(const std::string& text);
    // The DFU face of this printer at the place given, carrying its images as they are now.
    SimDfuConfig DfuFace(PrinterPlace place) const;

private:
    friend struct SpcDownload;
    USBD_STATUS Vendor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred);
    USBD_STATUS Descriptor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred);
    void Command(unsigned interfaceNumber, std::uint8_t command, std::uint8_t parameter);  // lock held
    void QueueStatusLocked();
    void QueueLocked(std::vector<std::uint8_t> report);
    void SetStateLocked(std::uint16_t state);
    USBD_STATUS TakeBlock(const std::uint8_t* data, ULONG length);
    void Changed() { m_changed.notify_all(); }
    void DeviceDelayLocked(std::unique_lock<std::mutex>& lock, std::uint32_t ms);
    std::string ConfigurationStringLocked() const;
    // Goes to 'place' (lock held): the SPC places now, a DFU place once the lock is released
    // (LeaveIfDue).
    void GoToLocked(PrinterPlace place);
    void LeaveIfDue();
    void ArmDetachRestartLocked();
    void RunDetachRestarts();
    void Reboot(std::unique_lock<std::mutex>& lock);  // lock not held on entry or return
    SimDfuConfig DfuFaceLocked(PrinterPlace place) const;

    SimSpcConfig m_config;
    SpcDescriptorSet m_descriptors;
    unsigned m_main = 0;
    unsigned m_download = 0;
    std::uint8_t m_reportEndpoint = 0;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_present = true;
    bool m_enumerating = false;  // from a port reset until the host configures the printer again
    std::uint16_t m_state = 0;
    std::uint8_t m_sequence = 0;
    std::deque<std::vector<std::uint8_t>> m_reports;
    std::uint64_t m_abortGeneration = 0;
    std::uint64_t m_downloadAborts = 0;
    // Faults of the configuration that have fired and, not being "always", stay quiet now.
    bool m_errorFired = false;
    bool m_vanishFired = false;
    bool m_rejectFired = false;  // the host aborted the download pipe: a block in flight ends
    int m_pendingReads = 0;
    std::uint64_t m_reportReads = 0;
    std::vector<SpcWire> m_wire;
    std::vector<std::uint8_t> m_firmware;
    std::vector<std::uint16_t> m_blockNumbers;
    std::uint32_t m_expectedBlock = 0;
    bool m_imagePending = false;
    bool m_dropPending = false;  // a fault took the printer off: leave the bus after the request
    PrinterImages m_images;
    std::optional<SimDfuConfig> m_leaving;  // the DFU face the printer is leaving for
    bool m_restartArmed = false;            // a detach waits for a reset or restarts by itself
    std::uint64_t m_restartAtMs = 0;        // scaled clock
    bool m_stopping = false;
    bool m_restarterRunning = false;
    std::thread m_restarter;                // the restart timer, from a detach until nothing is armed
    std::uint64_t m_isoSequence = 0;
    std::uint64_t m_isoPackets = 0;
    std::uint32_t m_frame = 1;
};

}  // namespace sim
