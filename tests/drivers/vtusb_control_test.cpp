// vt-usb's control codes against a scripted printer: the request on the wire, the status and the
// byte count of each code, and the refusals of short buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "tests/drivers/dfu_fixture.h"

namespace {

using fake::Wire;
using Bytes = std::vector<UCHAR>;

// Each test starts with one scripted printer plugged in and a DFU handle open to it. TearDown
// closes the handle before unplugging.
class VtUsbControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // StandardDevice fills the descriptor and reply tables. Plug then announces the device and
        // fills in arrival and path, which both must be set before the handle can be opened.
        fake::StandardDevice(m_printer.device);
        fake::Plug(m_printer, "Port_#0001");
        ASSERT_EQ(m_printer.arrival, STATUS_SUCCESS);
        ASSERT_FALSE(m_printer.path.empty());
        m_handle = fake::OpenDfu(m_printer.path);
        ASSERT_NE(m_handle, INVALID_HANDLE_VALUE);
        // Records are cleared after the open, so the descriptor reads and requests made while the
        // driver started do not appear in any test's expectations.
        m_printer.device.ClearRecords();
    }
    void TearDown() override
    {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        fake::Unplug(m_printer);
    }
    fake::Device& Dev() { return m_printer.device; }

    fake::Printer m_printer;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// 0x21 is host-to-device, class, interface recipient. wIndex is the DFU interface and wLength the
// data size, and a data stage is expected only when there is data. For example, Out(DFU_DNLOAD, 5,
// {'a','b','c','d'}) expects wLength 4 with those four bytes.
Wire Out(UCHAR request, USHORT value, Bytes data = {})
{
    Wire w{0x21, request, value, fake::kDfuInterface, static_cast<USHORT>(data.size()), !data.empty(), data};
    return w;
}
// 0xA1 is device-to-host, class, interface recipient. The data stage is always present and no OUT
// bytes are recorded.
Wire In(UCHAR request, USHORT value, USHORT length) { return Wire{0xA1, request, value, fake::kDfuInterface, length, true, {}}; }

// Rows name only the fields that matter to them; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Row {
    // Rows are positional aggregates, so fields must keep this order: name, code, input, output
    // length, script, then expectations.
    const char* name;
    DWORD code;
    Bytes in;
    DWORD outLength;
    // the device's script
    std::optional<Bytes> reply;  // for the class IN request of the row
    // When set, the row's request number goes into the device's stalled set.
    bool stall = false;
    // expectations
    DWORD error = ERROR_SUCCESS;
    // The expected count in lpBytesReturned; failing rows expect 0.
    DWORD returned = 0;
    std::optional<Wire> wire;    // the one class request sent; none when empty
    // Compared against the first bytes of the output; an empty prefix checks nothing.
    Bytes outPrefix;             // first bytes of the output
    // Searched for in the device's event log, for requests that never appear as class requests on
    // the wire.
    const char* event = nullptr; // a request that is not a class request
};

