// Control calls through the whole chain to simulated printers: what reaches the wire, what comes
// back, and the device list as printers come, go and re-enumerate.
#include <cstring>

#include "tests/support/dfu_chain_fixture.h"
#include "platform/win/message.h"
#include "platform/win/thread.h"

using namespace simtest;

namespace {

// Keeps only class requests: bits 5–6 of bmRequestType hold the USB request type, and 0x20 means
// class, so standard requests such as descriptor reads are dropped.
std::vector<sim::WireRecord> ClassRequests(const sim::SimDfuPrinter& p)
{
    std::vector<sim::WireRecord> out;
    for (const auto& r : p.Transcript())
        if ((r.setup.bmRequestType & 0x60) == 0x20)
            out.push_back(r);
    return out;
}

TEST_F(DfuChain, DownloadManifestAndPortCycleBringThePrinterBackInRunTime)
{
    auto c = Config();
    // A 256-byte transfer size splits the 600-byte image into blocks of 256, 256 and 88 bytes.
    c.transferSize = 256;
    auto printer = Plug(c);
    ASSERT_EQ(DfuPaths().size(), 1u);
    const std::string path = DfuPaths()[0];
    // Recording starts after enumeration, and clearing the transcript drops anything already
    // captured, so the transcript holds only this download.
    printer->RecordTranscript(true);
    printer->ClearTranscript();

    std::vector<BYTE> image(600);
    // The byte values come from i * 3 truncated to eight bits; for example, i = 100 gives 300,
    // which is stored as 44.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<BYTE>(i * 3);
    // The buffer is a 4-byte header (block number, then length, each little-endian) followed by
    // the data.
    std::vector<BYTE> buffer(4 + 256 + 1);  // the host passes block size + 5 with every DNLOAD
    USHORT block = 0;
    for (size_t off = 0;; off += 256, ++block) {
        // For off = 768 the inner min clamps to 600, so n is 0 and the unsigned subtraction cannot
        // underflow; this yields the closing empty block.
        const size_t n = std::min<size_t>(256, image.size() - std::min(off, image.size()));
        std::fill(buffer.begin(), buffer.end(), 0);
        buffer[0] = LOBYTE(block);
        buffer[1] = HIBYTE(block);
        buffer[2] = LOBYTE(static_cast<WORD>(n));
        buffer[3] = HIBYTE(static_cast<WORD>(n));
        if (n)
            std::memcpy(&buffer[4], &image[off], n);
        // The whole buffer is passed on every call; only the length in the header says how many
        // data bytes count.
        ASSERT_TRUE(Call(path, IOCTL_DFU_DNLOAD, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0)) << block;
        // The loop stops after the empty block, so no GETSTATUS follows that block inside the
        // loop.
        if (n == 0)
            break;
        DFUSTATUS s{};
        DWORD bytes = 0;
        ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof(s), &bytes));
        EXPECT_EQ(bytes, 6u);
        EXPECT_EQ(s.bState, 5);  // dfuDNLOAD-IDLE
    }
    const auto wire = ClassRequests(*printer);
    // Three DNLOAD/GETSTATUS pairs plus the final DNLOAD make 7 requests, so index 4 is the third
    // DNLOAD and index 6 is the empty one.
    ASSERT_EQ(wire.size(), 3u * 2 + 1);
    // 256 + 256 + 88 bytes, then the zero-length block 3 with no data stage.
    EXPECT_EQ(wire[4].setup.wLength, 88);
    // 0x21 is a host-to-device class request addressed to an interface.
    EXPECT_EQ(wire[6].setup.bmRequestType, 0x21);
    EXPECT_EQ(wire[6].setup.wValue, 3);
    EXPECT_EQ(wire[6].setup.wLength, 0);
    EXPECT_TRUE(wire[6].data.empty());

    BYTE state = 0;
    ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1));
    EXPECT_EQ(state, 6);  // dfuMANIFEST-SYNC
    DFUSTATUS s{};
    ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof(s)));
    // The first GETSTATUS moves the state to 7 (dfuMANIFEST); a second GETSTATUS is needed to
    // finish manifestation.
    EXPECT_EQ(s.bState, 7);
    ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof(s)));
    EXPECT_EQ(s.bState, 2);  // tolerant: back to dfuIDLE
    EXPECT_EQ(printer->Flash(), image);

    // A port cycle makes the printer re-enumerate, and WaitForUsbBus lets the plug-and-play work
    // settle before the list is read.
    ASSERT_TRUE(Call(path, IOCTL_DFU_CYCLE_PORT, nullptr, 0, nullptr, 0));
    platform::usb::WaitForUsbBus();
    ASSERT_EQ(DfuPaths().size(), 1u);
    USB_DEVICE_DESCRIPTOR dd{};
    ASSERT_TRUE(Call(DfuPaths()[0], IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, &dd, sizeof(dd)));
    EXPECT_EQ(dd.idProduct, 0x0308);  // the Pelling's run-time face
    // The interface path from before the cycle no longer opens, because the device came back under
    // a new path.
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);  // the old device object is gone
}

