// The whole chain: Halvex -> I/O manager -> vt-usb -> USB bus -> simulated DFU printer.
#include <gtest/gtest.h>

#include <vector>

#include "dfuif/halvex.h"
#include "platform/usb/usb_bus.h"
#include "platform/win/devio/devio.h"
#include "sim/dfu/sim_attach.h"
#include "tests/support/sim_bus_fixture.h"

namespace {

using simtest::DfuPaths;

// Halvex over the shared simulated bus.
class SimChain : public simtest::SimBusFixture {
protected:
    // This one CHalvex carries every call made by a test in the fixture.
    CHalvex m_halvex;
};

// Downloads two blocks through the whole chain, checks that they reach the simulated flash, and
// then reads the first block back with an upload.
TEST_F(SimChain, DownloadBlocksReachTheFlashAndUploadReadsThemBack)
{
    sim::SimDfuConfig config;
    ASSERT_TRUE(sim::MakeModelConfig("pelling", config));
    auto printer = sim::PlugPrinter(config);
    platform::usb::WaitForUsbBus();
    auto paths = DfuPaths();
    ASSERT_EQ(paths.size(), 1u);
    HANDLE h;
    ASSERT_EQ(m_halvex.DFU_Open(paths[0].c_str(), h), 1u);

    _DFU_DESCRIPTORS d{};
    ASSERT_EQ(m_halvex.DFU_GetDFUDescriptors(h, &d), 1u);
    EXPECT_EQ(d.InterfaceDescriptor.bInterfaceClass, 0xFE);
    EXPECT_EQ(d.DfuFunctionalDescriptor.bDescriptorType, 0x21);
    const USHORT blockSize = d.DfuFunctionalDescriptor.wTransferSize;
    // The block size comes from the functional descriptor and must equal the model's configured
    // transfer size.
    ASSERT_EQ(blockSize, config.transferSize);

    // Two numbered blocks, each followed by GETSTATUS until the device is idle again, then the end.
    std::vector<UCHAR> image(2 * blockSize);
    // Each byte is i * 7 + 3, kept to its low eight bits, so a block written at the wrong offset
    // would not match.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<UCHAR>(i * 7 + 3);
    // Each transfer is a four-byte header followed by one block. The header holds the block number
    // little-endian in bytes 0 and 1 and the length in bytes 2 and 3. With a block size of 64,
    // block 1 begins 01 00 40 00, followed by image bytes 64 to 127.
    std::vector<UCHAR> transfer(4 + blockSize);
    for (USHORT block = 0; block < 2; ++block) {
        transfer[0] = LOBYTE(block);
        transfer[1] = HIBYTE(block);
        transfer[2] = LOBYTE(blockSize);
        transfer[3] = HIBYTE(blockSize);
        std::copy(image.begin() + block * blockSize, image.begin() + (block + 1) * blockSize, transfer.begin() + 4);
        ASSERT_EQ(m_halvex.DFU_Dnload(h, transfer.data(), static_cast<DWORD>(transfer.size())), 1u);
        DFUSTATUS s{};
        // Polling stops once the state leaves download-busy and download-sync, or after 100 polls.
        // Each block must end idle with status 0.
        for (int polls = 0; polls < 100; ++polls) {
            ASSERT_EQ(m_halvex.DFU_Getstatus(h, &s), 1u);
            if (s.bState != static_cast<UCHAR>(DFU_STATE_dfuDNBUSY) && s.bState != static_cast<UCHAR>(DFU_STATE_dfuDNLOAD_SYNC)) break;
        }
        EXPECT_EQ(s.bStatus, 0);
        EXPECT_EQ(s.bState, static_cast<UCHAR>(DFU_STATE_dfuDNLOAD_IDLE));
    }
    EXPECT_EQ(printer->State(), DFU_STATE_dfuDNLOAD_IDLE);
    // Leave the download without manifesting, then read the flash back.
    ASSERT_EQ(m_halvex.DFU_Abort(h), 1u);
    UCHAR state = 0xFF;
    ASSERT_EQ(m_halvex.DFU_Getstate(h, &state), 1u);
    EXPECT_EQ(state, static_cast<UCHAR>(DFU_STATE_dfuIDLE));

    auto flash = printer->Flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "the downloaded blocks are in the flash";

    // Only the length is set in the upload header, and the block number stays 0. The reply keeps
    // the length and must carry the first block.
    std::vector<UCHAR> up(4 + blockSize);
    up[2] = LOBYTE(blockSize);
    up[3] = HIBYTE(blockSize);
    ASSERT_EQ(m_halvex.DFU_Upload(h, up.data(), static_cast<DWORD>(up.size())), 1u);
    EXPECT_EQ(up[2] | up[3] << 8, blockSize);
    EXPECT_TRUE(std::equal(up.begin() + 4, up.end(), image.begin()));
    m_halvex.DFU_Abort(h);
    m_halvex.DFU_Close(h);
}

// Cycling the port re-enumerates the printer, which raises its enumeration count. The old handle's
// requests then fail, and the printer must be found again by interface enumeration before it
// answers.
TEST_F(SimChain, CyclePortMakesThePrinterComeBackUnderANewDevice)
{
    sim::SimDfuConfig config;
    ASSERT_TRUE(sim::MakeModelConfig("pelling", config));
    auto printer = sim::PlugPrinter(config);
    platform::usb::WaitForUsbBus();
    auto before = DfuPaths();
    ASSERT_EQ(before.size(), 1u);
    HANDLE h;
    ASSERT_EQ(m_halvex.DFU_Open(before[0].c_str(), h), 1u);
    unsigned enumerations = printer->Enumerations();
    EXPECT_EQ(m_halvex.DFU_USBCyclePort(h), 1u);
    platform::usb::WaitForUsbBus();
    EXPECT_GT(printer->Enumerations(), enumerations);
    UCHAR state;
    EXPECT_EQ(m_halvex.DFU_Getstate(h, &state), 0u) << "the old handle's device was removed";
    m_halvex.DFU_Close(h);
    auto after = DfuPaths();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(m_halvex.DFU_Open(after[0].c_str(), h), 1u) << "found again by enumeration";
    EXPECT_EQ(m_halvex.DFU_Getstate(h, &state), 1u);
    m_halvex.DFU_Close(h);
}

}  // namespace
