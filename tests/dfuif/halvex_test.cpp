// Halvex against a recording driver (what each method sends) and against vt-usb with a scripted
// printer (the whole chain).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dfuif/halvex.h"
#include "platform/kernel/wdm.h"
#include "platform/win/handles.h"
#include "tests/drivers/dfu_fixture.h"

namespace {

// The last device-control request that Dispatch saw, plus how many it has seen.
struct Seen {
    ULONG code = 0, inLength = 0, outLength = 0;
    std::vector<UCHAR> input;
    int calls = 0;
};
Seen g_seen;
// The status that Dispatch completes with, set by each test before it calls.
NTSTATUS g_answer = STATUS_SUCCESS;
std::vector<UCHAR> g_reply;  // written to the output (clipped), Information = its size

NTSTATUS Complete(PIRP irp, NTSTATUS s, ULONG_PTR info)
{
    irp->IoStatus.Status = s;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

// Create and close IRPs succeed and carry no data. For device control, the code, the lengths and
// the input are recorded, and then g_reply is copied into the same system buffer, cut to the
// output length. Information reports the copied size only when g_answer is a success, so a failed
// call returns no bytes.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    if (s->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, STATUS_SUCCESS, 0);
    auto& p = s->Parameters.DeviceIoControl;
    auto* sys = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    g_seen.calls++;
    g_seen.code = p.IoControlCode;
    g_seen.inLength = p.InputBufferLength;
    g_seen.outLength = p.OutputBufferLength;
    // With no system buffer the range is empty, so calls that have no buffers record an empty
    // input.
    g_seen.input.assign(sys, sys ? sys + p.InputBufferLength : nullptr);
    ULONG n = std::min<ULONG>(static_cast<ULONG>(g_reply.size()), p.OutputBufferLength);
    if (n) std::memcpy(sys, g_reply.data(), n);
    return Complete(irp, g_answer, NT_SUCCESS(g_answer) ? n : 0);
}

NTSTATUS Entry(PDRIVER_OBJECT d, PUNICODE_STRING)
{
    // One handler serves create, close and device control, so opening and closing the probe device
    // succeeds without doing anything.
    for (UCHAR m : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL}) d->MajorFunction[m] = Dispatch;
    return STATUS_SUCCESS;
}

class HalvexTest : public ::testing::Test {
protected:
    // Runs once per suite. It creates the probe driver and device, and links it under DosDevices,
    // so that the path \\.\halvexprobe opens it.
    static void SetUpTestSuite()
    {
        PDRIVER_OBJECT driver = platform::kernel::CreateDriverObject(u"\\Driver\\halvextest", Entry);
        PDEVICE_OBJECT device;
        UNICODE_STRING name, link;
        RtlInitUnicodeString(&name, u"\\Device\\HalvexProbe");
        RtlInitUnicodeString(&link, u"\\DosDevices\\halvexprobe");
        ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    }
    void SetUp() override
    {
        // Every test starts with nothing recorded, a success answer and an empty reply, and with
        // the probe open.
        g_seen = Seen{};
        g_answer = STATUS_SUCCESS;
        g_reply.clear();
        ASSERT_EQ(m_halvex.DFU_Open("\\\\.\\halvexprobe", m_handle), 1u);
    }
    void TearDown() override { EXPECT_EQ(m_halvex.DFU_Close(m_handle), 1u); }

