// Request-block builders and the configuration-descriptor walkers the drivers rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/usb/urb.h"

namespace {

// A two-interface configuration: interface 0 (DFU, no endpoints, functional descriptor) and
// interface 1 alternate 0 and 1 (vendor, two endpoints each).
std::vector<UCHAR> Composite()
{
    // Offsets in the 73-byte table: configuration header at 0, interface 0 at 9, its functional
    // descriptor at 18, interface 1 alternate 0 at 27 with endpoints at 36 and 43, and interface 1
    // alternate 1 at 50 with endpoints at 59 and 66. The tests below check against these numbers.
    std::vector<UCHAR> d = {9, 2, 0, 0, 2, 1, 0, 0x80, 50,
                            9, 4, 0, 0, 0, 0xFE, 1, 2, 4,
                            9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x10, 0x10, 0x01,
                            9, 4, 1, 0, 2, 0xFF, 0, 0, 0,
                            7, 5, 0x81, 3, 64, 0, 1,
                            7, 5, 0x02, 2, 64, 0, 0,
                            9, 4, 1, 1, 2, 0xFF, 0, 0, 0,
                            7, 5, 0x83, 1, 0, 2, 1,
                            7, 5, 0x04, 1, 0, 2, 1};
    // wTotalLength is taken from the real size, 73, which fits in its low byte, so the high byte
    // stays 0 and the length stays right if the table changes.
    d[2] = static_cast<UCHAR>(d.size());
    return d;
}

TEST(UrbParse, FindsInterfacesByEveryFieldAndDescriptorsByType)
{
    auto d = Composite();
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(d.data());
    struct {
        LONG number, alternate, cls;
        long offset;  // -1: none
    } cases[] = {{-1, -1, -1, 9}, {1, -1, -1, 27}, {1, 1, -1, 50}, {-1, -1, 0xFF, 27}, {2, -1, -1, -1}, {0, 1, -1, -1}};
    for (const auto& c : cases) {
        // A -1 in number, alternate or class matches anything, and the search starts at the
        // configuration header, so the first match in table order wins. With all three at -1 that
        // is interface 0 at 9, and class 0xFF alone finds interface 1 alternate 0 at 27 before
        // alternate 1 at 50.
        auto* i = USBD_ParseConfigurationDescriptorEx(cfg, cfg, c.number, c.alternate, c.cls, -1, -1);
        // A miss is printed as -1 so it compares with the none cases: interface 2 does not exist,
        // and interface 0 has no alternate 1.
        EXPECT_EQ(i ? reinterpret_cast<UCHAR*>(i) - d.data() : -1, c.offset) << c.number << "/" << c.alternate;
    }
    // Searching by type from interface 0 at offset 9 passes over descriptors of other types and
    // stops at the functional descriptor at 18.
    auto* dfu = USBD_ParseDescriptors(d.data(), d.size(), d.data() + 9, USB_DFU_FUNCTIONAL_DESCRIPTOR_TYPE);
    ASSERT_NE(dfu, nullptr);
    EXPECT_EQ(reinterpret_cast<UCHAR*>(dfu) - d.data(), 18);
    // Starting one byte into that descriptor must not report it, and no later descriptor in the
    // table has its type.
    EXPECT_EQ(USBD_ParseDescriptors(d.data(), d.size(), d.data() + 19, USB_DFU_FUNCTIONAL_DESCRIPTOR_TYPE), nullptr);
}

TEST(UrbParse, MalformedDescriptorsEndTheWalkInsideTheBuffer)
{
    struct {
        const char* name;
        size_t patchAt;
        UCHAR value;
    } cases[] = {
        {"bLength 0", 18, 0},
        {"bLength past the end", 18, 200},
        {"bLength 1", 18, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Composite();
        // Byte 18 is the functional descriptor's bLength. A value of 0 would keep the walk in
        // place forever, 200 points far past the 73 bytes, and 1 is too short to hold the type
        // byte. In each case the walk must stop rather than step or read beyond the buffer.
        d[c.patchAt] = c.value;
        auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(d.data());
        // Interface 1 at offset 27 lies behind the broken descriptor, so it is never reached and
        // the parse returns null.
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, -1, -1, -1, -1), nullptr);
        // The first endpoint, at 36, is behind it too, even though this walk starts at the
        // configuration header.
        EXPECT_EQ(USBD_ParseDescriptors(d.data(), d.size(), d.data(), USB_ENDPOINT_DESCRIPTOR_TYPE), nullptr);
    }
    // wTotalLength bounds the search even when the buffer goes on.
    auto d = Composite();
    // A total of 27 ends the configuration exactly where interface 1 begins, so the 46 bytes still
    // in the vector are ignored.
    d[2] = 27;
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(d.data());
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, -1, -1, -1, -1), nullptr);
}