TEST_F(DfuChain, UploadShortBlockEndOfImageAndStall)
{
    auto c = Config();
    c.transferSize = 64;
    auto printer = Plug(c);
    // 100 bytes with a 64-byte transfer size give one full block, then 36 bytes.
    std::vector<BYTE> flash(100, 0x5A);
    printer->SetFlash(flash);
    const std::string path = DfuPaths().at(0);

    struct Row {
        USHORT block;
        bool stall;
        BOOL ok;
        USHORT wLength;
    } rows[] = {{0, false, TRUE, 64}, {1, false, TRUE, 36}, {0, false, TRUE, 64}, {1, true, FALSE, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.block);
        if (r.stall)
            printer->StallNext(DFU_UPLOAD);
        // Each row starts from a buffer filled with 0xEE, so the length read back must come from
        // the call and not from the previous row.
        std::vector<BYTE> buffer(4 + 64, 0xEE);
        buffer[0] = LOBYTE(r.block);
        buffer[1] = 0;
        buffer[2] = 64;
        buffer[3] = 0;
        EXPECT_EQ(Call(path, IOCTL_DFU_UPLOAD, buffer.data(), 68, buffer.data(), 68), r.ok);
        // The driver writes the number of bytes actually received back into header bytes 2–3.
        EXPECT_EQ(buffer[2] | buffer[3] << 8, r.wLength);
    }
    // A stalled request leaves the printer in dfuERROR until CLRSTATUS.
    BYTE state = 0;
    ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1));
    EXPECT_EQ(state, 10);
    EXPECT_TRUE(Call(path, IOCTL_DFU_CLRSTATUS, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1));
    EXPECT_EQ(state, 2);

    // Whole blocks end with an empty one.
    printer->SetFlash(std::vector<BYTE>(64, 1));
    std::vector<BYTE> buffer(68, 0);
    buffer[2] = 64;
    ASSERT_TRUE(Call(path, IOCTL_DFU_UPLOAD, buffer.data(), 68, buffer.data(), 68));
    // The previous call overwrote the length field, so it must be set to 64 again before asking
    // for block 1.
    buffer[0] = 1;
    buffer[2] = 64;
    ASSERT_TRUE(Call(path, IOCTL_DFU_UPLOAD, buffer.data(), 68, buffer.data(), 68));
    // With exactly 64 bytes in flash, block 1 comes back empty, which marks the end of the image.
    EXPECT_EQ(buffer[2], 0);
}

TEST_F(DfuChain, DescriptorsAsCapturedAndALongConfigurationReadTwice)
{
    auto c = Config("tarrow");
    c.functionalDescriptor = false;
    // The configuration and interface descriptors take 18 bytes, so 282 extra bytes bring
    // wTotalLength to 300.
    c.extraConfigBytes = 300 - 18;  // wTotalLength 300 without the functional descriptor
    auto printer = Plug(c);
    const std::string path = DfuPaths().at(0);

    BYTE d[20];
    std::memset(d, 0xEE, sizeof(d));
    ASSERT_TRUE(Call(path, IOCTL_DFU_GET_DFU_DESCRIPTORS, nullptr, 0, d, 20));
    // The output starts with the 9-byte interface descriptor: offset 5 is the class (0xFE) and
    // offset 7 the protocol (2, DFU mode).
    EXPECT_EQ(d[5], 0xFE);
    EXPECT_EQ(d[7], 2);
    // With no functional descriptor, the 11 bytes after the interface descriptor come back as zero
    // instead of the 0xEE fill.
    for (int i = 9; i < 20; ++i)
        EXPECT_EQ(d[i], 0) << i;

    printer->RecordTranscript(true);
    printer->ClearTranscript();
    BYTE iface[10] = {};
    DWORD bytes = 0;
    ASSERT_TRUE(Call(path, IOCTL_DFU_GET_INTERFACE_DESCRIPTOR, nullptr, 0, iface, sizeof(iface), &bytes));
    EXPECT_EQ(bytes, 9u);
    EXPECT_EQ(iface[1], USB_INTERFACE_DESCRIPTOR_TYPE);
    std::vector<USHORT> lengths;
    for (const auto& r : printer->Transcript())
        if (r.setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && (r.setup.wValue >> 8) == 2)
            lengths.push_back(r.setup.wLength);
    // The configuration descriptor is read twice: first 255 bytes to learn wTotalLength, then the
    // full 300.
    EXPECT_EQ(lengths, (std::vector<USHORT>{255, 300}));

    // The interface string through the string descriptor code.
    BYTE request[4] = {4, 0, 0x09, 0x04};
    BYTE text[255] = {};
    ASSERT_TRUE(Call(path, IOCTL_DFU_GET_STRING_DESCRIPTOR, request, 4, text, sizeof(text), &bytes));
    // A string descriptor is a 2-byte header plus two bytes per UTF-16 character, so "Tarrow DFU
    // v08" gives 2 + 28 = 30 bytes.
    EXPECT_EQ(bytes, 2u + 2 * std::strlen("Tarrow DFU v08"));
}

