/*
 * Builds replay sessions from a recording file or an already loaded recording, one ReplayPrinter
 * per recorded printer number, and keeps the first divergence any device reports. The session owns
 * the recording as a shared const object, and printers and devices hold raw pointers into its
 * event list, which is never changed after FromRecording. PlugReplay adds sessions to a global
 * list that keeps them alive until UnplugAllReplays takes them out.
 */
#include "sim/replay/replay_session.h"

#include <cstdio>
#include <map>

#include "sim/replay/replay_printer.h"

namespace sim {

using platform::usb::RecordedEvent;
using platform::usb::RecordedKind;

std::shared_ptr<ReplaySession> ReplaySession::Load(const std::string& path, bool timing, std::string& error)
{
    platform::usb::UsbRecording recording;
    if (!platform::usb::LoadRecording(path, recording, error, true))
        return nullptr;
    // A recording with events but no arrival would make no printer at all, so it is refused rather
    // than played as an empty session.
    bool any = false;
    for (const auto& e : recording.events)
        any = any || e.kind == RecordedKind::Arrived;
    if (!any) {
        error = path + ": the recording holds no device";
        return nullptr;
    }
    return FromRecording(std::move(recording), path, timing);
}

std::shared_ptr<ReplaySession> ReplaySession::FromRecording(platform::usb::UsbRecording recording,
                                                            const std::string& name, bool timing)
{
    std::shared_ptr<ReplaySession> s(new ReplaySession);
    s->m_recording = std::make_shared<const platform::usb::UsbRecording>(std::move(recording));
    s->m_name = name;
    // Each device's events, and each printer's devices, in the recording's order (the loader
    // has checked that every event belongs to a device that arrived before it).
    std::map<unsigned, std::vector<const RecordedEvent*>> devices;
    std::map<unsigned, std::vector<unsigned>> printers;
    for (const auto& e : s->m_recording->events) {
        devices[e.device].push_back(&e);
        if (e.kind == RecordedKind::Arrived)
            printers[e.printer].push_back(e.device);
    }
    // Both maps are ordered, so printers are made in ascending printer number and each gets its
    // devices in arrival order; every printer carries the session's name and timing flag.
    for (const auto& [number, numbers] : printers) {
        std::vector<std::vector<const RecordedEvent*>> events;
        for (unsigned n : numbers)
            events.push_back(devices[n]);
        auto printer = std::make_shared<ReplayPrinter>(s, name, timing);
        printer->Init(s->m_recording, std::move(events));
        s->m_printers.push_back(std::move(printer));
    }
    return s;
}

ReplaySession::~ReplaySession()
{
    Unplug();
}

void ReplaySession::Plug()
{
    for (auto& p : m_printers)
        p->Plug();
}

void ReplaySession::Unplug()
{
    for (auto& p : m_printers)
        p->Unplug();
}

std::string ReplaySession::Divergence() const
{
    std::lock_guard lock(m_lock);
    return m_divergence;
}

bool ReplaySession::Finished() const
{
    for (const auto& p : m_printers)
        if (!p->Finished())
            return false;
    // Checked last: a divergence makes the session unfinished even when every printer reports
    // finished.
    return Divergence().empty();
}

void ReplaySession::Diverged(const std::string& line)
{
    {
        std::lock_guard lock(m_lock);
        // Only the first line is kept and printed; later ones from any printer are dropped, and
        // printing happens after the lock is released.
        if (!m_divergence.empty())
            return;
        m_divergence = line;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {
std::mutex g_lock;
std::vector<std::shared_ptr<ReplaySession>> g_sessions;
}  // namespace

void PlugReplay(const std::shared_ptr<ReplaySession>& session)
{
    {
        std::lock_guard lock(g_lock);
        g_sessions.push_back(session);
    }
    session->Plug();
}

bool PlugReplay(const std::string& path, bool timing, std::string& error)
{
    auto session = ReplaySession::Load(path, timing, error);
    if (!session)
        return false;
    PlugReplay(session);
    return true;
}

void UnplugAllReplays()
{
    std::vector<std::shared_ptr<ReplaySession>> sessions;
    {
        std::lock_guard lock(g_lock);
        // The list is swapped out under the lock and the sessions are unplugged outside it, so
        // Unplug never runs with g_lock held; a session plugged meanwhile stays listed for the
        // next call.
        sessions.swap(g_sessions);
    }
    for (auto& s : sessions)
        s->Unplug();
}

}  // namespace sim