TEST(UrbBuild, ConfigurationRequestSizesEachInterfaceForItsEndpoints)
{
    auto d = Composite();
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(d.data());
    // The list ends with an entry whose interface descriptor is null. Each Interface pointer
    // starts null and is filled in by the builder.
    USBD_INTERFACE_LIST_ENTRY list[3] = {
        {USBD_ParseConfigurationDescriptorEx(cfg, cfg, 0, 0, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    PURB urb = USBD_CreateConfigurationRequestEx(cfg, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    // That is 40 for the fixed part, 24 for interface 0 with no pipes, and 24 plus 24 per pipe for
    // interface 1: 136 bytes in all.
    EXPECT_EQ(urb->UrbHeader.Length, 40 + 24 + (24 + 48));  // header part + 0-pipe + 2-pipe records
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, cfg);
    // The first interface record is the one embedded in the request, and the list entries are
    // pointed at the records in list order.
    ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->Length, 24);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 0u);
    // Records follow one another with no gap, so interface 1's record starts right after interface
    // 0's 24 bytes.
    EXPECT_EQ(reinterpret_cast<UCHAR*>(list[1].Interface) - reinterpret_cast<UCHAR*>(list[0].Interface), 24);
    EXPECT_EQ(list[1].Interface->Length, 72);
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
    EXPECT_EQ(list[1].Interface->NumberOfPipes, 2u);
    // Pipe fields the caller left unset get the default maximum transfer size.
    EXPECT_EQ(list[1].Interface->Pipes[1].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    // The built request is released with std::free here.
    std::free(urb);

    USBD_INTERFACE_LIST_ENTRY empty[1] = {{nullptr, nullptr}};
    // With no interfaces in the list there is nothing to select, and the builder returns null
    // instead of a request.
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(cfg, empty), nullptr);
}

TEST(UrbBuild, BuildersFillTheirRecords)
{
    // A select-interface request takes 56 bytes with its one interface record, plus 24 per pipe,
    // so 2 pipes give 104. An isochronous request grows by 12 per packet on a 152-byte base, so 8
    // packets give 248.
    EXPECT_EQ(GET_SELECT_INTERFACE_REQUEST_SIZE(2), 56 + 48);
    EXPECT_EQ(GET_ISO_URB_SIZE(8), 152u + 96u);
    EXPECT_EQ(GET_USBD_INTERFACE_SIZE(0), 24);

    URB urb;
    // Filling with 0xCC makes any field the builder fails to write stand out against the expected
    // values.
    std::memset(&urb, 0xCC, sizeof(urb));
    UCHAR buffer[64];
    UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0x21, 3, 7, 1, buffer, nullptr, 6, nullptr);
    // The length field takes the size passed in, here the vendor-or-class record's 136 bytes.
    EXPECT_EQ(urb.UrbHeader.Length, 136);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.Request, 3);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.Value, 7);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.Index, 1);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.RequestTypeReservedBits, 0x21);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferMDL, nullptr);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.UrbLink, nullptr);

    std::vector<UCHAR> big(GET_SELECT_INTERFACE_REQUEST_SIZE(2), 0xCC);
    auto* si = reinterpret_cast<PURB>(big.data());
    UsbBuildSelectInterfaceRequest(si, static_cast<USHORT>(big.size()), reinterpret_cast<void*>(0x1234), 1, 1);
    // The interface record's length is what remains after the 32-byte fixed part: 104 - 32 = 72,
    // room for its two pipes.
    EXPECT_EQ(si->UrbSelectInterface.Interface.Length, big.size() - 32);
    EXPECT_EQ(si->UrbSelectInterface.Interface.AlternateSetting, 1);
    EXPECT_EQ(si->UrbSelectInterface.Interface.Pipes[1].PipeHandle, nullptr);  // cleared to the end

    // Isochronous: packets laid end to end; a URB sized for fewer packets gets only those.
    std::vector<UCHAR> isoBytes(GET_ISO_URB_SIZE(3), 0xCC);
    auto* isoUrb = reinterpret_cast<PURB>(isoBytes.data());
    // Three 16-byte packets from one buffer give a total length of 48 and packet offsets of 0, 16
    // and 32.
    UsbBuildIsochronousTransferRequest(isoUrb, GET_ISO_URB_SIZE(3), nullptr, buffer, nullptr, 3, 16,
                                       USBD_START_ISO_TRANSFER_ASAP);
    auto& iso = isoUrb->UrbIsochronousTransfer;
    EXPECT_EQ(iso.TransferBufferLength, 48u);
    EXPECT_EQ(iso.NumberOfPackets, 3u);
    EXPECT_EQ(iso.IsoPacket[2].Offset, 32u);
    EXPECT_EQ(iso.IsoPacket[2].Length, 16u);
    isoBytes.assign(GET_ISO_URB_SIZE(3), 0xCC);
    // Room for exactly two packet descriptors after the fixed fields.
    const ULONG twoPackets = offsetof(_URB_ISOCH_TRANSFER, IsoPacket) + 2 * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    // Three packets are asked for but only two fit, so the count drops to 2 and the byte just past
    // the given size keeps its 0xCC.
    UsbBuildIsochronousTransferRequest(isoUrb, twoPackets, nullptr, buffer, nullptr, 3, 16, 0);
    EXPECT_EQ(iso.NumberOfPackets, 2u);
    EXPECT_EQ(isoBytes[twoPackets], 0xCC);

    EXPECT_STREQ(UsbdStatusName(USBD_STATUS_STALL_PID), "USBD_STATUS_STALL_PID");
    // A status with no name is printed as its hexadecimal value after the prefix.
    EXPECT_STREQ(UsbdStatusName(static_cast<USBD_STATUS>(0xC0001234)), "USBD_STATUS_0xC0001234");
    // The canceled status counts as an error, and the pending status as pending.
    EXPECT_TRUE(USBD_ERROR(USBD_STATUS_CANCELED));
    EXPECT_TRUE(USBD_PENDING(USBD_STATUS_PENDING));
}

}  // namespace
