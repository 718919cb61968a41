#pragma once
// A simulated HID device: configurable identity, report lengths and strings; input reports
// delivered on demand; written output and feature reports recorded; failures injected on demand.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/hid/hid_backend.h"
#include "platform/win/sync.h"

namespace sim {

struct SimHidConfig {
    USHORT vendorId = 0x1234;
    USHORT productId = 0x5678;
    USHORT version = 0x0100;
    USHORT usagePage = 0xFF00;
    USHORT usage = 0x0001;
    USHORT inputLength = 64;  // report ID byte included
    USHORT outputLength = 64;
    USHORT featureLength = 64;
    // A string left empty (std::nullopt) cannot be read: the device answers with an error.
    std::optional<std::string> manufacturer = std::string("Sim Manufacturer");
    std::optional<std::string> product = std::string("Sim HID Device");
    std::optional<std::string> serialNumber = std::string("0001");
    platform::hid::HidDeviceProperties properties;
};

// What can be made to fail (once per FailNext call, in order).
enum class SimHidOp { Attributes, ReportDescriptor, String, SetFeature, Read, Write };

class SimHidDevice : public platform::hid::HidDeviceBackend, public std::enable_shared_from_this<SimHidDevice> {
public:
    static std::shared_ptr<SimHidDevice> Create(SimHidConfig config = {});

    // Attach publishes the device (arrival broadcast); Detach withdraws it and fails its reads
    // with ERROR_DEVICE_NOT_CONNECTED, as an unplugged device does.
    std::string Attach();
    void Detach();
    const std::string& Path() const { return m_path; }

    // Hands an input report to the oldest pending read, or keeps it for the next read.
    void SendInput(std::vector<BYTE> report);
    void FailNext(SimHidOp op, DWORD error);

    std::vector<std::vector<BYTE>> Written() const;
    std::vector<std::vector<BYTE>> Features() const;
    std::size_t PendingReads() const;
    // Waits (platform clock) until at least one read is pending; false on timeout.
    bool WaitForPendingRead(DWORD timeoutMs) const;

    // HidDeviceBackend
    DWORD GetAttributes(USHORT& vendorId, USHORT& productId, USHORT& version) override;
    DWORD GetReportDescriptor(std::vector<BYTE>& descriptor) override;
    DWORD GetString(platform::hid::HidString which, std::u16string& text) override;
    DWORD SetFeature(const BYTE* report, DWORD length) override;
    void ReadInput(const void* owner, BYTE* buffer, DWORD length, Completion done) override;
    void WriteOutput(const BYTE* report, DWORD length, Completion done) override;
    void CancelReads(const void* owner) override;

private:
    explicit SimHidDevice(SimHidConfig config) : m_config(std::move(config)) {}
    struct PendingRead {
        const void* owner;
        BYTE* buffer;
        DWORD length;
        Completion done;
    };
    std::optional<DWORD> TakeFailureLocked(SimHidOp op);
    void UpdateReadSignalLocked();

    const SimHidConfig m_config;
    std::string m_path;
    mutable std::mutex m_mutex;
    bool m_attached = false;
    std::deque<PendingRead> m_reads;
    std::deque<std::vector<BYTE>> m_inputs;
    std::vector<std::vector<BYTE>> m_written;
    std::vector<std::vector<BYTE>> m_features;
    std::map<SimHidOp, std::deque<DWORD>> m_failures;
    std::shared_ptr<platform::Event> m_readPending = std::make_shared<platform::Event>(true, false);
};

}  // namespace sim
