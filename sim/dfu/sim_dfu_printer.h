#pragma once
// A simulated USB ticket printer on its DFU faces: const descriptor tables built from its
// configuration, a DFU 1.1 state machine answering the class requests, flash that a download
// writes and an upload reads, re-enumeration after detach, reset and manifestation, and
// injectable faults. It is a USB device backend, so the bus driver cannot tell it from a real one.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"
#include "contracts/dfu_names.h"
#include "sim/dfu/image_outcome.h"
#include "sim/dfu/sim_dfu_config.h"

namespace sim {

// One control transfer as it went over the wire.
struct WireRecord {
    USB_DEFAULT_PIPE_SETUP_PACKET setup{};
    std::vector<std::uint8_t> data;  // OUT: bytes sent; IN: bytes answered
    USBD_STATUS status = USBD_STATUS_SUCCESS;
};

class SimDfuPrinter;

// Takes a printer whose new application runs its SPC face off its DFU face: it takes this face off
// the bus and plugs the SPC face in its place. Called on the thread of the reset (or request) that
// made the image take effect, with no lock of the printer held; the printer no longer answers.
using LeaveForSpcHandler = std::function<void(const std::shared_ptr<SimDfuPrinter>& printer)>;

class SimDfuPrinter : public platform::usb::UsbDeviceBackend, public std::enable_shared_from_this<SimDfuPrinter> {
public:
    explicit SimDfuPrinter(const SimDfuConfig& config);

    // ---- backend operations ----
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

    // ---- what tests and the tool look at ----
    std::vector<WireRecord> Transcript() const;
    void ClearTranscript();
    // Off by default: the transcript keeps every byte sent, for the life of the printer, which a
    // program downloading megabytes cannot afford. Tests that read it turn it on.
    void RecordTranscript(bool on);
    std::vector<std::uint8_t> Flash() const;
    void SetFlash(std::vector<std::uint8_t> contents);
    DfuStateCode State() const;
    DfuStatusCode Status() const;
    PrinterFace Face() const;
    std::uint16_t ProductId() const;
    std::string InterfaceString() const;
    SimDfuConfig Config() const;  // the identity as it stands now (versions change with downloads)
    unsigned Enumerations() const;  // times the printer left the bus and came back
    bool Present() const;           // false after it vanished or was unplugged

    // The descriptors of the face shown now.
    std::vector<std::uint8_t> DeviceDescriptor() const;
    std::vector<std::uint8_t> ConfigurationDescriptor() const;

    // ---- faults ----
    // The next 'count' requests of the kind are stalled (DFU mode: the state becomes dfuERROR with
    // errSTALLEDPKT, as the standard has it for a stalled request).
    void StallNext(DfuRequestCode request, unsigned count = 1);
    // Puts the state machine into the state with the status, as if it had got there itself.
    void InjectState(DfuStateCode state, DfuStatusCode status);
    // Each download block answers dfuDNBUSY to this many GETSTATUS polls before dfuDNLOAD-IDLE.
    void SetBusyPolls(unsigned polls);
    // The printer drops off the bus while it receives download block number 'block' (counted
    // from 0 in this download); that request and every later one fail with DEVICE_GONE.
    void VanishAtBlock(unsigned block);

    // Called when the printer is attached to / detached from the host (sim_attach). Present again
    // after it was away: the printer powers up (see Restart).
    void SetPresent(bool present);
    // Who plugs the SPC face when an image switches the printer there. Without one the printer
    // comes back on its DFU run-time face, which stands in for the SPC face.
    void SetLeaveForSpc(LeaveForSpcHandler handler);

private:
    USBD_STATUS LockedControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred);
    USBD_STATUS Standard(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred);
    USBD_STATUS Dfu(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data, ULONG& transferred);
    USBD_STATUS DfuRuntime(DfuRequestCode request, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data,
                           ULONG& transferred);
    USBD_STATUS DfuMode(DfuRequestCode request, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::uint8_t* data,
                        ULONG& transferred);
    // One class request in DFU mode, as the state handlers and request families see it.
    struct DfuCall {
        DfuRequestCode request;
        const USB_DEFAULT_PIPE_SETUP_PACKET& setup;
        std::uint8_t* data;
        ULONG& transferred;
    };
    USBD_STATUS InDfuIdle(const DfuCall& call);
    USBD_STATUS InDnloadSync(const DfuCall& call);
    USBD_STATUS InDnloadIdle(const DfuCall& call);
    USBD_STATUS InManifestSync(const DfuCall& call);
    USBD_STATUS InUploadIdle(const DfuCall& call);
    USBD_STATUS InDfuError(const DfuCall& call);
    USBD_STATUS ReplyStatus(const DfuCall& call, DfuStateCode next, std::uint32_t pollTimeout);
    USBD_STATUS ReplyState(const DfuCall& call);
    USBD_STATUS TakeDownloadBlock(const DfuCall& call);
    USBD_STATUS SendUploadBlock(const DfuCall& call);
    USBD_STATUS StallInDfuMode(DfuStatusCode status);
    void ArmFaults();  // the configuration's stall, vanish and error block (lock held or constructing)
    ULONG Reply(std::uint8_t* data, USHORT wLength, const void* reply, size_t size);
    void AdvanceClock();      // the state changes that time alone makes
    void AdvanceClockTo(std::uint64_t nowMs);  // ... up to that time of the scaled clock
    void BusReset();          // what a USB reset does to the printer
    enum class RestartKind { BusReset, PowerUp };
    void Restart(RestartKind kind);  // a bus reset, or power coming back after a replug
    void FinishManifestation();
    void ApplyDownloadedImage();
    void Reenumerate();       // leave the bus and come back (through the host)
    void LeaveForSpcIfDue();  // lock not held
    std::string StringDescriptorText(UCHAR index) const;

    mutable std::mutex m_lock;
    SimDfuConfig m_config;
    DfuStateCode m_state;
    DfuStatusCode m_status = DFU_STATUS_OK;
    bool m_present = true;
    bool m_configured = false;
    bool m_record = false;
    std::vector<WireRecord> m_transcript;
    std::vector<std::uint8_t> m_flash;
    std::vector<std::uint8_t> m_staging;  // blocks of the download in progress
    size_t m_uploadOffset = 0;
    unsigned m_blocksThisDownload = 0;
    unsigned m_busyLeft = 0;
    std::uint64_t m_deadline = 0;         // ms of the scaled clock when the timed state ends
    std::uint64_t m_powerLostAtMs = 0;    // when it was last pulled out: its own time stopped there
    bool m_manifestDone = false;
    bool m_outcomePending = false;        // a manifested image takes effect at the next reset
    ImageOutcome m_outcome;               // what the manifested image does
    unsigned m_stall[DFU_REQUEST_COUNT] = {};
    unsigned m_manifestStalls = 0;        // GETSTATUS of the manifestation phase that stall
    long m_vanishBlock = -1;
    unsigned m_downloadsBegun = 0;
    bool m_errorBlockArmed = false;
    unsigned m_enumerations = 0;
    LeaveForSpcHandler m_leaveForSpc;
    bool m_leavingForSpc = false;         // the image switched the printer to its SPC face
};

}  // namespace sim
