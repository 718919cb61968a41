// qrnusb's isochronous engine: fixed transfers and the stream into two rings.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/thread.h"
#include "tests/drivers/qrnusb_fixture.h"

namespace spctest {
namespace {

constexpr unsigned kStreamInstance = 3;

ULONG PacketNumber(const UCHAR* packet) { return packet[0] | packet[1] << 8 | packet[2] << 16 | ULONG(packet[3]) << 24; }

TEST_F(QrnusbChain, IsoTransferChecksItsCountsAndFillsDataAndRecordsInPacketOrder)
{
    Plug();
    const SPC_ISO_TRANSFER_REQUEST bad[] = {
        {0, 16, 30, 8, 2},              // 30 is not a multiple of 8 x 2
        {0, 16, 32, 0, 2},              // no packets a block: the driver once divided by zero
        {0, 16, 32, 8, 0},              // no blocks
        {0, 16, 32, 0x10000, 0x10000},  // 2^32 packets in flight, which 32 bits wrap to zero
    };
    std::vector<UCHAR> out(32 * (16 + 12));
    CallResult res;
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.PacketCount << " packets, " << b.FramesPerBuffer << " x " << b.BufferCount);
        res = Call(Instance(kStreamInstance), IOCTL_SPC_ISO_READ, &b, sizeof b, out.data(), DWORD(out.size()));
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.error, ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(m_printer->IsoPacketsSent(), 0u);

    SPC_ISO_TRANSFER_REQUEST r{0, 16, 32, 8, 2};
    out.assign(32 * (16 + 12), 0);
    res = Call(Instance(kStreamInstance), IOCTL_SPC_ISO_READ, &r, sizeof r, out.data(), DWORD(out.size()) - 1);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, ERROR_GEN_FAILURE);  // the output cannot hold data and records

    res = Call(Instance(kStreamInstance), IOCTL_SPC_ISO_READ, &r, sizeof r, out.data(), DWORD(out.size()));
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(m_printer->IsoPacketsSent(), 32u);
    // Two blocks in flight take turns: each pass of a block is 8 packets the device sent in a row.
    std::set<ULONG> seen;
    for (unsigned pass = 0; pass < 4; ++pass) {
        const UCHAR* first = out.data() + pass * 8 * 16;
        for (unsigned k = 0; k < 8; ++k) {
            EXPECT_EQ(PacketNumber(first + k * 16), PacketNumber(first) + k);
            seen.insert(PacketNumber(first + k * 16));
        }
    }
    EXPECT_EQ(seen.size(), 32u);
    const auto* records = reinterpret_cast<const SPC_ISO_PACKET_RECORD*>(out.data() + 32 * 16);
    for (unsigned i = 0; i < 32; ++i) {
        EXPECT_EQ(records[i].offset, (i % 8) * 16) << i;
        EXPECT_EQ(records[i].length, 16u) << i;
        EXPECT_EQ(records[i].status, 0) << i;
    }
}

// A reader that falls behind loses whole blocks: what it gets back is blocks the device sent in one
// piece, with one record per packet.
TEST_F(QrnusbChain, IsoStreamDropsWholeBlocksWhenTheReaderFallsBehind)
{
    Plug();
    SPC_ISO_TRANSFER_REQUEST r{0, 8, 16, 4, 2};  // rings of 16 packets: four blocks
    std::vector<UCHAR> out(16 * (8 + 12));
    CallResult res = Call(Instance(kStreamInstance), IOCTL_SPC_READ_ISO_BUFFER, &r, sizeof r, out.data(), DWORD(out.size()));
    EXPECT_FALSE(res.ok);  // no stream yet
    EXPECT_EQ(res.error, ERROR_GEN_FAILURE);

    ASSERT_TRUE(Call(Instance(kStreamInstance), IOCTL_SPC_START_ISO_STREAM, &r, sizeof r, nullptr, 0).ok);
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return p.IsoPacketsSent() >= 64; }, 20000));

    res = Call(Instance(kStreamInstance), IOCTL_SPC_READ_ISO_BUFFER, &r, sizeof r, out.data(), DWORD(out.size()) - 12);
    EXPECT_EQ(res.error, ERROR_INVALID_PARAMETER);
    res = Call(Instance(kStreamInstance), IOCTL_SPC_READ_ISO_BUFFER, &r, sizeof r, out.data(), DWORD(out.size()));
    ASSERT_TRUE(res.ok);
    ASSERT_EQ(res.bytes, 16u * 8 + 16u * 12);
    for (unsigned block = 0; block < 4; ++block) {
        const UCHAR* first = out.data() + block * 4 * 8;
        for (unsigned k = 1; k < 4; ++k) EXPECT_EQ(PacketNumber(first + k * 8), PacketNumber(first) + k) << block;
    }
    const auto* records = reinterpret_cast<const SPC_ISO_PACKET_RECORD*>(out.data() + 16 * 8);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(records[i].offset, (i % 4) * 8) << i;

    // Stop: the stream ends at its next completion and its rings go away.
    EXPECT_TRUE(Call(Instance(kStreamInstance), IOCTL_SPC_STOP_ISO_STREAM, nullptr, 0, nullptr, 0).ok);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        res = Call(Instance(kStreamInstance), IOCTL_SPC_READ_ISO_BUFFER, &r, sizeof r, out.data(), DWORD(out.size()));
        ended = !res.ok && res.error == ERROR_GEN_FAILURE;
        if (!ended) Sleep(10);
    }
    EXPECT_TRUE(ended);
}

