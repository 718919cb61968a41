/*
 * Keeps a single process-wide atomic counter of pending device-change work; begins and ends must
 * pair.
 */
#include "platform/win/device_change_work.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<int> g_pendingWork{0};
}  // namespace

void BeginDeviceChangeWork() { ++g_pendingWork; }
void EndDeviceChangeWork() { --g_pendingWork; }
int PendingDeviceChangeWork() { return g_pendingWork.load(); }

}  // namespace platform
