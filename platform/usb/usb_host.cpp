/*
 * Keeps the list of attached USB device backends and turns attach, detach and re-enumeration into
 * Arrived and Left events queued under one mutex. One hotplug thread, started lazily by Post and
 * stopped by Shutdown, pops events in order and calls the current listener with the mutex
 * released, setting m_delivering meanwhile. WaitIdle, Idle and SetListener all wait on or test the
 * empty queue and that flag, woken by the single condition variable Run notifies after each event.
 */
#include "platform/usb/usb_host.h"

#include <algorithm>

namespace platform::usb {

UsbHost& UsbHost::Instance()
{
    static UsbHost host;
    return host;
}

UsbHost::~UsbHost()
{
    Shutdown();
}

// Caller holds m_lock. The thread starts on the first event or after Shutdown joined it, with
// m_stop cleared so Run does not exit at once.
void UsbHost::Post(Kind kind, const std::shared_ptr<UsbDeviceBackend>& device)
{
    m_events.push_back({kind, device});
    if (!m_thread.joinable()) {
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
}

bool UsbHost::Attach(const std::shared_ptr<UsbDeviceBackend>& device)
{
    std::lock_guard lock(m_lock);
    if (!device || std::find(m_attached.begin(), m_attached.end(), device) != m_attached.end())
        return false;
    m_attached.push_back(device);
    Post(Kind::Arrived, device);
    return true;
}

bool UsbHost::Detach(const UsbDeviceBackend* device)
{
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_attached.begin(), m_attached.end(), [&](const auto& d) { return d.get() == device; });
    if (it == m_attached.end())
        return false;
    auto keep = *it;
    m_attached.erase(it);
    Post(Kind::Left, keep);
    return true;
}

bool UsbHost::Reenumerate(const UsbDeviceBackend* device)
{
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_attached.begin(), m_attached.end(), [&](const auto& d) { return d.get() == device; });
    if (it == m_attached.end())
        return false;
    // The device stays in m_attached; Left then Arrived are queued back to back, so the listener
    // hears both in that order.
    Post(Kind::Left, *it);
    Post(Kind::Arrived, *it);
    return true;
}

std::vector<std::shared_ptr<UsbDeviceBackend>> UsbHost::AttachedDevices() const
{
    std::lock_guard lock(m_lock);
    return m_attached;
}

void UsbHost::SetListener(UsbHotplugListener* listener)
{
    std::unique_lock lock(m_lock);
    // Once m_delivering is clear, no callback to the old listener is running when the pointer
    // changes.
    m_changed.wait(lock, [&] { return !m_delivering; });
    m_listener = listener;
    if (listener) {
        // The new listener hears of what is already there; older queued events for it would
        // repeat these, so they go.
        m_events.clear();
        for (const auto& d : m_attached)
            Post(Kind::Arrived, d);
    }
}

void UsbHost::WaitIdle()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_events.empty() && !m_delivering; });
}

bool UsbHost::Idle() const
{
    std::lock_guard lock(m_lock);
    return m_events.empty() && !m_delivering;
}

void UsbHost::Shutdown()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_events.clear();
        m_changed.notify_all();
    }
    // Skipped on the hotplug thread itself, since joining it from a listener callback would never
    // return.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void UsbHost::Run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_events.empty(); });
        if (m_stop)
            return;
        Event e = std::move(m_events.front());
        m_events.pop_front();
        UsbHotplugListener* listener = m_listener;
        if (listener) {
            m_delivering = true;
            lock.unlock();
            if (e.kind == Kind::Arrived)
                listener->DeviceArrived(e.device);
            else
                listener->DeviceLeft(e.device);
            // Dropped before relocking, so if this was the last reference the backend is destroyed
            // without m_lock held.
            e.device.reset();
            lock.lock();
            m_delivering = false;
        }
        m_changed.notify_all();
    }
}

}  // namespace platform::usb