    CHalvex m_halvex;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

TEST_F(HalvexTest, EachMethodSendsItsCodeWithItsBufferSizes)
{
    USB_DEVICE_DESCRIPTOR dev;
    USB_CONFIGURATION_DESCRIPTOR config;
    USB_INTERFACE_DESCRIPTOR interface;
    _DFU_DESCRIPTORS dfu;
    DFUSTATUS status;
    _VTUSB_DRIVER_VERSION version;
    UCHAR byte;
    // 4 header bytes and 64 data bytes, so Upload sends and asks for 68 bytes, and Dnload only
    // sends them.
    UCHAR transfer[4 + 64] = {1, 0, 64, 0};
    char text[64];
    struct Row {
        const char* name;
        std::function<DWORD()> call;
        DWORD code, inLength, outLength;
    } rows[] = {
        {"EnumGetNumberOfDevices", [&] { return m_halvex.DFU_EnumGetNumberOfDevices(m_handle, &byte); }, IOCTL_DFU_GET_DEVICE_COUNT, 0, 1},
        {"GetDeviceDescriptor", [&] { return m_halvex.DFU_GetDeviceDescriptor(m_handle, &dev); }, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, 0, 18},
        {"GetConfigDescriptor", [&] { return m_halvex.DFU_GetConfigDescriptor(m_handle, &config); }, IOCTL_DFU_GET_CONFIG_DESCRIPTOR, 0, 9},
        {"GetInterfaceDescriptor", [&] { return m_halvex.DFU_GetInterfaceDescriptor(m_handle, &interface); },
         IOCTL_DFU_GET_INTERFACE_DESCRIPTOR, 0, 10},
        {"GetDFUDescriptors", [&] { return m_halvex.DFU_GetDFUDescriptors(m_handle, &dfu); }, IOCTL_DFU_GET_DFU_DESCRIPTORS, 0, 20},
        {"GetStringDescriptor", [&] { return m_halvex.DFU_GetStringDescriptor(m_handle, 2, 0x0409, text, sizeof text); },
         IOCTL_DFU_GET_STRING_DESCRIPTOR, 4, 255},
        {"Detach", [&] { return m_halvex.DFU_Detach(m_handle, 500); }, IOCTL_DFU_DETACH, 2, 0},
        {"Getstate", [&] { return m_halvex.DFU_Getstate(m_handle, &byte); }, IOCTL_DFU_GETSTATE, 0, 1},
        {"Getstatus", [&] { return m_halvex.DFU_Getstatus(m_handle, &status); }, IOCTL_DFU_GETSTATUS, 0, 6},
        {"Clrstatus", [&] { return m_halvex.DFU_Clrstatus(m_handle); }, IOCTL_DFU_CLRSTATUS, 0, 0},
        {"Abort", [&] { return m_halvex.DFU_Abort(m_handle); }, IOCTL_DFU_ABORT, 0, 0},
        {"Upload", [&] { return m_halvex.DFU_Upload(m_handle, transfer, sizeof transfer); }, IOCTL_DFU_UPLOAD, 68, 68},
        {"Dnload", [&] { return m_halvex.DFU_Dnload(m_handle, transfer, sizeof transfer); }, IOCTL_DFU_DNLOAD, 68, 0},
        {"DriverVersion", [&] { return m_halvex.DFU_DriverVersion(m_handle, &version); }, IOCTL_DFU_GET_DRIVER_VERSION, 0, 6},
        {"USBResetPort", [&] { return m_halvex.DFU_USBResetPort(m_handle); }, IOCTL_DFU_RESET_PORT, 0, 0},
        {"USBCyclePort", [&] { return m_halvex.DFU_USBCyclePort(m_handle); }, IOCTL_DFU_CYCLE_PORT, 0, 0},
    };
    // 64 reply bytes cover every fixed-size record here, so the success pass is not caught by the
    // short-reply check.
    g_reply.assign(64, 0x09);  // whole records for every reply
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_seen = Seen{};
        g_answer = STATUS_SUCCESS;
        EXPECT_NE(row.call(), 0u);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.code, row.code);
        EXPECT_EQ(g_seen.inLength, row.inLength);
        EXPECT_EQ(g_seen.outLength, row.outLength);
        // The same call against a failing driver must return 0.
        g_answer = STATUS_UNSUCCESSFUL;
        EXPECT_EQ(row.call(), 0u) << "a failed call gives 0";
    }
}

