// The upload worker and the compare dialog's logic: block counting, the end of the image, the
// bound of the 16 MiB buffer, Yes/No with red bytes, saving with the reference suffix, scrolling.
#include <fstream>
#include <iterator>

#include "dfu/dfu_upload.h"
#include "tests/support/engine_fixture.h"
#include "platform/ui/prompter.h"

namespace dfutest {
namespace {

// Records everything the upload session shows, so tests can read it back. The strings are set
// under the mutex, and the flags and numbers are atomics, because the upload worker can update the
// view while the test thread reads it. ScrollPos and ScrollLimit return the values last stored, so
// a test that writes scrollPos sets the position the next scroll handler starts from.
class FakeUploadView : public IUploadDialogView {
public:
    void SetStatus(const CString& t) override { Set(status, t); }
    void EnableUpload(bool e) override { uploadEnabled = e; }
    void EnableSaveAs(bool e) override { saveEnabled = e; }
    // Only the upper bound is kept; the tests check progress against it, and the lower bound is
    // never looked at.
    void SetProgressRange(int, int upper) override { progressMax = upper; }
    void SetProgress(int p) override { progress = p; }
    void SetCompareText(const CString& t) override { Set(compare, t); }
    void SetReferencePath(const CString& t) override { Set(referencePath, t); }
    void SetScroll(int maximum, int position) override
    {
        scrollMax = maximum;
        scrollPos = position;
    }
    int ScrollPos() override { return scrollPos; }
    int ScrollLimit() override { return scrollMax; }
    void ShowReference(const CString& t) override { Set(reference, t); }
    // The runs are kept in order, so device[i] is the i-th coloured stretch of the hex view.
    void ShowDevice(const std::vector<HexRun>& r) override
    {
        std::lock_guard<std::mutex> lock(m);
        device = r;
    }
    std::string Get(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m);
        return s;
    }

    std::mutex m;
    std::string status, compare, referencePath, reference;
    std::vector<HexRun> device;
    std::atomic<bool> uploadEnabled{true}, saveEnabled{true};
    std::atomic<int> progress{0}, progressMax{0}, scrollMax{0}, scrollPos{0};

private:
    void Set(std::string& field, const CString& t)
    {
        std::lock_guard<std::mutex> lock(m);
        field = t.str();
    }
};

// dev points at the fixture's copy of the device that Plug returned, so a test can change its
// flash or state after Open.
class DfuUpload : public EngineFixture {
protected:
    FakeUploadView dialog;
    std::unique_ptr<CDfuUploadSession> session;
    FakeDevice* dev = nullptr;

