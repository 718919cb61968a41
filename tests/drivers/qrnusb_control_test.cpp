// qrnusb's control, pipe, vendor and download codes through the whole chain.
#include <cstring>

#include "contracts/spc_protocol.h"
#include "platform/win/thread.h"
#include "tests/drivers/qrnusb_fixture.h"

namespace spctest {
namespace {

SPC_CONTROL_REQUEST Control(UCHAR direction, UCHAR type, UCHAR recipient, UCHAR request = 0, USHORT value = 0, USHORT index = 0)
{
    // Fills the request in the contract struct's field order: direction, type, recipient, then the
    // request, value and index. The fourth and sixth fields stay zero, so each case differs from
    // the others only in the arguments given here.
    return SPC_CONTROL_REQUEST{direction, type, recipient, 0, request, 0, value, index};
}

TEST_F(QrnusbChain, ControlRequestTakesOnlyClassAndVendorWithTheirRecipients)
{
    Plug();
    struct Case {
        UCHAR type, recipient, direction;
        bool reachesWire;
        UCHAR bmRequestType;
    };
    // Each case is type, recipient, direction, then the expected bmRequestType under the USB
    // layout: direction in bit 7, type in bits 5–6, recipient in bits 0–4. For example, type 2,
    // recipient 1, direction 1 gives 0x80 | 0x40 | 0x01 = 0xC1. Types 0 and 3, and recipient 4,
    // must be refused before anything is sent.
    const Case cases[] = {
        {2, 1, 0, true, 0x41}, {2, 1, 1, true, 0xC1}, {2, 0, 0, true, 0x40}, {2, 2, 1, true, 0xC2},
        {2, 3, 0, true, 0x43}, {1, 0, 0, true, 0x20}, {1, 1, 1, true, 0xA1}, {1, 3, 0, true, 0x23},
        {0, 1, 0, false, 0},   {3, 1, 0, false, 0},   {2, 4, 0, false, 0},
    };
    for (const auto& c : cases) {
        // Cleared on every pass so the wire holds only this case's transfer; the size check below
        // depends on that.
        m_printer->ClearWire();
        // The request number, value and index are the same for every case, so only bmRequestType
        // varies on the wire.
        SPC_CONTROL_REQUEST r = Control(c.direction, c.type, c.recipient, 7, 0x1234, 1);
        UCHAR data[8] = {};
        CallResult res = Call(Instance(0), IOCTL_SPC_CONTROL_REQUEST, &r, sizeof r, data, sizeof data);
        auto wire = m_printer->Wire();
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " recipient " << int(c.recipient));
        if (!c.reachesWire) {
            EXPECT_FALSE(res.ok);
            EXPECT_EQ(res.error, ERROR_INVALID_PARAMETER);
            EXPECT_TRUE(wire.empty());
            continue;
        }
        ASSERT_EQ(wire.size(), 1u);
        EXPECT_EQ(wire[0].setup.bmRequestType, c.bmRequestType);
        EXPECT_EQ(wire[0].setup.bRequest, 7);
        EXPECT_EQ(wire[0].setup.wValue, 0x1234);
        EXPECT_EQ(wire[0].setup.wIndex, 1);
        // wLength follows the caller's output length (8 here), not anything in the request struct.
        EXPECT_EQ(wire[0].setup.wLength, sizeof data);
        // The SPC face stalls class requests: the call carries the transfer's failure.
        EXPECT_EQ(res.ok, c.type == 2);
    }

