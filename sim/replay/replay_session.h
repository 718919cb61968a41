#pragma once
// A recorded USB session played back as simulated printers (--sim replay:FILE, docs/recording.md).
// Each recorded printer is plugged in on its first device; each device answers every request from
// the recording, in order on each of its pipes; when the recording says the device left the bus
// (a detach, a reset, a face switch), it leaves once it has answered everything recorded for it,
// and the printer's next device arrives.
//
// A request that is not the one recorded (another request, other data where data was kept or its
// digest, a request beyond the end; status polls, which the host times itself, aside) fails the replay: one line on standard error names the
// request, what was recorded and what came, and the printer answers every request with a stall
// from then on.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/recording_format.h"

namespace sim {

class ReplayPrinter;

class ReplaySession : public std::enable_shared_from_this<ReplaySession> {
public:
    // Reads the file; nullptr with 'error' when it is not a recording this program can play.
    // 'timing': each answer waits its recorded delay (on the scaled clock); else answers come at once.
    static std::shared_ptr<ReplaySession> Load(const std::string& path, bool timing, std::string& error);
    static std::shared_ptr<ReplaySession> FromRecording(platform::usb::UsbRecording recording, const std::string& name,
                                                        bool timing);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // Plugs every printer in on its first device.
    void Plug();
    // Pulls every device out and stops the printers' own threads.
    void Unplug();

    // The divergence line, empty while the host asked what was recorded.
    std::string Divergence() const;
    // True when every device of every printer answered all it recorded (and those that left, left).
    bool Finished() const;

    // The printers' devices report here.
    void Diverged(const std::string& line);

private:
    ReplaySession() = default;
    std::shared_ptr<const platform::usb::UsbRecording> m_recording;
    std::string m_name;
    std::vector<std::shared_ptr<ReplayPrinter>> m_printers;
    mutable std::mutex m_lock;
    std::string m_divergence;
};

// The sessions of the program's --sim: plugged when it starts, pulled out when it ends.
bool PlugReplay(const std::string& path, bool timing, std::string& error);
void PlugReplay(const std::shared_ptr<ReplaySession>& session);
void UnplugAllReplays();

}  // namespace sim
