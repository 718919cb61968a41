// Recording a USB session: what the recorder writes as a device is used, that the file is a
// readable document at every flush, that the reader refuses anything cut short or damaged with a
// reason, and what redaction takes out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/usb/recording_format.h"
#include "platform/usb/recording_json.h"
#include "platform/usb/usb_recorder.h"
#include "platform/win/sha256.h"

namespace {

using namespace platform::usb;

// A device that answers every IN request with bytes 0, 1, 2, ... and takes every OUT request.
class FakeDevice : public UsbDeviceBackend {
public:
    USBD_STATUS ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, void* data, ULONG& transferred) override
    {
        return Fill(setup.bmRequestType & 0x80, data, setup.wLength, transferred);
    }
    USBD_STATUS BulkOrInterruptTransfer(UCHAR endpoint, void* data, ULONG length, ULONG& transferred) override
    {
        return Fill(endpoint & 0x80, data, length, transferred);
    }
    USBD_STATUS IsochronousTransfer(UCHAR, void*, IsoPacket*, ULONG) override { return USBD_STATUS_NOT_SUPPORTED; }
    void AbortEndpoint(UCHAR) override {}
    USBD_STATUS ResetEndpoint(UCHAR) override { return USBD_STATUS_SUCCESS; }
    USBD_STATUS SetConfiguration(UCHAR) override { return USBD_STATUS_SUCCESS; }
    USBD_STATUS SetInterface(UCHAR, UCHAR) override { return USBD_STATUS_STALL_PID; }
    USBD_STATUS ResetPort() override { return USBD_STATUS_SUCCESS; }
    USBD_STATUS CyclePort() override { return USBD_STATUS_SUCCESS; }
    ULONG CurrentFrameNumber() override { return 1; }
    std::string Location() const override { return "Port_#0007.Hub_#0001"; }

private:
    static USBD_STATUS Fill(bool in, void* data, ULONG length, ULONG& transferred)
    {
        if (in)
            for (ULONG i = 0; i < length; ++i)
                static_cast<std::uint8_t*>(data)[i] = static_cast<std::uint8_t>(i);
        transferred = length;
        return USBD_STATUS_SUCCESS;
    }
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / ("kestrun-recording-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        m_file = (m_folder / "session.json").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // A session of one printer that re-enumerates once: descriptors, a short and a long download
    // request, a read, a stall, a reset; then its next device, still there at the end.
    std::string RecordSession()
    {
        std::string error;
        auto recorder = UsbSessionRecorder::Open(m_file, "test", error);
        EXPECT_TRUE(recorder) << error;
        auto fake = std::make_shared<FakeDevice>();
        auto device = recorder->Arrived(fake, "1.7.", 0x3E2A, 0x0304);
        std::vector<std::uint8_t> buffer(70000, 0xA5);
        ULONG n = 0;
        EXPECT_EQ(device->ControlTransfer({0x80, 6, 0x0100, 0, 18}, buffer.data(), n), USBD_STATUS_SUCCESS);
        EXPECT_EQ(n, 18u);
        buffer.assign(70000, 0xA5);
        device->ControlTransfer({0x21, 1, 0, 0, 100}, buffer.data(), n);
        device->BulkOrInterruptTransfer(0x02, buffer.data(), 70000, n);
        device->BulkOrInterruptTransfer(0x81, buffer.data(), 8, n);
        EXPECT_EQ(device->SetInterface(0, 1), USBD_STATUS_STALL_PID);
        device->ResetPort();
        recorder->Left(device.get());
        device->ControlTransfer({0x80, 6, 0x0100, 0, 18}, buffer.data(), n);  // after leaving: not its own
        auto next = recorder->Arrived(std::make_shared<FakeDevice>(), "1.7.", 0x3E2A, 0x0308);
        next->SetConfiguration(1);
        const std::string flushed = Slurp(m_file);
        EXPECT_TRUE(recorder->Close());
        return flushed;
    }

    std::filesystem::path m_folder;
    std::string m_file;
};

TEST_F(RecordingTest, RecordsEachRequestAndTheFileIsADocumentAtEveryFlush)
{
    const std::string flushed = RecordSession();
    UsbRecording r;
    std::string error;
    // The last flush (the second device's arrival) left a document without the requests after it.
    ASSERT_TRUE(ParseRecording(flushed, r, error)) << error;
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.events.back().kind, RecordedKind::Arrived);