TEST_F(VtUsbControl, EveryCodeSendsItsRequestAndReturnsItsStatusAndCount)
{
    const Bytes status = {0x00, 0x10, 0x00, 0x00, 0x05, 0x00};  // OK, 16 ms, dfuDNLOAD-IDLE
    const Bytes dev = fake::DeviceDescriptor(0x0F3A, 0x0101, 0x0123);
    const Bytes str4 = fake::StringDescriptor(u"DFU BOOT v07");
    const Bytes dfuDescriptors = {9, 4, fake::kDfuInterface, 0, 0, 0xFE, 0x01, 0x02, 4, 0,
                                  9, 0x21, 0x0F, 0, 0xFF, 0x00, 0x00, 0x10, 0x10, 0x01};
    // DETACH's input 0xE8, 0x03 is little-endian 0x03E8 = 1000, the wValue expected on the wire.
    // DNLOAD input is a 2-byte block and a 2-byte wLength, then data: {1, 0, 10, 0, ...} needs 4 +
    // 10 = 14 bytes, so the 8 given are refused. In GET_FRAME_NUMBER's expected bytes, 0x10E1 =
    // 4321 matches the Device default frameNumber. The rows also show which codes answer a short
    // output with ERROR_INVALID_PARAMETER and which with ERROR_GEN_FAILURE.
    const Row rows[] = {
        {"GETSTATUS", IOCTL_DFU_GETSTATUS, {}, 6, status, false, 0, 6, In(DFU_GETSTATUS, 0, 6), status},
        {"GETSTATUS stalled", IOCTL_DFU_GETSTATUS, {}, 6, status, true, ERROR_GEN_FAILURE, 0, In(DFU_GETSTATUS, 0, 6)},
        {"GETSTATUS output 5", IOCTL_DFU_GETSTATUS, {}, 5, status, false, ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"GETSTATE", IOCTL_DFU_GETSTATE, {}, 1, Bytes{2}, false, 0, 1, In(DFU_GETSTATE, 0, 1), {2}},
        {"GETSTATE without data stage", IOCTL_DFU_GETSTATE, {}, 1, Bytes{}, false, ERROR_GEN_FAILURE, 0, In(DFU_GETSTATE, 0, 1)},
        {"GETSTATE output 0", IOCTL_DFU_GETSTATE, {}, 0, Bytes{2}, false, ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"CLRSTATUS", IOCTL_DFU_CLRSTATUS, {}, 0, std::nullopt, false, 0, 0, Out(DFU_CLRSTATUS, 0)},
        {"CLRSTATUS stalled", IOCTL_DFU_CLRSTATUS, {}, 0, std::nullopt, true, ERROR_GEN_FAILURE, 0, Out(DFU_CLRSTATUS, 0)},
        {"ABORT", IOCTL_DFU_ABORT, {}, 0, std::nullopt, false, 0, 0, Out(DFU_ABORT, 0)},
        {"ABORT stalled", IOCTL_DFU_ABORT, {}, 0, std::nullopt, true, ERROR_GEN_FAILURE, 0, Out(DFU_ABORT, 0)},
        {"DETACH 1000 ms", IOCTL_DFU_DETACH, {0xE8, 0x03}, 0, std::nullopt, false, 0, 0, Out(DFU_DETACH, 1000)},
        {"DETACH refused by the device", IOCTL_DFU_DETACH, {0xE8, 0x03}, 0, std::nullopt, true, 0, 0, Out(DFU_DETACH, 1000)},
        {"DETACH with 1 input byte", IOCTL_DFU_DETACH, {0xE8}, 0, std::nullopt, false, 0, 0, std::nullopt},
        {"DETACH with 3 input bytes", IOCTL_DFU_DETACH, {0xE8, 0x03, 0}, 0, std::nullopt, false, 0, 0, std::nullopt},
        {"DNLOAD block 5", IOCTL_DFU_DNLOAD, {5, 0, 4, 0, 'a', 'b', 'c', 'd'}, 0, std::nullopt, false, 0, 0,
         Out(DFU_DNLOAD, 5, {'a', 'b', 'c', 'd'})},
        {"DNLOAD wLength 0 in a larger buffer", IOCTL_DFU_DNLOAD, {7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, std::nullopt,
         false, 0, 0, Out(DFU_DNLOAD, 7)},
        {"DNLOAD stalled", IOCTL_DFU_DNLOAD, {5, 0, 1, 0, 'x'}, 0, std::nullopt, true, ERROR_GEN_FAILURE, 0,
         Out(DFU_DNLOAD, 5, {'x'})},
        {"DNLOAD buffer shorter than 4 + wLength", IOCTL_DFU_DNLOAD, {1, 0, 10, 0, 1, 2, 3, 4}, 0, std::nullopt, false,
         ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"DNLOAD without a header", IOCTL_DFU_DNLOAD, {1, 0, 0}, 0, std::nullopt, false, ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"GET_DEVICE_DESCRIPTOR", IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}, 18, std::nullopt, false, 0, 18, std::nullopt, dev},
        {"GET_DEVICE_DESCRIPTOR output 17", IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}, 17, std::nullopt, false,
         ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"GET_CONFIG_DESCRIPTOR 9 bytes", IOCTL_DFU_GET_CONFIG_DESCRIPTOR, {}, 9, std::nullopt, false, 0, 9, std::nullopt,
         {9, 2, 27, 0, 1, 1, 0, 0x80, 50}},
        {"GET_DFU_DESCRIPTORS", IOCTL_DFU_GET_DFU_DESCRIPTORS, {}, 20, std::nullopt, false, 0, 20, std::nullopt, dfuDescriptors},
        {"GET_DFU_DESCRIPTORS output 19", IOCTL_DFU_GET_DFU_DESCRIPTORS, {}, 19, std::nullopt, false,
         ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"GET_DEVICE_COUNT", IOCTL_DFU_GET_DEVICE_COUNT, {}, 1, std::nullopt, false, 0, 1, std::nullopt, {1}},
        {"GET_DEVICE_COUNT output 0", IOCTL_DFU_GET_DEVICE_COUNT, {}, 0, std::nullopt, false, ERROR_GEN_FAILURE, 0, std::nullopt},
        {"GET_INTERFACE_DESCRIPTOR into 10 bytes", IOCTL_DFU_GET_INTERFACE_DESCRIPTOR, {}, 10, std::nullopt, false, 0, 9,
         std::nullopt, {9, 4, fake::kDfuInterface, 0, 0, 0xFE, 0x01, 0x02, 4}},
        {"GET_INTERFACE_DESCRIPTOR output 8", IOCTL_DFU_GET_INTERFACE_DESCRIPTOR, {}, 8, std::nullopt, false,
         ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"GET_DRIVER_VERSION", IOCTL_DFU_GET_DRIVER_VERSION, {}, 6, std::nullopt, false, 0, 6, std::nullopt, {1, 0, 1, 0, 49, 0}},
        {"GET_DRIVER_VERSION output 5", IOCTL_DFU_GET_DRIVER_VERSION, {}, 5, std::nullopt, false, ERROR_GEN_FAILURE, 0, std::nullopt},
        {"GET_STRING_DESCRIPTOR 4", IOCTL_DFU_GET_STRING_DESCRIPTOR, {4, 0xCC, 0x09, 0x04}, 255, std::nullopt, false, 0,
         static_cast<DWORD>(str4.size()), std::nullopt, str4},
        {"GET_STRING_DESCRIPTOR missing index", IOCTL_DFU_GET_STRING_DESCRIPTOR, {9, 0, 0x09, 0x04}, 255, std::nullopt,
         false, ERROR_GEN_FAILURE, 0, std::nullopt},
        {"GET_STRING_DESCRIPTOR output 0", IOCTL_DFU_GET_STRING_DESCRIPTOR, {4, 0, 0x09, 0x04}, 0, std::nullopt, false,
         ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"GET_DESCRIPTOR type 1", IOCTL_DFU_GET_DESCRIPTOR, {1, 0, 0, 0}, 255, std::nullopt, false, 0, 18, std::nullopt, dev},
        {"GET_FRAME_NUMBER", IOCTL_DFU_GET_FRAME_NUMBER, {}, 4, std::nullopt, false, 0, 4, std::nullopt, {0xE1, 0x10, 0, 0}},
        {"GET_FRAME_NUMBER output 3", IOCTL_DFU_GET_FRAME_NUMBER, {}, 3, std::nullopt, false, ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"GET_LAST_USB_STATUS output 3", IOCTL_DFU_GET_LAST_USB_STATUS, {}, 3, std::nullopt, false, ERROR_GEN_FAILURE, 0, std::nullopt},
        {"GET_PIPE_INFO", IOCTL_DFU_GET_PIPE_INFO, {}, 64, std::nullopt, false, 0, 24, std::nullopt, {24, 0, fake::kDfuInterface}},
        {"GET_PIPE_INFO output shorter than the record", IOCTL_DFU_GET_PIPE_INFO, {}, 23, std::nullopt, false,
         ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"NO_OPERATION", IOCTL_DFU_NO_OPERATION, {}, 0, std::nullopt, false, 0, 0, std::nullopt},
        {"RESET_PIPE with no pipes", IOCTL_DFU_RESET_PIPE, {0, 0, 0, 0}, 0, std::nullopt, false, ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"ABORT_PIPE with no pipes", IOCTL_DFU_ABORT_PIPE, {0, 0, 0, 0}, 0, std::nullopt, false, ERROR_INVALID_PARAMETER, 0, std::nullopt},
        {"RESET_PORT", IOCTL_DFU_RESET_PORT, {}, 0, std::nullopt, false, 0, 0, std::nullopt, {}, "RESET_PORT"},
        {"CYCLE_PORT", IOCTL_DFU_CYCLE_PORT, {}, 0, std::nullopt, false, 0, 0, std::nullopt, {}, "CYCLE_PORT"},
        {"SELECT_INTERFACE", IOCTL_DFU_SELECT_INTERFACE, {fake::kDfuInterface, 0}, 0, std::nullopt, false, 0, 0,
         std::nullopt, {}, "SELECT_INTERFACE 3/0"},
        {"unknown code", 0x00222FFC, {}, 4, std::nullopt, false, ERROR_INVALID_PARAMETER, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replies, stalls and records are reset on every pass so one row's script cannot leak into
        // the next.
        Dev().ClearRecords();
        Dev().inReplies.clear();
        Dev().stalled.clear();
        // Rows without an expected wire request key their reply or stall under 0xFF, a number no
        // row sends.
        UCHAR request = 0xFF;
        if (row.wire) request = row.wire->bRequest;
        if (row.reply) Dev().inReplies[request] = *row.reply;
        if (row.stall) Dev().stalled.insert(request);

        Bytes in = row.in;
        // Only outLength is passed to the driver. The 8 extra 0xEE bytes after it expose any write
        // past the declared size.
        Bytes out(row.outLength + 8, 0xEE);  // 8 guard bytes behind the output
        // Starting at 0xDEAD proves the call set the count, including to 0 on failure.
        DWORD returned = 0xDEAD;
        // Clearing the last error first stops a stale code from passing the check below.
        SetLastError(0);
        // An empty input is passed as a null pointer with length 0, not as a pointer to an empty
        // buffer.
        BOOL ok = DeviceIoControl(m_handle, row.code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                  out.data(), row.outLength, &returned, nullptr);
        EXPECT_EQ(ok != FALSE, row.error == ERROR_SUCCESS);
        if (!ok) {
            EXPECT_EQ(GetLastError(), row.error);
        }
        EXPECT_EQ(returned, row.returned);
        std::vector<Wire> expectedWire;
        if (row.wire) expectedWire.push_back(*row.wire);
        // The sizes must match, so a row with no wire request fails if anything at all was sent.
        EXPECT_EQ(Dev().wire.size(), expectedWire.size());
        // Fields are checked one at a time so a mismatch names the field that differs.
        if (!Dev().wire.empty() && row.wire) {
            const Wire& w = Dev().wire[0];
            EXPECT_EQ(w.bmRequestType, row.wire->bmRequestType);
            EXPECT_EQ(w.bRequest, row.wire->bRequest);
            EXPECT_EQ(w.wValue, row.wire->wValue);
            EXPECT_EQ(w.wIndex, row.wire->wIndex);
            EXPECT_EQ(w.wLength, row.wire->wLength);
            EXPECT_EQ(w.dataStage, row.wire->dataStage);
            EXPECT_EQ(w.outData, row.wire->outData);
        }
        EXPECT_EQ(Bytes(out.begin(), out.begin() + row.outPrefix.size()), row.outPrefix);
        if (row.error != ERROR_SUCCESS) {
            // A refused or failed call leaves the caller's output as it was.
            for (DWORD i = 0; i < row.outLength; ++i) ASSERT_EQ(out[i], 0xEE) << "output byte " << i;
        }
        // Bytes past outLength must keep their fill on every row, including successful ones.
        for (DWORD i = row.outLength; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "guard byte " << i;
        if (row.event) {
            EXPECT_NE(std::find(Dev().events.begin(), Dev().events.end(), row.event), Dev().events.end()) << row.event;
        }
    }
}

TEST_F(VtUsbControl, UploadReportsTheBytesReceivedInTheCallersBuffer)
{
    struct UploadRow {
        const char* name;
        USHORT asked;
        DWORD bufferLength;  // input and output: the same buffer, as Halvex passes it
        int deviceSends;     // -1: the device stalls
        DWORD error;
        USHORT wLengthAfter;
        bool sent;
    } rows[] = {
        {"full block", 16, 20, 16, ERROR_SUCCESS, 16, true},
        {"last, short block", 16, 20, 5, ERROR_SUCCESS, 5, true},
        {"end of image", 16, 20, 0, ERROR_SUCCESS, 0, true},
        {"stalled", 16, 20, -1, ERROR_GEN_FAILURE, 0, true},
        {"buffer shorter than 4 + wLength", 16, 12, 16, ERROR_INVALID_PARAMETER, 16, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Dev().ClearRecords();
        Dev().stalled.clear();
        // A stalled row gets an empty image, so nothing is expected in the buffer after the
        // header.
        Bytes image(row.deviceSends > 0 ? row.deviceSends : 0);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<UCHAR>(0x40 + i);
        Dev().inReplies[DFU_UPLOAD] = image;
        if (row.deviceSends < 0) Dev().stalled.insert(DFU_UPLOAD);

        // Four bytes beyond the length handed to the driver act as guards.
        Bytes buffer(row.bufferLength + 4, 0xEE);
        // The header is a little-endian block number (3) and the wLength asked for.
        buffer[0] = 3;  // block 3
        buffer[1] = 0;
        buffer[2] = LOBYTE(row.asked);
        buffer[3] = HIBYTE(row.asked);
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(m_handle, IOCTL_DFU_UPLOAD, buffer.data(), row.bufferLength, buffer.data(),
                                  row.bufferLength, &returned, nullptr);
        EXPECT_EQ(ok != FALSE, row.error == ERROR_SUCCESS);
        if (!ok) {
            EXPECT_EQ(GetLastError(), row.error);
        }
        // The driver rewrites the header's wLength with the count received: 16 for a full block, 5
        // for a short one, 0 at the end or on a stall. A refused call leaves the 16 asked for.
        USHORT wLength = static_cast<USHORT>(buffer[2] | buffer[3] << 8);
        EXPECT_EQ(wLength, row.wLengthAfter);
        ASSERT_EQ(Dev().wire.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            EXPECT_EQ(Dev().wire[0], In(DFU_UPLOAD, 3, row.asked));
            if (ok) {
                EXPECT_EQ(returned, row.bufferLength) << "Information is the call's output length";
            }
            // The received data lands right after the 4-byte header.
            EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 4 + image.size()), image);
        }
        for (DWORD i = row.bufferLength; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "guard byte " << i;
    }
}

// A read that brings nothing (or less than its record) is a failure, and a printer that left is
// told apart from one that stalled: the error code says "not connected".
TEST_F(VtUsbControl, ReadsFromAPrinterThatLeftOrAnsweredShortFail)
{
    struct ShortRow {
        const char* name;
        DWORD code;
        Bytes in;
        DWORD outLength;
        bool gone;
        Bytes deviceDescriptor;  // what the printer answers to GET_DESCRIPTOR(device)
        DWORD error;
    } rows[] = {
        {"device descriptor, printer gone", IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}, 18, true, {}, ERROR_DEVICE_NOT_CONNECTED},
        {"device descriptor of 8 bytes", IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}, 18, false, Bytes(8, 0x12), ERROR_GEN_FAILURE},
        {"device descriptor of 0 bytes", IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}, 18, false, Bytes{}, ERROR_GEN_FAILURE},
        {"config descriptor, printer gone", IOCTL_DFU_GET_CONFIG_DESCRIPTOR, {}, 9, true, {}, ERROR_DEVICE_NOT_CONNECTED},
        {"descriptor by type, printer gone", IOCTL_DFU_GET_DESCRIPTOR, {1, 0, 0, 0}, 255, true, {}, ERROR_DEVICE_NOT_CONNECTED},
        {"string descriptor, printer gone", IOCTL_DFU_GET_STRING_DESCRIPTOR, {4, 0, 0x09, 0x04}, 255, true, {},
         ERROR_DEVICE_NOT_CONNECTED},
        {"GETSTATE, printer gone", IOCTL_DFU_GETSTATE, {}, 1, true, {}, ERROR_DEVICE_NOT_CONNECTED},
        {"GETSTATUS, printer gone", IOCTL_DFU_GETSTATUS, {}, 6, true, {}, ERROR_DEVICE_NOT_CONNECTED},
        {"DNLOAD, printer gone", IOCTL_DFU_DNLOAD, {1, 0, 1, 0, 'x'}, 0, true, {}, ERROR_DEVICE_NOT_CONNECTED},
    };
    // The standard descriptor is saved so the rows can change it and it can be restored at the
    // end.
    const Bytes standard = Dev().deviceDescriptor;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Dev().gone = row.gone;
        // A gone printer keeps the standard descriptor, so only the gone flag can cause that row's
        // failure.
        Dev().deviceDescriptor = row.gone ? standard : row.deviceDescriptor;
        // Valid replies for GETSTATE and GETSTATUS mean those rows fail only because the printer
        // is gone.
        Dev().inReplies[DFU_GETSTATE] = {2};
        Dev().inReplies[DFU_GETSTATUS] = {0, 0, 0, 0, 2, 0};
        Bytes in = row.in;
        Bytes out(row.outLength + 1, 0);
        DWORD returned = 0xDEAD;
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(m_handle, row.code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                     out.data(), row.outLength, &returned, nullptr));
        EXPECT_EQ(GetLastError(), row.error);
        // A failed read reports 0 bytes, even when the device sent some, as in the 8-byte
        // descriptor row.
        EXPECT_EQ(returned, 0u);
    }
    // Restored so the rest of the test and TearDown see the printer as plugged in and standard.
    Dev().gone = false;
    Dev().deviceDescriptor = standard;
}