    // Only exactly 10 bytes of input are a request.
    m_printer->ClearWire();
    UCHAR raw[11] = {0, 2, 1};
    // Lengths 9 and 11 fall on either side of the required 10 with the same leading bytes, so the
    // refusal can only come from the length.
    for (DWORD length : {9u, 11u}) {
        CallResult res = Call(Instance(0), IOCTL_SPC_CONTROL_REQUEST, raw, length, nullptr, 0);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.error, ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(m_printer->Wire().empty());

    // No output: a setup packet with wLength 0 and no bytes back.
    SPC_CONTROL_REQUEST r = Control(0, 2, 1, 1);
    CallResult res = Call(Instance(0), IOCTL_SPC_CONTROL_REQUEST, &r, sizeof r, nullptr, 0);
    EXPECT_TRUE(res.ok);
    EXPECT_EQ(res.bytes, 0u);
    // A single entry shows the zero-length request still went out; it was not swallowed for having
    // no data stage.
    ASSERT_EQ(m_printer->Wire().size(), 1u);
    EXPECT_EQ(m_printer->Wire()[0].setup.wLength, 0);
}

// The report pipe: a read stays pending until the printer sends a report; an abort ends it.
TEST_F(QrnusbChain, PipeReadWaitsForAReportAndFailsAfterAnAbort)
{
    Plug();
    struct Read {
        CallResult result;
        UCHAR data[128] = {};
    };
    // The thread captures the Read by reference, so each Read must outlive its thread. Both are
    // joined before the test ends.
    auto startRead = [&](Read& read) {
        return platform::StartThread([&read, h = Instance(0)] {
            ULONG pipe = 0;
            read.result = Call(h, IOCTL_SPC_PIPE_READ, &pipe, sizeof pipe, read.data, sizeof read.data);
            return DWORD{0};
        });
    };

    Read first;
    HANDLE reader = startRead(first);
    // Waiting until the printer sees one pending read makes the report below answer that read
    // rather than arrive before it. The zero-timeout wait then proves the thread is still blocked.
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return p.PendingReads() == 1; }, 10000));
    EXPECT_EQ(WaitForSingleObject(reader, 0), WAIT_TIMEOUT);
    const std::vector<UCHAR> report = {0, 4, 0, 0, 3, 0, 2, 0xFD, 1};
    m_printer->QueueReport(report);
    ASSERT_EQ(WaitForSingleObject(reader, 10000), WAIT_OBJECT_0);
    CloseHandle(reader);
    EXPECT_TRUE(first.result.ok);
    // The count is the report's 9 bytes, not the 128-byte buffer: the read ends as soon as one
    // report arrives.
    ASSERT_EQ(first.result.bytes, report.size());
    EXPECT_EQ(std::vector<UCHAR>(first.data, first.data + report.size()), report);

    Read second;
    reader = startRead(second);
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return p.PendingReads() == 1; }, 10000));
    ULONG pipe = 0;
    // The abort is sent on a second handle to the same instance, so it ends a read posted through
    // a different handle.
    HANDLE other = OpenInstance(0);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Call(other, IOCTL_SPC_ABORT_PIPE, &pipe, sizeof pipe, nullptr, 0).ok);
    CloseHandle(other);
    ASSERT_EQ(WaitForSingleObject(reader, 10000), WAIT_OBJECT_0);
    CloseHandle(reader);
    EXPECT_FALSE(second.result.ok);
    // An aborted read reports ERROR_OPERATION_ABORTED, not a generic failure, so callers can tell
    // it apart from a transfer error.
    EXPECT_EQ(second.result.error, ERROR_OPERATION_ABORTED);
}

TEST_F(QrnusbChain, PipeCodesCheckIndexTypeAndDirection)
{
    Plug();
    UCHAR data[64] = {};
    struct Case {
        unsigned instance;
        ULONG pipe;
        DWORD code;
        DWORD error;  // 0: the transfer goes out
    };
    const Case cases[] = {
        {0, 1, IOCTL_SPC_PIPE_READ, ERROR_INVALID_PARAMETER},   // index equal to the pipe count
        {0, 7, IOCTL_SPC_ABORT_PIPE, ERROR_INVALID_PARAMETER},
        {3, 0, IOCTL_SPC_PIPE_READ, ERROR_INVALID_PARAMETER},   // an isochronous pipe
        {1, 0, IOCTL_SPC_PIPE_READ, 0},                         // the code does not set the direction: an OUT pipe writes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "instance " << c.instance << " pipe " << c.pipe);
        CallResult res = Call(Instance(c.instance), c.code, &c.pipe, sizeof c.pipe, data, sizeof data);
        EXPECT_EQ(res.ok, c.error == 0);
        EXPECT_EQ(res.error, c.error);
        if (c.error == 0) {
            // On success the whole 64-byte buffer counts as transferred.
            EXPECT_EQ(res.bytes, sizeof data);
        }
    }
}

