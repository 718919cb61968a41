#pragma once
// One recorded printer: its devices in the order they arrived, each a USB device back end that
// answers from the recording, and the thread that takes one off the bus and brings the next.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usb/recording_format.h"

namespace sim {

class ReplaySession;
class ReplayPrinter;

class ReplayDevice : public platform::usb::UsbDeviceBackend {
public:
    // 'events': the device's events in the recording's order (its arrival first).
    ReplayDevice(std::weak_ptr<ReplayPrinter> printer, std::shared_ptr<const platform::usb::UsbRecording> recording,
                 std::vector<const platform::usb::RecordedEvent*> events);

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

    // The recording says the device left the bus (rather than staying to the end).
    bool Leaves() const { return m_leaves; }
    std::uint64_t LeaveDelayUs() const { return m_leaveDelayUs; }
    std::uint64_t ArrivalDelayUs() const { return m_arrival->delayUs; }
    void SetPresent(bool present);
    // The printer is taking the device off the bus now: requests that wait on it end.
    void Unplugging();
    // Every request recorded for it has been answered.
    bool Done() const;
    // The replay failed: every request, pending ones too, stalls.
    void Stall();
    // The status polls (by setup packet) the printer answered on its other devices: for a poll
    // that comes to this device when none was recorded here, the last of an earlier device, or
    // else the first of a later one. Set once, before the device is plugged in.
    void SetOtherDevicesPolls(std::map<std::uint64_t, const platform::usb::RecordedEvent*> polls);

private:
    // What came, as an event to compare with the recorded one; 'data' the bytes sent, if any.
    USBD_STATUS Answer(const platform::usb::RecordedEvent& came, const void* data, void* answer, ULONG capacity,
                       ULONG& transferred, platform::usb::IsoPacket* packets = nullptr);
    std::string Differs(const platform::usb::RecordedEvent& recorded, const platform::usb::RecordedEvent& came,
                        const void* data) const;

    // The bus may hold the device longer than the replay lasts: the recording stays with it.
    std::weak_ptr<ReplayPrinter> m_printer;
    const std::shared_ptr<const platform::usb::UsbRecording> m_recording;
    const bool m_timing;
    const std::string m_name;
    const platform::usb::RecordedEvent* m_arrival;
    bool m_leaves = false;
    std::uint64_t m_leaveDelayUs = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::uint8_t, std::deque<const platform::usb::RecordedEvent*>> m_pipes;  // 0: the control pipe
    // Control answers other than status polls: how many polls the host sends is its timer's
    // doing, so a report never waits for a recorded poll count.
    std::uint64_t m_controlAnswered = 0;
    std::map<const platform::usb::RecordedEvent*, std::uint64_t> m_controlBefore;  // per report: answers first
    std::uint64_t m_outBegun = 0;  // bulk OUT requests that came
    std::size_t m_remaining = 0;  // answers still to give before the device may leave
    std::uint64_t m_lastNumber = 0;  // of the last request answered
    std::map<std::uint8_t, std::uint64_t> m_aborts;  // per endpoint, how many aborts so far
    std::map<std::uint64_t, const platform::usb::RecordedEvent*> m_lastRead;  // the last status poll of each setup
    std::map<std::uint64_t, const platform::usb::RecordedEvent*> m_otherDevicesPolls;
    bool m_present = false;
    bool m_unplugging = false;
    bool m_stalled = false;
};

class ReplayPrinter : public std::enable_shared_from_this<ReplayPrinter> {
public:
    ReplayPrinter(std::weak_ptr<ReplaySession> session, std::string name, bool timing);
    // Makes the devices (events of 'recording'); once, right after the printer is made.
    void Init(const std::shared_ptr<const platform::usb::UsbRecording>& recording,
              std::vector<std::vector<const platform::usb::RecordedEvent*>> devices);
    ~ReplayPrinter();

    void Plug();
    void Unplug();
    bool Finished() const;
    bool Timing() const { return m_timing; }
    const std::string& Name() const { return m_name; }

    // A device has answered its last recorded request and the recording says it left.
    void DeviceDone(ReplayDevice& device);
    // The first divergence of the printer: reported once, and every device stalls from now on.
    void Diverged(const std::string& line);
    // Waits 'us' of the scaled clock, cut short when the printer is pulled out.
    void Delay(std::uint64_t us);


private:
    void Next(std::size_t index);  // takes device index-1 off the bus (if any), brings device index
    void TakeOff(std::size_t index);  // takes device 'index' off the bus
    void Run();

    std::weak_ptr<ReplaySession> m_session;
    const std::string m_name;
    const bool m_timing;
    std::vector<std::shared_ptr<ReplayDevice>> m_devices;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_current = 0;
    std::size_t m_leaving = 0;  // devices that asked to leave so far
    bool m_stop = false;
    bool m_diverged = false;
    std::thread m_thread;
};

}  // namespace sim