TEST_F(HalvexTest, DescriptorShorterThanItsRecordIsAFailure)
{
    USB_DEVICE_DESCRIPTOR dev{};
    USB_CONFIGURATION_DESCRIPTOR config{};
    struct Row {
        const char* name;
        std::function<DWORD()> call;
        std::size_t record;
    } rows[] = {
        {"device descriptor", [&] { return m_halvex.DFU_GetDeviceDescriptor(m_handle, &dev); }, sizeof dev},
        {"configuration descriptor", [&] { return m_halvex.DFU_GetConfigDescriptor(m_handle, &config); }, sizeof config},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Replies of 0 bytes, 1 byte, and one byte short of the record all fail with
        // ERROR_INVALID_DATA. Only a reply of the full record size returns 1.
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, row.record - 1}) {
            SCOPED_TRACE(n);
            g_reply.assign(n, 0x12);
            SetLastError(0);
            EXPECT_EQ(row.call(), 0u);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
        }
        g_reply.assign(row.record, 0x12);
        EXPECT_EQ(row.call(), 1u);
    }
    // The driver's own reason passes through as it came.
    g_answer = STATUS_DEVICE_NOT_CONNECTED;
    // The driver's NT status comes back as the matching Win32 error, not as ERROR_INVALID_DATA.
    EXPECT_EQ(m_halvex.DFU_GetDeviceDescriptor(m_handle, &dev), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(HalvexTest, InputsCarryTheirValues)
{
    char text[8];
    m_halvex.DFU_GetStringDescriptor(m_handle, 7, 0x0409, text, sizeof text);
    // Input byte 0 is the string index, and bytes 2 and 3 are the language id in little-endian
    // order. Byte 1 is not checked here.
    ASSERT_EQ(g_seen.input.size(), 4u);
    EXPECT_EQ(g_seen.input[0], 7);
    EXPECT_EQ(g_seen.input[2], 0x09);
    EXPECT_EQ(g_seen.input[3], 0x04);
    m_halvex.DFU_Detach(m_handle, 0x1234);
    // The detach timeout is sent as a 16-bit little-endian value.
    EXPECT_EQ(g_seen.input, (std::vector<UCHAR>{0x34, 0x12}));
}

TEST_F(HalvexTest, StringDescriptorKeepsTheLowByteOfEachCharacterWithinTheBuffer)
{
    // A length byte and a type byte, then two bytes per character, so ten characters take 2 + 20
    // bytes.
    const auto ten = fake::StringDescriptor(u"ABCDEFGHIJ");  // 22 bytes
    struct Row {
        const char* name;
        std::vector<UCHAR> reply;
        USHORT length;
        std::string expected;
    } rows[] = {
        {"buffer of 4 gives one character", ten, 4, "A"},
        {"10 characters into 255", ten, 255, "ABCDEFGHIJ"},
        {"buffer of 7: offsets 2, 4 and 6 lie below 7", ten, 7, "ABC"},
        {"reply of 2 bytes is empty", {2, 3}, 255, ""},
        {"high bytes are dropped", fake::StringDescriptor(u"\u0141\u00e9"), 255, "\x41\xe9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_reply = row.reply;
        char text[300];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(m_halvex.DFU_GetStringDescriptor(m_handle, 1, 0x0409, text, row.length), 1u);
        EXPECT_EQ(std::string(text), row.expected);
        // Every byte after the terminating NUL keeps its '#', so nothing is written past the
        // string.
        for (std::size_t i = row.expected.size() + 1; i < sizeof text; ++i) ASSERT_EQ(text[i], '#') << i;
    }
    g_reply = ten;
    g_answer = STATUS_UNSUCCESSFUL;
    char text[8] = "keep";
    EXPECT_EQ(m_halvex.DFU_GetStringDescriptor(m_handle, 1, 0x0409, text, sizeof text), 0u);
    EXPECT_STREQ(text, "keep") << "a failed call leaves the text untouched";
    g_answer = STATUS_SUCCESS;
    // A length of 0 still succeeds, and no byte is written, not even a NUL.
    EXPECT_EQ(m_halvex.DFU_GetStringDescriptor(m_handle, 1, 0x0409, text, 0), 1u);
    EXPECT_STREQ(text, "keep") << "no room at all: nothing written";
}

TEST(Halvex, OpenOfAPathThatIsGoneFailsWithTheInvalidHandle)
{
    CHalvex h;
    // The handle starts with a value that is not invalid, so the test shows that a failed open
    // overwrites it.
    HANDLE handle = reinterpret_cast<HANDLE>(0x1234);
    EXPECT_EQ(h.DFU_Open("\\\\?\\usb#vid_0000&pid_0000#gone#{751b5747-ae25-4cfa-a72a-e55c909a597f}", handle), 0u);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(h.DFU_Close(INVALID_HANDLE_VALUE), 1u) << "close reports success even for an invalid handle";
    EXPECT_EQ(fnHalvex(), 42);
    EXPECT_EQ(nHalvex, 0);
}

TEST(Halvex, ThroughVtUsbToAScriptedPrinter)
{
    fake::Printer p;
    fake::StandardDevice(p.device);
    // DETACH stalls and GETSTATUS returns six scripted bytes, whose poll-timeout byte and state
    // are checked below.
    p.device.stalled.insert(DFU_DETACH);
    p.device.inReplies[DFU_GETSTATUS] = {0, 0x20, 0, 0, 2, 0};
    fake::Plug(p, "Port_#0009");
    ASSERT_FALSE(p.path.empty());
    CHalvex h;
    HANDLE handle;
    ASSERT_EQ(h.DFU_Open(p.path.c_str(), handle), 1u);
    // Counted after the open, so it measures only the handles that the calls below might leave
    // open.
    std::size_t handles = platform::OpenHandleCount();

    _VTUSB_DRIVER_VERSION v{};
    EXPECT_EQ(h.DFU_DriverVersion(handle, &v), 1u);
    EXPECT_EQ(v.MajorVersion, 1);
    EXPECT_EQ(v.MinorVersion, 1);
    EXPECT_EQ(v.BuildVersion, 49);
    // The fake stalls DETACH, yet the method still returns 1.
    EXPECT_EQ(h.DFU_Detach(handle, 1000), 1u) << "succeeds even when the device refuses";
    DFUSTATUS s{};
    EXPECT_EQ(h.DFU_Getstatus(handle, &s), 1u);
    EXPECT_EQ(s.bwPollTimeout[0], 0x20);
    EXPECT_EQ(s.bState, 2);
    USB_INTERFACE_DESCRIPTOR i{};
    EXPECT_EQ(h.DFU_GetInterfaceDescriptor(handle, &i), 1u);
    // The interface number comes from the fake's configuration descriptor, which uses interface 3.
    EXPECT_EQ(i.bInterfaceNumber, fake::kDfuInterface);
    char text[32];
    EXPECT_EQ(h.DFU_GetStringDescriptor(handle, 4, 0x0409, text, sizeof text), 1u);
    // String 4 is the one StandardDevice scripts.
    EXPECT_STREQ(text, "DFU BOOT v07");
    UCHAR count = 0;
    EXPECT_EQ(h.DFU_EnumGetNumberOfDevices(handle, &count), 1u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(platform::OpenHandleCount(), handles) << "no method leaves a handle behind";

    EXPECT_EQ(h.DFU_Close(handle), 1u);
    fake::Unplug(p);
}

}  // namespace