TEST_F(QrnusbChain, BlockDownloadSendsWhole512BytePiecesOnly)
{
    Plug();
    struct Case {
        DWORD length;
        std::vector<USHORT> offsets;
    };
    // Only whole 512-byte pieces are sent. 1000 bytes gives one piece at offset 0 and the last 488
    // bytes are not sent; 1536 gives three; 511 gives none, yet the call still succeeds.
    const Case cases[] = {{1000, {0}}, {1536, {0, 512, 1024}}, {511, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        m_printer->ClearWire();
        std::vector<UCHAR> image(c.length);
        // The pattern (i * 13 + 5) mod 256 does not repeat every 512 bytes, so comparing a piece's
        // data against the image shows which offset it was cut from.
        for (DWORD i = 0; i < c.length; ++i) image[i] = static_cast<UCHAR>(i * 13 + 5);
        EXPECT_TRUE(Call(Instance(2), IOCTL_SPC_BLOCK_DOWNLOAD, image.data(), c.length, nullptr, 0).ok);
        auto wire = m_printer->Wire();
        ASSERT_EQ(wire.size(), c.offsets.size());
        for (std::size_t k = 0; k < wire.size(); ++k) {
            EXPECT_EQ(wire[k].setup.bmRequestType, 0x40);
            EXPECT_EQ(wire[k].setup.bRequest, SPC_BLOCK_DOWNLOAD_REQUEST);
            // wValue carries the piece's byte offset in the image, not a piece index.
            EXPECT_EQ(wire[k].setup.wValue, c.offsets[k]);
            EXPECT_EQ(wire[k].setup.wIndex, 0);
            EXPECT_EQ(wire[k].data, std::vector<UCHAR>(image.begin() + c.offsets[k], image.begin() + c.offsets[k] + 512));
        }
    }
}

TEST_F(QrnusbChain, VendorRequestMakesItsOwnOutDataAndKeepsInDataInsideTheBuffer)
{
    Plug();
    // With the fifth field at 4, the wire carries 0, 1, 2, 3 whatever the last field holds. With
    // it at 1, as in the next request, the single byte sent is the last field, 0x5C.
    SPC_VENDOR_REQUEST out4{9, 0, 0x11, 0x22, 4, 0, 0xEE};
    EXPECT_TRUE(Call(Instance(0), IOCTL_SPC_VENDOR_REQUEST, &out4, sizeof out4, nullptr, 0).ok);
    SPC_VENDOR_REQUEST out1{9, 0, 0, 0, 1, 0, 0x5C};
    EXPECT_TRUE(Call(Instance(0), IOCTL_SPC_VENDOR_REQUEST, &out1, sizeof out1, nullptr, 0).ok);
    auto wire = m_printer->Wire();
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(wire[0].setup.wValue, 0x11);
    EXPECT_EQ(wire[0].setup.wIndex, 0x22);
    EXPECT_EQ(wire[0].data, (std::vector<UCHAR>{0, 1, 2, 3}));
    EXPECT_EQ(wire[1].data, (std::vector<UCHAR>{0x5C}));

    // The printer answers 32 bytes; the caller has room for 16 and gets 16.
    SPC_VENDOR_REQUEST in{1, 0, 0, 0, 32, 1, 0};
    UCHAR reply[16];
    CallResult res = Call(Instance(0), IOCTL_SPC_VENDOR_REQUEST, &in, sizeof in, reply, sizeof reply);
    EXPECT_TRUE(res.ok);
    // The device sends 32 bytes but only the 16 that fit are returned. wLength on the wire still
    // asks for the full 32.
    EXPECT_EQ(res.bytes, sizeof reply);
    EXPECT_EQ(m_printer->Wire().back().setup.bmRequestType, 0xC0);
    EXPECT_EQ(m_printer->Wire().back().setup.wLength, 32);
}

TEST_F(QrnusbChain, ShortOutputsFailWithoutWriting)
{
    Plug();
    UCHAR out[64];
    std::memset(out, 0xAB, sizeof out);
    // A 4-byte output cannot hold the 6-byte version. The call fails with ERROR_GEN_FAILURE and
    // the first byte keeps its 0xAB fill, showing nothing was written.
    CallResult res = Call(Instance(0), IOCTL_SPC_GET_DRIVER_VERSION, nullptr, 0, out, 4);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, ERROR_GEN_FAILURE);
    EXPECT_EQ(out[0], 0xAB);
    // 20 bytes is also refused; the full answer below needs 48.
    res = Call(Instance(0), IOCTL_SPC_GET_PIPE_INFO, nullptr, 0, out, 20);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(out[0], 0xAB);

    SPC_DRIVER_VERSION v{};
    res = Call(Instance(0), IOCTL_SPC_GET_DRIVER_VERSION, nullptr, 0, &v, sizeof v);
    ASSERT_TRUE(res.ok);
    // Exactly 6 bytes come back, which is the size the short 4-byte output could not hold.
    EXPECT_EQ(res.bytes, 6u);
    EXPECT_EQ(v.MajorVersion, 1);
    EXPECT_EQ(v.MinorVersion, 3);
    EXPECT_EQ(v.BuildVersion, 0);

    res = Call(Instance(0), IOCTL_SPC_GET_PIPE_INFO, nullptr, 0, out, sizeof out);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.bytes, 48u);  // one pipe: the interrupt IN pipe of the main interface
    EXPECT_EQ(out[24 + 2], 0x81);
}

}  // namespace
}  // namespace spctest
