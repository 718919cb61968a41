/*
 * Builds USB control setup packets and hands them straight to a simulated printer's
 * ControlTransfer, returning the status and any bytes that came back. Control is the one path to
 * the printer; ClassOut and ClassIn fix the class request type for each direction, and GetStatus
 * and GetState decode DFU answers from those replies. Both decoders use 0xFF for a reply that
 * stalled or came back short. Pattern and Model give tests repeatable data and a model's
 * configuration.
 */
#pragma once
// Talking DFU to a simulated printer straight through its backend interface.
#include <cstdint>
#include <vector>

#include "sim/dfu/sim_dfu_printer.h"

namespace simtest {

struct Reply {
    USBD_STATUS status;
    std::vector<std::uint8_t> data;
};

inline Reply Control(sim::SimDfuPrinter& p, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                     std::uint16_t index, std::vector<std::uint8_t> data, std::uint16_t length)
{
    // The buffer is sized to wLength before the call so an IN answer has room; OUT data shorter
    // than length is zero-padded.
    data.resize(length);
    USB_DEFAULT_PIPE_SETUP_PACKET setup{type, request, value, index, length};
    ULONG n = 0;
    const USBD_STATUS s = p.ControlTransfer(setup, data.data(), n);
    // For an IN request (bit 7 of the type) only the n bytes the printer wrote are kept; an OUT
    // reply keeps the data sent.
    data.resize((type & 0x80) ? n : length);
    return {s, data};
}

inline Reply ClassOut(sim::SimDfuPrinter& p, DfuRequestCode r, std::uint16_t value = 0,
                      std::vector<std::uint8_t> data = {})
{
    const auto n = static_cast<std::uint16_t>(data.size());
    return Control(p, 0x21, static_cast<std::uint8_t>(r), value, 0, std::move(data), n);
}

inline Reply ClassIn(sim::SimDfuPrinter& p, DfuRequestCode r, std::uint16_t length, std::uint16_t value = 0)
{
    return Control(p, 0xA1, static_cast<std::uint8_t>(r), value, 0, {}, length);
}

struct Status {
    USBD_STATUS usb;
    std::uint8_t bStatus = 0xFF;
    std::uint32_t pollTimeout = 0;
    std::uint8_t bState = 0xFF;
};

inline Status GetStatus(sim::SimDfuPrinter& p)
{
    const Reply r = ClassIn(p, DFU_GETSTATUS, 6);
    Status s{r.status};
    if (r.data.size() == 6) {
        s.bStatus = r.data[0];
        // bwPollTimeout is three little-endian bytes: C8 00 00 gives 200.
        s.pollTimeout = r.data[1] | (r.data[2] << 8) | (r.data[3] << 16);
        s.bState = r.data[4];
    }
    return s;
}

inline std::uint8_t GetState(sim::SimDfuPrinter& p)
{
    const Reply r = ClassIn(p, DFU_GETSTATE, 1);
    return r.status == USBD_STATUS_SUCCESS && r.data.size() == 1 ? r.data[0] : 0xFF;
}

inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + i * 13);
    return v;
}

inline sim::SimDfuConfig Model(const char* key)
{
    sim::SimDfuConfig c;
    sim::MakeModelConfig(key, c);
    return c;
}

}  // namespace simtest
