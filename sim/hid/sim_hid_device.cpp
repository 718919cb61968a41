/*
 * Simulates a HID device behind the platform HID backend so tests can attach it, feed it input
 * reports, inject failures and read back what the host wrote. All state sits under one mutex. A
 * read the host posts is answered at once from a report queued earlier; otherwise it waits in
 * m_reads until SendInput, CancelReads or Detach completes it, and m_readPending tracks whether
 * any read is waiting so tests can block on it. Each injected failure is used up by the next call
 * of its operation, in the order queued, and every completion runs only after the lock is
 * released.
 */
#include "sim/hid/sim_hid_device.h"

#include <algorithm>
#include <cstring>

namespace sim {

using platform::hid::HidString;

// The constructor is private, so every instance is owned by a shared_ptr, which Attach relies on
// for shared_from_this.
std::shared_ptr<SimHidDevice> SimHidDevice::Create(SimHidConfig config)
{
    return std::shared_ptr<SimHidDevice>(new SimHidDevice(std::move(config)));
}

std::string SimHidDevice::Attach()
{
    {
        std::lock_guard lock(m_mutex);
        // A second Attach returns the stored path without publishing again; the flag is set before
        // the broadcast so a concurrent Attach cannot publish twice.
        if (m_attached) return m_path;
        m_attached = true;
    }
    // Outside our lock: the arrival broadcast waits for the receiving windows.
    std::string path = platform::hid::AttachHidDevice(shared_from_this(), m_config.properties);
    // The path is stored only once the broadcast has returned.
    std::lock_guard lock(m_mutex);
    m_path = path;
    return path;
}

void SimHidDevice::Detach()
{
    std::deque<PendingRead> failed;
    std::string path;
    {
        std::lock_guard lock(m_mutex);
        if (!m_attached) return;
        m_attached = false;
        // Pending reads are moved out under the lock and failed after it, so their completions may
        // call back into the device without deadlocking on the non-recursive mutex; the signal is
        // reset because the queue is now empty.
        failed.swap(m_reads);
        path = m_path;
        UpdateReadSignalLocked();
    }
    // Reads fail before the platform withdraws the device.
    for (auto& r : failed) r.done(ERROR_DEVICE_NOT_CONNECTED, 0);
    platform::hid::DetachHidDevice(path);
}

void SimHidDevice::SendInput(std::vector<BYTE> report)
{
    std::unique_lock lock(m_mutex);
    // With no read waiting, the report is kept in arrival order for the next ReadInput.
    if (m_reads.empty()) {
        m_inputs.push_back(std::move(report));
        return;
    }
    PendingRead r = std::move(m_reads.front());
    m_reads.pop_front();
    UpdateReadSignalLocked();
    lock.unlock();
    // A report longer than the read's buffer is cut short, e.g. a 64-byte report into a 32-byte
    // buffer completes with 32.
    DWORD n = std::min<DWORD>(r.length, static_cast<DWORD>(report.size()));
    std::memcpy(r.buffer, report.data(), n);
    r.done(ERROR_SUCCESS, n);
}

void SimHidDevice::FailNext(SimHidOp op, DWORD error)
{
    std::lock_guard lock(m_mutex);
    // Calls queue up per operation, so two FailNext calls for Read fail the next two reads with
    // their errors in order.
    m_failures[op].push_back(error);
}

std::vector<std::vector<BYTE>> SimHidDevice::Written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

std::vector<std::vector<BYTE>> SimHidDevice::Features() const
{
    std::lock_guard lock(m_mutex);
    return m_features;
}

std::size_t SimHidDevice::PendingReads() const
{
    std::lock_guard lock(m_mutex);
    return m_reads.size();
}

bool SimHidDevice::WaitForPendingRead(DWORD timeoutMs) const
{
    return platform::WaitForObjects({m_readPending}, false, timeoutMs) == WAIT_OBJECT_0;
}

// The caller holds m_mutex; nullopt means the operation goes ahead normally.
std::optional<DWORD> SimHidDevice::TakeFailureLocked(SimHidOp op)
{
    auto it = m_failures.find(op);
    if (it == m_failures.end() || it->second.empty()) return std::nullopt;
    DWORD e = it->second.front();
    it->second.pop_front();
    return e;
}

// Called under the lock after every change to m_reads, so the event is set exactly while a read is
// waiting.
void SimHidDevice::UpdateReadSignalLocked()
{
    if (m_reads.empty())
        m_readPending->Reset();
    else
        m_readPending->Set();
}

DWORD SimHidDevice::GetAttributes(USHORT& vendorId, USHORT& productId, USHORT& version)
{
    std::lock_guard lock(m_mutex);
    // An injected failure returns before the outputs are touched, leaving them unchanged;
    // identity, descriptor and strings answer whether attached or not.
    if (auto e = TakeFailureLocked(SimHidOp::Attributes)) return *e;
    vendorId = m_config.vendorId;
    productId = m_config.productId;
    version = m_config.version;
    return ERROR_SUCCESS;
}

DWORD SimHidDevice::GetReportDescriptor(std::vector<BYTE>& descriptor)
{
    std::lock_guard lock(m_mutex);
    if (auto e = TakeFailureLocked(SimHidOp::ReportDescriptor)) return *e;
    descriptor = platform::hid::BuildReportDescriptor(m_config.usagePage, m_config.usage, m_config.inputLength,
                                                      m_config.outputLength, m_config.featureLength);
    return ERROR_SUCCESS;
}

DWORD SimHidDevice::GetString(HidString which, std::u16string& text)
{
    std::lock_guard lock(m_mutex);
    if (auto e = TakeFailureLocked(SimHidOp::String)) return *e;
    const auto& s = which == HidString::Manufacturer ? m_config.manufacturer
                    : which == HidString::Product    ? m_config.product
                                                     : m_config.serialNumber;
    if (!s) return ERROR_GEN_FAILURE;  // the device stalls the string request
    text.assign(s->begin(), s->end());  // Latin-1 in, UTF-16 out
    // Each byte is widened as unsigned, so bytes from 0x80 up keep their value as code points
    // instead of sign-extending.
    for (std::size_t i = 0; i < s->size(); ++i) text[i] = static_cast<char16_t>(static_cast<unsigned char>((*s)[i]));
    return ERROR_SUCCESS;
}

DWORD SimHidDevice::SetFeature(const BYTE* report, DWORD length)
{
    std::lock_guard lock(m_mutex);
    // The attach check comes first, so a queued failure is not used up while the device is
    // detached; the length must match featureLength exactly.
    if (!m_attached) return ERROR_DEVICE_NOT_CONNECTED;
    if (auto e = TakeFailureLocked(SimHidOp::SetFeature)) return *e;
    if (length != m_config.featureLength) return ERROR_INVALID_PARAMETER;
    m_features.emplace_back(report, report + length);
    return ERROR_SUCCESS;
}

void SimHidDevice::ReadInput(const void* owner, BYTE* buffer, DWORD length, Completion done)
{
    std::unique_lock lock(m_mutex);
    DWORD error = ERROR_SUCCESS;
    if (!m_attached)
        error = ERROR_DEVICE_NOT_CONNECTED;
    else if (auto e = TakeFailureLocked(SimHidOp::Read))
        error = *e;
    if (error != ERROR_SUCCESS) {
        lock.unlock();
        done(error, 0);
        return;
    }
    // An input already queued is delivered at once, truncated to the buffer as in SendInput.
    if (!m_inputs.empty()) {
        auto report = std::move(m_inputs.front());
        m_inputs.pop_front();
        lock.unlock();
        DWORD n = std::min<DWORD>(length, static_cast<DWORD>(report.size()));
        std::memcpy(buffer, report.data(), n);
        done(ERROR_SUCCESS, n);
        return;
    }
    // The read is parked with its owner so CancelReads can find it; the buffer must stay valid
    // until the completion runs.
    m_reads.push_back({owner, buffer, length, std::move(done)});
    UpdateReadSignalLocked();
}

void SimHidDevice::WriteOutput(const BYTE* report, DWORD length, Completion done)
{
    std::unique_lock lock(m_mutex);
    DWORD error = ERROR_SUCCESS;
    if (!m_attached)
        error = ERROR_DEVICE_NOT_CONNECTED;
    else if (auto e = TakeFailureLocked(SimHidOp::Write))
        error = *e;
    else if (length < m_config.outputLength || m_config.outputLength == 0)
        error = ERROR_INVALID_PARAMETER;  // a HID write carries at least one whole output report
    else
        m_written.emplace_back(report, report + m_config.outputLength);
    // Only the first outputLength bytes are recorded, yet success reports the whole length, e.g. a
    // 70-byte write with outputLength 64 records 64 bytes and completes with 70.
    lock.unlock();
    done(error, error == ERROR_SUCCESS ? length : 0);
}

void SimHidDevice::CancelReads(const void* owner)
{
    std::deque<PendingRead> cancelled;
    {
        std::lock_guard lock(m_mutex);
        // The partition keeps other owners' reads at the front in their order; this owner's reads
        // go to the tail, are moved out, and are aborted after the lock is released.
        auto mine = std::stable_partition(m_reads.begin(), m_reads.end(), [&](const PendingRead& r) { return r.owner != owner; });
        std::move(mine, m_reads.end(), std::back_inserter(cancelled));
        m_reads.erase(mine, m_reads.end());
        UpdateReadSignalLocked();
    }
    for (auto& r : cancelled) r.done(ERROR_OPERATION_ABORTED, 0);
}

}  // namespace sim
