// Interface commands: one SPC message as a vendor OUT request to an interface, retried four times.
#include <cstring>

#include "spc/spc_device.h"
#include "spc/spc_io.h"
#include "platform/win/clock.h"

namespace {

// Five attempts is one try and four retries. With 500 ms between attempts, a request that always
// fails sleeps about 2 s in total before it reports the error.
constexpr int kAttempts = 5;
constexpr DWORD kRetryDelayMs = 500;

}  // namespace

bool CSpcDevice::SendCommandMessage(const std::string& path, WORD wIndex, BYTE sequence, const BYTE* payload, WORD length)
{
    if (!m_bPresent) {
        Error("Device Not Present");
        return false;
    }
    CSpcHandle h(path);
    if (!h.IsOpen()) {
        Error("Device Not Present");
        return false;
    }
    BYTE message[SPC_MESSAGE_MAX] = {};
    // The payload is clipped so that header and payload fit in SPC_MESSAGE_MAX. The header's
    // length field then carries the clipped length, and the bytes beyond it are dropped without an
    // error.
    if (length > SPC_MESSAGE_MAX - sizeof(SPC_MESSAGE_HEADER)) length = SPC_MESSAGE_MAX - sizeof(SPC_MESSAGE_HEADER);
    SPC_MESSAGE_HEADER header{0, sequence, 0, 0, length};
    std::memcpy(message, &header, sizeof header);
    std::memcpy(message + sizeof header, payload, length);
    SPC_CONTROL_REQUEST request{0, SPC_TYPE_VENDOR, SPC_RECIPIENT_INTERFACE, 0, SPC_REQUEST_COMMAND, 0, 0, wIndex};
    // The loop returns on the first success and gives up after the fifth failure. It sleeps only
    // between attempts, never after the last one.
    for (int attempt = 1;; ++attempt) {
        if (h.Control(IOCTL_SPC_CONTROL_REQUEST, &request, sizeof request, message, static_cast<DWORD>(sizeof header + length)))
            return true;
        if (attempt == kAttempts) break;
        Sleep(kRetryDelayMs);
    }
    Error("SPC Class Request Failed");
    return false;
}

bool CSpcDevice::SendMessage(const BYTE* payload, WORD length)
{
    // The message goes to m_wDownloadIndex, the download interface that ReadDescriptors chose,
    // always with sequence 0.
    return SendCommandMessage(CurrentPath(), m_wDownloadIndex, 0, payload, length);
}

void CSpcDevice::SendFeatureCommand(BYTE sequence, BYTE parameter, BYTE command, BYTE interfaceNo)
{
    const BYTE payload[2] = {command, parameter};
    SendCommandMessage(CurrentPath(), interfaceNo, sequence, payload, 2);
}

void CSpcDevice::SendInterfaceCommand(BYTE command, BYTE interfaceNo)
{
    // The current path is switched to this interface's digit first, so the handle opens that
    // instance. SendFeatureCommand instead uses whatever path is already current.
    SetCurrentDigit(interfaceNo);
    const BYTE payload[2] = {command, 0};
    SendCommandMessage(CurrentPath(), interfaceNo, 0, payload, 2);
}

void CSpcDevice::ResetDevice()
{
    CSpcHandle h(CurrentPath());
    if (!h.IsOpen()) {
        Error("Device Not Present");
        return;
    }
    // The flag is set before the reset request and whatever the request's result.
    m_bResetIssued = true;
    h.Control(IOCTL_SPC_RESET_PORT, nullptr, 0, nullptr, 0);
}