    // The fake's flash holds flashBytes bytes of Pattern, and wTransferSize sets the block size
    // that the trace reports. The session is built over the table's hold on the first listed
    // record, and OnInitDialog runs before any button handler, as it would in a dialog.
    void Open(std::size_t flashBytes, USHORT transferSize)
    {
        FakeDevice d;
        d.name = "UP";
        d.dfu.DfuFunctionalDescriptor.wTransferSize = transferSize;
        d.dd.bMaxPacketSize0 = 8;
        d.flash = Pattern(flashBytes);
        dev = &Plug(d);
        ASSERT_TRUE(table.RefreshDeviceList());
        session = std::make_unique<CDfuUploadSession>(ctx, table.Hold(Record(0)), dialog);
        session->OnInitDialog();
    }
    void Upload()
    {
        session->OnUploadButton();
        // The wait scales with platform::TimeScale, and the test fails if the worker has not
        // finished within that time.
        ASSERT_TRUE(session->WaitForWorker(static_cast<DWORD>(20000 * platform::TimeScale())));
    }
    // Joins the text of every run whatever its colour, giving the whole hex view as one string.
    std::string DeviceText()
    {
        std::string all;
        for (const auto& r : dialog.device) all += r.text.str();
        return all;
    }
};

TEST_F(DfuUpload, BlocksAreCountedUntilAShortOne)
{
    struct Case {
        std::size_t flash;
        USHORT block;
        std::size_t requests;
        int packets;
    } cases[] = {{1000, 64, 16, 16}, {1024, 64, 17, 16}, {0, 64, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flash);
        Open(c.flash, c.block);
        Upload();
        const auto uploads = driver.Log(dev->path, "UPLOAD");
        ASSERT_EQ(uploads.size(), c.requests);
        // Each UPLOAD request carries its block number in wValue, counting up from 0.
        for (std::size_t i = 0; i < uploads.size(); ++i) EXPECT_EQ(uploads[i].value, i);
        EXPECT_EQ(session->Images().DeviceLength(), c.flash);
        EXPECT_TRUE(std::equal(dev->flash.begin(), dev->flash.end(), session->Images().DeviceBufferConst()));
        EXPECT_TRUE(panel.Traced("UP: start uploading " + std::to_string(c.block) + "-sized packets."));
        EXPECT_TRUE(panel.Traced("UP: " + std::to_string(c.packets) + " packets uploaded successfully!"));
        EXPECT_EQ(dialog.Get(dialog.status), "Firmware upload complete");
        EXPECT_TRUE(dialog.saveEnabled);
        EXPECT_EQ(dialog.progress, 1000);
        EXPECT_EQ(Record(0)->m_hWorker, nullptr);
        EXPECT_EQ(state.m_nUploadsRunning, 0u);
        EXPECT_EQ(driver.OpenHandles(), 0);
        // The session, the device interface and the trace are all cleared, so the next case starts
        // with its own device and an empty trace.
        session.reset();
        platform::DisableDeviceInterface(dev->path);
        panel.ClearTrace();
    }
}

TEST_F(DfuUpload, ADeviceThatSendsMoreThanTheBufferEndsTheUpload)
{
    Open(0, 4096);
    // Never a short block: the device would go on for ever.
    dev->flash.assign(kUploadImageCapacity + 4096, 0x5A);
    Upload();
    EXPECT_EQ(dialog.Get(dialog.status), "Device image is larger than the 16 MiB upload buffer - Abort");
    EXPECT_TRUE(panel.Traced("Device UP: Device image is larger than the 16 MiB upload buffer - Abort"));
    EXPECT_FALSE(dialog.saveEnabled);
    EXPECT_TRUE(dialog.uploadEnabled);
    // The first kUploadImageCapacity/4096 requests fill the buffer exactly, and one more full
    // block is what ends the upload, so the count is that quotient plus one.
    EXPECT_EQ(driver.Log(dev->path, "UPLOAD").size(), kUploadImageCapacity / 4096 + 1);
    EXPECT_EQ(Record(0)->m_hWorker, nullptr);
}

TEST_F(DfuUpload, DeviceNotIdleFailsWithoutUploading)
{
    Open(100, 64);
    // The DFU state is set away from idle, and the worker refuses to upload, reporting state 5 in
    // both the status text and m_dwResult.
    dev->state = DFU_STATE_dfuDNLOAD_IDLE;
    Upload();
    EXPECT_EQ(dialog.Get(dialog.status), "Invalid State ID 5");
    EXPECT_TRUE(driver.Log(dev->path, "UPLOAD").empty());
    EXPECT_EQ(Record(0)->m_dwResult, DfuUnexpectedState(5));
}

TEST_F(DfuUpload, CompareMarksDifferingBytesRedAndSavesWithTheReferenceSuffix)
{
    Open(40, 64);
    Upload();
    // The reference: the same 40 bytes plus a suffix.
    const std::string ref = WriteDfuFile("ref.dfu", Pattern(40));
    panel.QueueFile(ref);
    session->OnOpenButton();
    EXPECT_EQ(dialog.Get(dialog.compare), "Yes");
    ASSERT_EQ(dialog.device.size(), 1u);
    EXPECT_EQ(dialog.device[0].colour, kSameByteColour);
    // Each byte is shown as a space and two hex digits, so the first 12 characters hold the first
    // four bytes.
    EXPECT_EQ(dialog.Get(dialog.reference).substr(0, 12), " 03 0A 11 18");
    EXPECT_EQ(dialog.Get(dialog.referencePath), CFirmwareCompare::ShownPath(ref.c_str()).str());

    // Save as .dfu: the device image, then the reference's suffix; it passes the suffix check.
    const std::string saved = (m_dir / "saved.dfu").string();
    panel.QueueFile(saved);
    session->OnSaveAsButton();
    EXPECT_TRUE(panel.Traced("File " + saved + " is created."));
    std::ifstream in(saved, std::ios::binary);
    std::vector<BYTE> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream rin(ref, std::ios::binary);
    std::vector<BYTE> refBytes((std::istreambuf_iterator<char>(rin)), std::istreambuf_iterator<char>());
    // The device image matches the reference data, and the reference's suffix is appended, so the
    // saved file is byte for byte the reference file.
    EXPECT_EQ(out, refBytes);

    // A file that cannot be written: the box, and no line claiming it was made.
    const std::string unwritable = (m_dir / "no-such-folder" / "saved.dfu").string();
    panel.QueueFile(unwritable);
    session->OnSaveAsButton();
    EXPECT_FALSE(panel.Traced("File " + unwritable + " is created."));
    ASSERT_FALSE(panel.Prompts().empty());
    EXPECT_EQ(panel.Prompts().back().text, "File cannot be opened, please verify it exists and retry.");

    // One differing byte: "No", and that byte alone is red.
    auto other = Pattern(40);
    other[17] ^= 0xFF;
    panel.QueueFile(WriteDfuFile("ref2.dfu", other));
    session->OnOpenButton();
    EXPECT_EQ(dialog.Get(dialog.compare), "No");
    // Flipping byte 17 splits the view into three runs: bytes 0 to 16 the same, byte 17 different,
    // and bytes 18 to 39 the same.
    ASSERT_EQ(dialog.device.size(), 3u);
    EXPECT_EQ(dialog.device[1].colour, kDifferentByteColour);
    EXPECT_EQ(dialog.device[1].text, CString(" 7A"));
    // 16 bytes at 3 characters each puts the first line break at offset 48.
    EXPECT_EQ(dialog.device[0].text.Find("\r\n"), 16 * 3);  // 16 bytes a line
}

TEST_F(DfuUpload, ExcessDeviceBytesAreRedAndScrollFollowsTheLongerImage)
{
    Open(1000, 64);
    Upload();
    // 1000 bytes at 16 a line gives a scroll limit of 62 by integer division.
    EXPECT_EQ(dialog.scrollMax, 1000 / 16);
    panel.QueueFile(WriteFile("short.bin", Pattern(20)));  // no suffix, shorter than the device image
    session->OnOpenButton();
    EXPECT_EQ(dialog.Get(dialog.compare), "No");
    ASSERT_EQ(dialog.device.size(), 2u);
    EXPECT_EQ(dialog.device[1].colour, kDifferentByteColour);  // bytes 20.. lie beyond the reference
    // A page is 36 lines of 16 bytes. Each byte takes 3 characters and each line end 2, which
    // gives 576*3 + 36*2 characters.
    EXPECT_EQ(DeviceText().size(), 576u * 3 + 36 * 2);          // one page: 576 bytes, 36 line ends

    struct Case {
        ScrollCode code;
        int from, thumb, to;
    } cases[] = {
        {ScrollCode::PageDown, 62 - 10, 0, 62 - 10}, {ScrollCode::PageDown, 10, 0, 46}, {ScrollCode::PageUp, 20, 0, 20},
        {ScrollCode::LineUp, 0, 0, 0},              {ScrollCode::LineDown, 62, 0, 62}, {ScrollCode::ThumbTrack, 5, 30, 30},
        {ScrollCode::Bottom, 3, 0, 62},
    };
    for (const auto& c : cases) {
        dialog.scrollPos = c.from;
        session->OnVScroll(c.code, c.thumb);
        EXPECT_EQ(dialog.scrollPos, c.to) << static_cast<int>(c.code) << " from " << c.from;
    }
    EXPECT_EQ(dialog.Get(dialog.reference), "");  // page 62 lies beyond the 20-byte reference
}

TEST_F(DfuUpload, ReferenceFileChecks)
{
    Open(10, 64);
    panel.QueueFile((m_dir / "missing.dfu").string());
    session->OnOpenButton();
    EXPECT_EQ(panel.Prompts().back().text, "File cannot be opened, please verify it exists and retry.");
    EXPECT_EQ(session->Images().ReferenceLength(), 0u);
    // The 68-character path is shortened to 50: "..." and then its last 47 characters.
    EXPECT_EQ(CFirmwareCompare::ShownPath(CString(std::string(60, 'x')) + "/end.dfu"),
              CString("..." + std::string(39, 'x') + "/end.dfu"));
}

}  // namespace
}  // namespace dfutest
