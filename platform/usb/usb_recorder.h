#pragma once
// Recording a USB session as it goes over the real bus (docs/recording.md): every device the back
// end takes is wrapped, and the wrapper passes each request through unchanged and writes down
// what was asked and what came back. A device that arrives at the port another device of the
// session left from (a reset, a detach, a face switch) is the next device of the same printer.
//
// The file is one JSON document at every moment it has been flushed: the events go out behind
// the last flush, followed by the document's closing, at every arrival and removal and whenever
// 256 KiB of events has gathered; the end writes the closing for good. So a run that dies leaves
// a readable file, and the recorder never holds more than about that much.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb/recording_format.h"
#include "platform/usb/usb_backend.h"

namespace platform::usb {

class UsbSessionRecorder : public std::enable_shared_from_this<UsbSessionRecorder> {
public:
    // Opens (creates) the file; false with 'error' when it cannot be written.
    static std::shared_ptr<UsbSessionRecorder> Open(const std::string& path, const std::string& program,
                                                    std::string& error);
    ~UsbSessionRecorder();
    UsbSessionRecorder(const UsbSessionRecorder&) = delete;
    UsbSessionRecorder& operator=(const UsbSessionRecorder&) = delete;

    // A device arrived at 'port' (any text naming the physical port: bus and port numbers): the
    // back end to plug in instead of 'device', recording every request made of it.
    std::shared_ptr<UsbDeviceBackend> Arrived(const std::shared_ptr<UsbDeviceBackend>& device, const std::string& port,
                                              std::uint16_t vendorId, std::uint16_t productId);
    // The device (the back end Arrived gave) left the bus; its later requests are not recorded.
    void Left(const UsbDeviceBackend* recorded);
    // Every device still there is written down as such, and the file is closed for good. False
    // when anything could not be written.
    bool Close();

    // What the recording devices call: adds the event (numbering and timing it) for the device.
    void Add(unsigned device, RecordedEvent event);
    // A bulk OUT request of 'device' goes to the printer (counted for the answers that follow).
    void OutBegun(unsigned device);
    // The data the host sent, kept whole up to the limit, else its length and digest.
    static RecordedData Sent(const void* data, std::size_t length);

private:
    UsbSessionRecorder() = default;
    void AddLocked(RecordedEvent event);
    bool FlushLocked(bool complete);

    struct Device;
    std::mutex m_lock;
    std::FILE* m_file = nullptr;
    long m_tailAt = 0;          // where the document's closing starts
    std::string m_pending;      // events not yet written
    bool m_anyWritten = false;  // an event is in the file (the next needs a comma before it)
    bool m_failed = false;
    std::uint64_t m_number = 0;
    std::uint64_t m_lastUs = 0;
    unsigned m_printers = 0;
    std::vector<std::shared_ptr<Device>> m_devices;  // every device of the session, in arrival order
};

}  // namespace platform::usb