    ASSERT_TRUE(LoadRecording(m_file, r, error)) << error;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.version, kRecordingVersion);
    std::vector<RecordedKind> kinds;
    for (const auto& e : r.events)
        kinds.push_back(e.kind);
    const std::vector<RecordedKind> expected{RecordedKind::Arrived,      RecordedKind::Control, RecordedKind::Control,
                                             RecordedKind::Bulk,         RecordedKind::Bulk,    RecordedKind::SetInterface,
                                             RecordedKind::ResetPort,    RecordedKind::Left,    RecordedKind::Arrived,
                                             RecordedKind::SetConfiguration, RecordedKind::End};
    EXPECT_EQ(kinds, expected);
    const auto& descriptor = r.events[1];
    EXPECT_EQ(descriptor.in.size(), 18u);
    EXPECT_EQ(descriptor.in[17], 17);
    // Data sent is kept whole up to the limit; beyond it, its length and digest.
    EXPECT_TRUE(r.events[2].out.kept);
    EXPECT_EQ(r.events[2].out.bytes, std::vector<std::uint8_t>(100, 0xA5));
    const std::vector<std::uint8_t> big(70000, 0xA5);
    EXPECT_FALSE(r.events[3].out.kept);
    EXPECT_EQ(r.events[3].out.length, 70000u);
    EXPECT_EQ(r.events[3].out.sha256, platform::Sha256Hex(big.data(), big.size()));
    // A read answers after the two control requests before it, and after the block sent before it.
    EXPECT_EQ(r.events[4].after, 2u);
    EXPECT_EQ(r.events[4].afterOut, 1u);
    EXPECT_EQ(r.events[5].status, USBD_STATUS_STALL_PID);
    // The next device of the same port is the same printer.
    EXPECT_EQ(r.events[8].printer, 1u);
    EXPECT_EQ(r.events[8].device, 2u);
    EXPECT_EQ(r.events[8].productId, 0x0308);
    EXPECT_EQ(r.events[0].location, "Port_#0007.Hub_#0001");
    // What the reader reads, the writer writes back byte for byte, whatever pieces the text came
    // in: an event, a string, a number or a word cut by the end of a piece is read again whole.
    const std::string text = Slurp(m_file);
    EXPECT_EQ(RecordingJson(r), text);
    for (const std::size_t piece : {1, 2, 7, 64, 333}) {
        UsbRecording again;
        ASSERT_TRUE(ParseRecording(text, again, error, piece)) << "pieces of " << piece << ": " << error;
        EXPECT_EQ(RecordingJson(again), text) << "pieces of " << piece;
    }
}

TEST_F(RecordingTest, AFileCutShortAnywhereIsRefusedWithAReason)
{
    RecordSession();
    const std::string text = Slurp(m_file);
    ASSERT_GT(text.size(), 200u);
    for (const std::size_t piece : {std::size_t{5}, std::size_t{256 * 1024}})
        for (std::size_t cut = 0; cut + 1 < text.size(); ++cut) {
            UsbRecording r;
            std::string error;
            EXPECT_FALSE(ParseRecording(text.substr(0, cut), r, error, piece)) << "cut at " << cut;
            EXPECT_NE(error.find("the file is cut short"), std::string::npos) << "cut at " << cut << ": " << error;
            // The place named is where the text ends, not where a piece did.
            EXPECT_NE(error.find("offset " + std::to_string(cut) + ":"), std::string::npos)
                << "cut at " << cut << ": " << error;
        }
}