TEST_F(VtUsbControl, FailingRequestIsKeptAsTheLastUsbStatus)
{
    // Reads the handle's last USB status as a 4-byte ULONG; the call itself is expected to
    // succeed.
    auto lastStatusOf = [&](HANDLE handle) {
        ULONG s = 0;
        DWORD n;
        EXPECT_TRUE(DeviceIoControl(handle, IOCTL_DFU_GET_LAST_USB_STATUS, nullptr, 0, &s, 4, &n, nullptr));
        return s;
    };
    auto lastStatus = [&] { return lastStatusOf(m_handle); };
    // No request has failed yet on this handle, so the status starts at 0.
    EXPECT_EQ(lastStatus(), 0u);
    Dev().stalled.insert(DFU_CLRSTATUS);
    DWORD n;
    EXPECT_FALSE(DeviceIoControl(m_handle, IOCTL_DFU_CLRSTATUS, nullptr, 0, nullptr, 0, &n, nullptr));
    // A stalled request records USBD_STATUS_STALL_PID.
    EXPECT_EQ(lastStatus(), static_cast<ULONG>(USBD_STATUS_STALL_PID));
    Dev().stalled.clear();
    EXPECT_TRUE(DeviceIoControl(m_handle, IOCTL_DFU_CLRSTATUS, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(lastStatus(), static_cast<ULONG>(USBD_STATUS_STALL_PID)) << "only a failing request updates it";

    // Each handle answers for its own requests: another caller's failure, which may come while
    // this caller is between its request and its question, does not show here.
    HANDLE other = fake::OpenDfu(m_printer.path);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(lastStatusOf(other), 0u) << "a new handle starts clean";
    // The gone flag is set only around this one request, so the failure belongs to the second
    // handle alone.
    Dev().gone = true;
    EXPECT_FALSE(DeviceIoControl(other, IOCTL_DFU_CLRSTATUS, nullptr, 0, nullptr, 0, &n, nullptr));
    Dev().gone = false;
    EXPECT_EQ(lastStatusOf(other), static_cast<ULONG>(USBD_STATUS_DEVICE_GONE));
    // The first handle still holds its earlier stall, unchanged by the other handle's failure.
    EXPECT_EQ(lastStatus(), static_cast<ULONG>(USBD_STATUS_STALL_PID));
    CloseHandle(other);
}

}  // namespace