TEST_F(DfuChain, DeviceCountFollowsPlugAndUnplugAndRemovalIsBroadcast)
{
    auto first = Plug(Config());
    auto second = Plug(Config("venmoor"));
    ASSERT_EQ(DfuPaths().size(), 2u);
    BYTE count = 0;
    for (const auto& path : DfuPaths()) {
        ASSERT_TRUE(Call(path, IOCTL_DFU_GET_DEVICE_COUNT, nullptr, 0, &count, 1));
        EXPECT_EQ(count, 2);
    }

    std::vector<std::pair<WPARAM, std::string>> seen;
    // The window records the interface name from each WM_DEVICECHANGE it receives.
    HWND w = platform::CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_DEVICECHANGE)
            seen.emplace_back(wp, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lp)->dbcc_name);
        return TRUE;
    });
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_CLASS_VTUSB_DFU;
    HDEVNOTIFY n = RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);

    const auto before = DfuPaths();
    const DWORD me = GetCurrentThreadId();
    // The unplug runs on another thread because this thread must pump messages for the window;
    // posting WM_QUIT after the bus settles ends the loop below.
    HANDLE unplugger = platform::StartThread([&] {
        sim::UnplugPrinter(first);  // surprise removal
        platform::usb::WaitForUsbBus();
        PostThreadMessage(me, WM_QUIT, 0, 0);
        return DWORD{0};
    });
    MSG msg;
    // GetMessage returns 0 on WM_QUIT and -1 on error, so either one ends the loop.
    while (GetMessage(&msg, nullptr, 0, 0) > 0)
        DispatchMessage(&msg);
    WaitForSingleObject(unplugger, INFINITE);
    CloseHandle(unplugger);

    const auto after = DfuPaths();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, DBT_DEVICEREMOVECOMPLETE);
    // The single broadcast names one of the two earlier paths, and that path is not the one still
    // present.
    EXPECT_NE(seen[0].second, after[0]);
    EXPECT_TRUE(seen[0].second == before[0] || seen[0].second == before[1]);
    ASSERT_TRUE(Call(after[0], IOCTL_DFU_GET_DEVICE_COUNT, nullptr, 0, &count, 1));
    EXPECT_EQ(count, 1);
    UnregisterDeviceNotification(n);
    DestroyWindow(w);
}

TEST_F(DfuChain, APrinterVanishingMidDownloadFailsTheCallAndLeavesTheList)
{
    auto printer = Plug(Config());
    const std::string path = DfuPaths().at(0);
    // The printer answers block 0 and disappears when block 1 arrives.
    printer->VanishAtBlock(1);
    std::vector<BYTE> buffer(4 + 16, 0);
    buffer[2] = 16;
    EXPECT_TRUE(Call(path, IOCTL_DFU_DNLOAD, buffer.data(), 20, nullptr, 0));
    DFUSTATUS s{};
    EXPECT_TRUE(Call(path, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof(s)));
    buffer[0] = 1;
    EXPECT_FALSE(Call(path, IOCTL_DFU_DNLOAD, buffer.data(), 20, nullptr, 0));
    // The call fails at once, but the device drops out of the list only after the bus processes
    // the removal.
    platform::usb::WaitForUsbBus();
    EXPECT_TRUE(DfuPaths().empty());
}

}  // namespace