// Eight blocks in flight complete on eight threads at once, and two readers read at once: every
// block comes out whole and once (the device numbers its packets), each packet with its record.
// Appends that were not taken in turn wrote two blocks over one place and counted both.
TEST_F(QrnusbChain, ConcurrentCompletionsAndReadersKeepEveryBlockWholeAndOnce)
{
    Plug();
    constexpr ULONG kPacket = 64, kFrames = 16, kBlocks = 8, kRingPackets = 1024;
    SPC_ISO_TRANSFER_REQUEST r{0, kPacket, kRingPackets, kFrames, kBlocks};
    ASSERT_TRUE(Call(Instance(kStreamInstance), IOCTL_SPC_START_ISO_STREAM, &r, sizeof r, nullptr, 0).ok);
    std::mutex lock;
    std::set<ULONG> seen;
    std::vector<std::string> faults;
    auto reader = [&] {
        std::vector<UCHAR> out(kRingPackets * (kPacket + sizeof(SPC_ISO_PACKET_RECORD)));
        HANDLE h = OpenInstance(kStreamInstance);
        for (int pass = 0; pass < 200 && h != INVALID_HANDLE_VALUE; ++pass) {
            Sleep(2);  // the blocks fill the rings meanwhile
            DWORD bytes = 0;
            if (!DeviceIoControl(h, IOCTL_SPC_READ_ISO_BUFFER, &r, sizeof r, out.data(), DWORD(out.size()), &bytes, nullptr))
                break;
            const ULONG packets = bytes / (kPacket + sizeof(SPC_ISO_PACKET_RECORD));
            std::lock_guard guard(lock);
            if (packets * (kPacket + sizeof(SPC_ISO_PACKET_RECORD)) != bytes || packets % kFrames)
                faults.push_back("a read of " + std::to_string(bytes) + " bytes is not whole blocks with their records");
            const auto* records = reinterpret_cast<const SPC_ISO_PACKET_RECORD*>(out.data() + packets * kPacket);
            for (ULONG i = 0; i < packets; ++i) {
                const ULONG number = PacketNumber(out.data() + i * kPacket);
                if (i % kFrames && number != PacketNumber(out.data() + (i - i % kFrames) * kPacket) + i % kFrames)
                    faults.push_back("packet " + std::to_string(number) + " breaks its block");
                if (!seen.insert(number).second) faults.push_back("packet " + std::to_string(number) + " came twice");
                if (records[i].offset != (i % kFrames) * kPacket || records[i].length != kPacket)
                    faults.push_back("record " + std::to_string(i) + " does not describe its packet");
            }
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return DWORD{0};
    };
    HANDLE a = platform::StartThread(reader), b = platform::StartThread(reader);
    ASSERT_EQ(WaitForSingleObject(a, 120000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(b, 120000), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_TRUE(Call(Instance(kStreamInstance), IOCTL_SPC_STOP_ISO_STREAM, nullptr, 0, nullptr, 0).ok);
    EXPECT_GT(seen.size(), kFrames * kBlocks) << "the readers got too little to judge";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
}

// Removal ends a stream that is still running and waits for it.
TEST_F(QrnusbChain, UnplugEndsARunningStream)
{
    Plug();
    SPC_ISO_TRANSFER_REQUEST r{0, 8, 64, 4, 3};
    ASSERT_TRUE(Call(Instance(kStreamInstance), IOCTL_SPC_START_ISO_STREAM, &r, sizeof r, nullptr, 0).ok);
    ASSERT_TRUE(m_printer->WaitFor([](const sim::SimSpcPrinter& p) { return p.IsoPacketsSent() >= 24; }, 20000));
    sim::UnplugSpcPrinter(m_printer);
    platform::usb::WaitForUsbBus();
    CallResult res = Call(Instance(kStreamInstance), IOCTL_SPC_READ_ISO_BUFFER, &r, sizeof r, nullptr, 0);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(OpenInstance(kStreamInstance), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace spctest