TEST_F(RecordingTest, ADamagedFileIsRefusedSayingWhatIsWrong)
{
    RecordSession();
    const std::string good = Slurp(m_file);
    const struct {
        std::string from, to, reason;
    } cases[] = {
        {"\"version\":2", "\"version\":3", "recording version 3 is newer than this program reads (2)"},
        {"\"afterOut\":", "\"afterIn\":", "\"afterOut\" is missing"},
        {"kestrun-usb-recording", "something-else", "not a recording"},
        {"{\"n\":3,", "{\"n\":9,", "event 3: numbered 9"},
        {"\"event\":\"bulk\"", "\"event\":\"bulky\"", "unknown event \"bulky\""},
        {"\"device\":2", "\"device\":5", "device 5 arrives out of turn"},
        {"\"setup\":\"8006", "\"setup\":\"8x06", "\"setup\" is not eight bytes in hex"},
        {"\"outLength\":70000", "\"outLength\":69999", "not as long as the request says"},
        {"\"transferred\":18", "\"transferred\":17", "\"in\" does not hold \"transferred\" bytes"},
        {"\"status\":\"0x", "\"status\":\"1x", "not a status code"},
        {"\"in\":\"AAEC", "\"in\":\"A!EC", "\"in\" is not base64"},
        {"\"complete\":true", "\"complete\":1", "\"complete\" has the wrong type"},
        {"\"complete\":true}", "\"complete\":true}}", "text after the end of the document"},
        {"\"dtUs\":", "\"dtUs\":-1", "out of range"},
        {"\"program\"", "\"pro\x01gram\"", "a control character in a string"},
        {"\"location\":\"", "\"location\":\"\x1f", "a control character in a string"},
        {"\"events\":[\n{", "\"events\":[5001,\n{", "event 1: an event is not an object"},
    };
    for (const auto& c : cases) {
        std::string text = good;
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        std::string whole;
        for (const std::size_t piece : {std::size_t{256 * 1024}, std::size_t{1}, std::size_t{3}}) {
            UsbRecording r;
            std::string error;
            EXPECT_FALSE(ParseRecording(text, r, error, piece)) << c.to;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.to << ": " << error;
            if (whole.empty())
                whole = error;
            EXPECT_EQ(error, whole) << c.to << " in pieces of " << piece;
        }
    }
    // A version 1 file has no "afterOut": its reads wait for the control requests alone.
    std::string older = good;
    older.replace(older.find("\"version\":2"), 11, "\"version\":1");
    for (std::size_t at; (at = older.find(",\"afterOut\":")) != std::string::npos;)
        older.erase(at, older.find_first_of(",}", at + 1) - at);
    {
        UsbRecording r;
        std::string error;
        ASSERT_TRUE(ParseRecording(older, r, error)) << error;
        EXPECT_EQ(r.version, 1);
        EXPECT_EQ(r.events[4].afterOut, 0u);
    }
    // Deep nesting and a file that is not JSON at all are refused the same way, not crashed on.
    UsbRecording r;
    std::string error;
    EXPECT_FALSE(ParseRecording(std::string(100000, '['), r, error));
    EXPECT_NE(error.find("nested too deep"), std::string::npos) << error;
    EXPECT_FALSE(LoadRecording((m_folder / "missing.json").string(), r, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST_F(RecordingTest, RedactionReplacesTheSerialAndDropsDownloadDataKeepingLengthsAndDigests)
{
    UsbRecording r;
    const auto add = [&](RecordedEvent e) {
        e.number = r.events.size() + 1;
        e.device = 1;
        r.events.push_back(std::move(e));
    };
    RecordedEvent arrived;
    arrived.kind = RecordedKind::Arrived;
    arrived.printer = 1;
    add(arrived);
    RecordedEvent device;
    device.setup = {0x80, USB_REQUEST_GET_DESCRIPTOR, USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, 18};
    device.in.assign(18, 0);
    device.in[16] = 3;  // iSerialNumber
    device.transferred = 18;
    add(device);
    const std::string serial = "SPC0001234";
    RecordedEvent text;
    text.setup = {0x80, USB_REQUEST_GET_DESCRIPTOR, USB_STRING_DESCRIPTOR_TYPE << 8 | 3, 0x0409, 255};
    text.in = {static_cast<std::uint8_t>(2 + 2 * serial.size()), USB_STRING_DESCRIPTOR_TYPE};
    for (char c : serial)
        text.in.insert(text.in.end(), {static_cast<std::uint8_t>(c), 0});
    text.transferred = static_cast<std::uint32_t>(text.in.size());
    add(text);
    RecordedEvent block;
    block.setup = {0x21, 1 /* DFU_DNLOAD */, 0, 0, 4};
    block.out.bytes = {1, 2, 3, 4};
    block.out.length = 4;
    block.transferred = 4;
    add(block);
    RecordedEvent vendor = block;  // not a download: kept
    vendor.setup = {0x41, 1, 0, 0, 4};
    add(vendor);

    RedactRecording(r);
    const std::string written = RecordingJson(r);
    UsbRecording back;
    std::string error;
    ASSERT_TRUE(ParseRecording(written, back, error)) << error;
    EXPECT_TRUE(back.redacted);
    EXPECT_EQ(written.find("SPC0001234"), std::string::npos);
    const auto& replaced = back.events[2].in;
    ASSERT_EQ(replaced.size(), 2 + 2 * serial.size());
    for (std::size_t i = 2; i < replaced.size(); i += 2)
        EXPECT_EQ(replaced[i], 'X');
    EXPECT_FALSE(back.events[3].out.kept);
    EXPECT_EQ(back.events[3].out.length, 4u);
    const std::uint8_t sent[] = {1, 2, 3, 4};
    EXPECT_EQ(back.events[3].out.sha256, platform::Sha256Hex(sent, 4));
    EXPECT_TRUE(back.events[4].out.kept);
    EXPECT_EQ(back.events[4].out.bytes, block.out.bytes);
}

// A replay loads a recording leaving each large block's data in the file: checked at load (a
// damaged block is still refused there), read back when it is compared, and noticed when the
// file no longer holds it.
TEST_F(RecordingTest, DataLeftInTheFileIsCheckedAtLoadAndReadBackWhenUsed)
{
    UsbRecording r;
    const auto add = [&](RecordedEvent e) {
        e.number = r.events.size() + 1;
        e.device = 1;
        r.events.push_back(std::move(e));
    };
    RecordedEvent arrived;
    arrived.kind = RecordedKind::Arrived;
    arrived.printer = 1;
    add(arrived);
    std::vector<std::vector<std::uint8_t>> blocks;
    for (int b = 0; b < 3; ++b) {
        RecordedEvent block;
        block.setup = {0x21, 1 /* DFU_DNLOAD */, static_cast<USHORT>(b), 0, 4096};
        for (int i = 0; i < 4096; ++i)
            block.out.bytes.push_back(static_cast<std::uint8_t>(i * 7 + b));
        block.out.length = 4096;
        block.transferred = 4096;
        blocks.push_back(block.out.bytes);
        add(block);
    }
    RecordedEvent command = r.events[1];  // small data: decoded at load
    command.setup = {0x41, 1, 0, 0, 4};
    command.out.bytes = {1, 2, 3, 4};
    command.out.length = 4;
    command.transferred = 4;
    add(command);
    r.complete = true;
    const std::string text = RecordingJson(r);
    const std::string path = (m_folder / "blocks.json").string();
    std::ofstream(path, std::ios::binary) << text;

    UsbRecording left;
    std::string error;
    ASSERT_TRUE(LoadRecording(path, left, error, true)) << error;
    for (int b = 0; b < 3; ++b) {
        const auto& out = left.events[1 + b].out;
        EXPECT_TRUE(out.kept && out.bytes.empty() && out.file) << "block " << b;
        std::vector<std::uint8_t> buffer;
        const auto* bytes = KeptBytes(out, buffer);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(*bytes, blocks[b]) << "block " << b;
    }
    EXPECT_EQ(left.events[4].out.bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(RecordingJson(left), text);

    // The second block damaged: refused at load as a whole read refuses it.
    std::string damaged = text;
    const std::size_t second = damaged.find("\"out\":\"", damaged.find("\"n\":3,"));
    damaged[second + 100] = '!';
    std::ofstream(path, std::ios::binary) << damaged;
    EXPECT_FALSE(LoadRecording(path, left, error, true));
    EXPECT_NE(error.find("event 3: \"out\" is not base64"), std::string::npos) << error;

    // Read whole, then the file cut under the replay: its block is no longer there to compare.
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_TRUE(LoadRecording(path, left, error, true)) << error;
    std::filesystem::resize_file(path, second);
    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(KeptBytes(left.events[3].out, buffer), nullptr);
}

}  // namespace

namespace {

// A recording's texts (the program's path, a device's location) are written as UTF-8 and read
// back byte for byte.
TEST(RecordingJsonText, Utf8NamesAreWrittenAsTheyAreAndReadBackWhole)
{
    const std::string name = "/opt/Pr\xC3\xBC" "f \xE6\x97\xA5/KESTRUN";
    const std::string quoted = platform::usb::json::Quote(name);
    EXPECT_EQ(quoted, "\"" + name + "\"");
    platform::usb::json::Value value;
    std::string error;
    ASSERT_TRUE(platform::usb::json::Parse(quoted, value, error)) << error;
    EXPECT_EQ(value.Str(), name);
}

}  // namespace
