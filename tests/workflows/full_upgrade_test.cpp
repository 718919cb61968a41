// Full Upgrade and Download Application Only: which upgrade a model gets for a file family (and
// the Dornell box), the refusals made before any worker starts, and a Pelling upgrade on the fake
// driver that ends with the file on the printer and the lamp off.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "contracts/image_family.h"
#include "contracts/printer_products.h"
#include "platform/win/message_box.h"
#include "tests/workflows/workflow_fixture.h"
#include "workflows/command_blocks.h"
#include "workflows/full_upgrade.h"
#include "workflows/host_files.h"
#include "workflows/image_block.h"

namespace dfutest {
namespace {

// Each row names a model, a file family and the Dornell box state, and gives the starter, trace
// line and refusal that ChooseUpgrade must return for them. A starter of None comes with a refusal
// text in every row. With the box set on a Pelling, both texts are null, even for the Invalid
// family. On the Dornell model the box changes nothing: a Tarrow file is still refused.
TEST(ChooseUpgrade, ModelFamilyAndDornellBoxPickTheUpgradeOrTheRefusal)
{
    using M = PrinterModel;
    using S = UpgradeStarter;
    // Printers are refused with this text. The Dornell model is refused with the "device" text
    // below, just as its trace line says "device detected".
    constexpr const char* printerMismatch = "File type/printer mismatch. Aborting download!";
    constexpr const char* deviceMismatch = "File type/device mismatch. Aborting download!";
    // A null detected or mismatch means the route must carry no text there.
    struct Case {
        M model;
        int family;
        bool dornellBox;
        S starter;
        const char* detected;
        const char* mismatch;
    } cases[] = {
        {M::Tarrow, FirmwareFamily::Tarrow, false, S::Tarrow, "Tarrow printer detected...", nullptr},
        {M::Tarrow, FirmwareFamily::Pelling, false, S::None, "Tarrow printer detected...", printerMismatch},
        // The box belongs to the Pelling alone.
        {M::Tarrow, FirmwareFamily::Tarrow, true, S::Tarrow, "Tarrow printer detected...", nullptr},
        {M::Pelling, FirmwareFamily::Pelling, false, S::Pelling, "Pelling printer detected...", nullptr},
        {M::Pelling, FirmwareFamily::PellingFakeSha, false, S::Pelling, "Pelling printer detected...", nullptr},
        {M::Pelling, FirmwareFamily::Tarrow, false, S::None, "Pelling printer detected...", printerMismatch},
        // The Dornell box skips the family test and the trace line.
        {M::Pelling, FirmwareFamily::Tarrow, true, S::Dornell, nullptr, nullptr},
        {M::Pelling, FirmwareFamily::Invalid, true, S::Dornell, nullptr, nullptr},
        {M::Ossary, FirmwareFamily::PellingFakeSha, false, S::Pelling, "Ossary printer detected...", nullptr},
        {M::Ossary, FirmwareFamily::Tarrow, false, S::None, "Ossary printer detected...", printerMismatch},
        {M::Venmoor, FirmwareFamily::Pelling, false, S::Pelling, "Venmoor printer detected...", nullptr},
        {M::Venmoor, FirmwareFamily::PellingFakeSha, false, S::None, "Venmoor printer detected...", printerMismatch},
        {M::Quellin, FirmwareFamily::Pelling, false, S::Pelling, "Quellin printer detected...", nullptr},
        {M::Quellin, FirmwareFamily::PellingFakeSha, false, S::None, "Quellin printer detected...", printerMismatch},
        {M::TarrowPlus, FirmwareFamily::PellingFakeSha, false, S::Pelling, "TARROW Plus printer detected...", nullptr},
        {M::TarrowPlus, FirmwareFamily::Tarrow, false, S::None, "TARROW Plus printer detected...", printerMismatch},
        {M::Dornell, FirmwareFamily::Pelling, false, S::Dornell, "Dornell device detected...", nullptr},
        {M::Dornell, FirmwareFamily::PellingFakeSha, false, S::None, "Dornell device detected...", deviceMismatch},
        {M::Dornell, FirmwareFamily::Tarrow, true, S::None, "Dornell device detected...", deviceMismatch},
    };
    // The rows are independent: each one calls ChooseUpgrade once, with nothing carried over from
    // earlier rows.
    for (const auto& c : cases) {
        const UpgradeRoute r = ChooseUpgrade(c.model, c.family, c.dornellBox);
        // Labels each failure with the row's inputs. std::to_string prints the bool box flag as 0
        // or 1, and the model as its underlying integer.
        const std::string where = "model " + std::to_string(int(c.model)) + " family " + std::to_string(c.family) +
                                  " box " + std::to_string(c.dornellBox);
        EXPECT_EQ(r.starter, c.starter) << where;
        // Null is mapped to an empty string on both sides, so a null text and an empty text count
        // as equal.
        EXPECT_STREQ(r.detected ? r.detected : "", c.detected ? c.detected : "") << where;
        EXPECT_STREQ(r.mismatch ? r.mismatch : "", c.mismatch ? c.mismatch : "") << where;
    }
}

// The base class is built before these members, so engine already exists when erase and upgrade
// are bound to its workflows.
class FullUpgrade : public WorkflowFixture {
protected:
    CEraseFlash& erase = engine.Erase();
    CFullUpgrade& upgrade = engine.Upgrade();

    // Both workflows are stopped, upgrade first, before the base fixture's own teardown runs. Each
    // test may leave a run behind, and this keeps it from outliving the fixture state it uses.
    void TearDown() override
    {
        upgrade.Stop();
        erase.Stop();
        WorkflowFixture::TearDown();
    }
    // A printer of the model in DFU mode running its BSP.
    FakeDevice& PlugBsp(ProductModel model, const std::string& interfaceString)
    {
        // The device reports the product id that PrinterProductId gives for the model in its
        // DFU-mode face. The interface string is what the tests use to set the BSP name and
        // version the printer reports.
        FakeDevice d;
        d.dd.idVendor = 0x3E2A;
        d.dd.idProduct = PrinterProductId(model, ProductFace::DfuMode);
        d.dd.bcdDevice = 2;
        d.interfaceString = interfaceString;
        // Tests keep the returned reference to read what the fake printer received.
        return Plug(std::move(d));
    }
    // Fills the engine state as a file selection would, without opening the file. For
    // ".../PellingApp.dfu" this gives name "PellingApp.dfu", title "PellingApp" and extension
    // "dfu", with substr(1) dropping the dot. The path needs an extension, because substr(1) on an
    // empty string throws std::out_of_range.
    void Choose(const std::string& path, int family, int kind = FirmwareFileKind::Dfu)
    {
        EngineState& st = state;
        st.m_strFilePath = path.c_str();
        const auto p = std::filesystem::path(path);
        st.m_strFileName = p.filename().string().c_str();
        st.m_strFileTitle = p.stem().string().c_str();
        st.m_strFileExt = p.extension().string().substr(1).c_str();
        st.m_nFileFamily = family;
        st.m_nFileKind = kind;
    }
    // True if "lamp on" appears anywhere in the panel's events, whatever came after it.
    bool LampEverOn()
    {
        for (const auto& e : panel.Events())
            if (e == "lamp on") return true;
        return false;
    }
};

// Four refusals are run in a row against one Pelling. Three of them prompt. The family mismatch
// only traces. WaitAll is called once at the end, after the last call.
TEST_F(FullUpgrade, RefusalsBeforeAnyWorkerStarts)
{
    PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
    // No file chosen.
    upgrade.OnFullUpgrade();
    // A file that went away.
    Choose((m_dir / "gone.dfu").string(), FirmwareFamily::Pelling);
    // No file named gone.dfu is written, so the path names nothing in m_dir.
    upgrade.OnFullUpgrade();
    // Application only on a Pelling.
    Choose(WriteDfuFile("app.dfu", Pattern(600)), FirmwareFamily::Pelling);
    upgrade.OnDownloadApplicationOnly();
    // The model is detected and traced before the application-only refusal is put.
    EXPECT_TRUE(panel.Traced("Pelling printer detected..."));
    // A Tarrow file for a Pelling.
    Choose(WriteDfuFile("tarrow.dfu", Pattern(600)), FirmwareFamily::Tarrow);
    upgrade.OnFullUpgrade();
    EXPECT_TRUE(panel.Traced("File type/printer mismatch. Aborting download!"));
    upgrade.WaitAll();

    // The prompts are in call order: no file, missing file, then application only. The mismatch
    // added none.
    const auto prompts = panel.Prompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].text, "Please select a valid Firmware file before starting download.");
    EXPECT_EQ(prompts[1].text, "Upgrade file cannot be opened, please verify it exists and retry.");
    EXPECT_EQ(prompts[2].text,
              "Pelling, Venmoor and Ossary Printers do not support Application only upgrades.\r\nPlease run the Full Upgrade.");
    for (const auto& p : prompts) {
        EXPECT_EQ(p.caption, "Error");
        // MB_ICONMASK keeps only the icon bits of the type, so the buttons shown do not affect
        // this check.
        EXPECT_EQ(p.type & MB_ICONMASK, MB_ICONSTOP);
    }
    EXPECT_FALSE(LampEverOn());
    // None of the refusals sent a byte to the plugged printer.
    EXPECT_TRUE(driver.Device(m_paths[0]).received.empty());
}

// This is the Venmoor row of the ChooseUpgrade table, now run through the workflow. The refusal
// must come before the lamp is ever lit.
TEST_F(FullUpgrade, VenmoorRefusesAFakeShaFile)
{
    PlugBsp(ProductModel::Venmoor, "Venmoor BSP v10");
    Choose(WriteDfuFile("fake.dfu", Pattern(600)), FirmwareFamily::PellingFakeSha);
    upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    EXPECT_TRUE(panel.Traced("Venmoor printer detected..."));
    EXPECT_TRUE(panel.Traced("File type/printer mismatch. Aborting download!"));
    EXPECT_FALSE(LampEverOn());
}

TEST_F(FullUpgrade, PellingInDfuBspModeGetsTheFileAndTheLampGoesOff)
{
    FakeDevice& printer = PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
    // A V2 image: its partition block is there, so no map is added and nothing is erased.
    const auto content = Pattern(2048);
    Choose(WriteDfuFile("PellingApp.dfu", content), FirmwareFamily::Pelling);
    // This run should need no answers from the panel, so none is queued.
    upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    const auto trace = panel.Trace();
    EXPECT_TRUE(panel.Traced("Pelling printer detected..."));
    EXPECT_TRUE(panel.Traced("Validating DFU file..."));
    EXPECT_TRUE(panel.Traced("Checking firmware file version..."));
    // The panel's erase box is left unticked, so no erase image is sent first.
    EXPECT_FALSE(panel.Traced("Erase User Settings is checked..."));
    EXPECT_TRUE(panel.Traced("Download completed successfully..."));
    EXPECT_TRUE(panel.Traced("\r\n***Printer Successfully updated.***\r\n"));
    EXPECT_FALSE(printer.received.empty());
    const auto events = panel.Events();
    ASSERT_FALSE(events.empty());
    // The lamp is the first event and the last one, which brackets the whole download.
    EXPECT_EQ(events.front(), "lamp on");
    EXPECT_EQ(events.back(), "lamp off");
}

// Every open of the chosen file, from "Select FIRMWARE" to the last block sent.
class OpenCounter {
public:
    // The non-blocking descriptor lets Opens drain the queue and stop when it is empty. The watch
    // follows the file's inode, not its name. If init fails, m_fd stays negative and Watching
    // reports false.
    explicit OpenCounter(const std::string& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0) inotify_add_watch(m_fd, path.c_str(), IN_OPEN);
    }
    ~OpenCounter()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool Watching() const { return m_fd >= 0; }
    // Reads batches until read returns 0, or -1 once the non-blocking queue is empty (or when m_fd
    // is invalid). Each record is an inotify_event followed by e->len name bytes. A watch on a
    // file, rather than a directory, carries no name, so len is 0 and records are packed back to
    // back. Counts add up across calls.
    int Opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return m_opens;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & IN_OPEN) ++m_opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd;
    int m_opens = 0;
};

TEST_F(FullUpgrade, TheChosenFileIsReadOnceAndItsBytesAreWhatIsSent)
{
    FakeDevice& printer = PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
    // The assert below shows that the selection classifies this content as the Pelling family.
    const auto content = Pattern(4096, FAMILY_MARKER_PELLING);
    const std::string path = WriteDfuFile("PellingApp.dfu", content);
    OpenCounter opens(path);
    ASSERT_TRUE(opens.Watching());
    // The queued path answers the file dialog, so OnSelectFirmware opens and classifies the file
    // the way the panel's button would.
    panel.QueueFile(path);
    engine.Selection().OnSelectFirmware();
    ASSERT_EQ(state.m_nFileFamily, FirmwareFamily::Pelling);
    // The file changes on disk after the choice: the choice is what was chosen.
    const auto later = WriteDfuFile("later.dfu", Pattern(4096, 0x11));
    std::filesystem::rename(later, path);
    OpenCounter opensAfter(path);

    upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    ASSERT_TRUE(panel.Traced("\r\n***Printer Successfully updated.***\r\n")) << ::testing::PrintToString(panel.Trace());
    // Exactly one open in total, the one made during selection. After that, the upgrade works only
    // from what that open read.
    EXPECT_EQ(opens.Opens(), 1) << "classification, suffix check, partition map and engine share one read";
    EXPECT_EQ(opensAfter.Opens(), 0) << "the file now at the path is not the one chosen";
    // The printer received the chosen content, not the bytes now on disk at the path.
    EXPECT_EQ(printer.received, content);
}

// A Pelling image without the partition map: its partition block has both words 0 (V1).
std::vector<BYTE> PellingV1Content()
{
    // The code bytes are i*5+1 cut to a byte, so 1, 6, 11 and so on. At i = 51 the value 256 wraps
    // to 0.
    std::vector<BYTE> code(100);
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<BYTE>(i * 5 + 1);
    const auto h1 = BuildImageBlockHeader(0x000B, code.data(), code.size());
    std::vector<BYTE> img;
    img.reserve(256);
    img.insert(img.end(), h1.begin(), h1.end());
    // Byte 4 of the first header is overwritten after BuildImageBlockHeader has produced it.
    img[4] = 0xA9;
    img.insert(img.end(), code.begin(), code.end());
    // The image ends with a partition-kind header that carries no data.
    const auto h2 = BuildImageBlockHeader(IMAGE_BLOCK_KIND_PARTITION, nullptr, 0);
    img.insert(img.end(), h2.begin(), h2.end());
    return img;
}

TEST_F(FullUpgrade, PellingV1FileGoesWithTheMapInFrontAndTheCopyIsDeleted)
{
    FakeDevice& printer = PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
    const std::vector<BYTE> map = Pattern(64, 0x11);
    // The map is placed where the upgrade looks for it under firmware, with a pattern that is easy
    // to find at the front of what is sent.
    WriteFile("firmware/PartitionMapPellingDef.pfi", map);
    Choose(WriteDfuFile("PellingV1.dfu", PellingV1Content()), FirmwareFamily::Pelling);
    upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    EXPECT_TRUE(panel.Traced("V1 Firmware found. appending extra PFI block..."));
    // The panel's box is not ticked: no erase image first.
    EXPECT_FALSE(panel.Traced("Erase User Settings is checked..."));
    // This is the temporary copy path for the file title "PellingV1" with the partition-map
    // ending. The download is traced as starting from this copy, not from the chosen file.
    const CString copy = TempFirmwarePath(m_dir.string().c_str(), "PellingV1", TEMP_ENDING_PARTITION_MAP);
    EXPECT_TRUE(panel.Traced("Starting download: " + copy.str()));
    EXPECT_TRUE(panel.Traced("\r\n***Printer Successfully updated.***\r\n"));
    ASSERT_GE(printer.received.size(), map.size());
    // The map's 64 bytes come first in what the printer received.
    EXPECT_TRUE(std::equal(map.begin(), map.end(), printer.received.begin()));
    // The copy is gone once the run ends.
    EXPECT_FALSE(std::filesystem::exists(copy.str()));
    EXPECT_EQ(panel.Events().back(), "lamp off");
}

// Each question and refusal is put once: the suffix question the upgrade asked of the chosen file
// is not asked again by the engine of the partition-map copy made from it, and a selection of two
// printers is refused once by the Dornell upgrade, which reads the selection twice.
TEST_F(FullUpgrade, AQuestionOrRefusalIsPutOnce)
{
    // Counts exact matches among all prompt texts put so far in this test.
    const auto count = [this](const std::string& text) {
        const auto texts = panel.PromptTexts();
        return std::count(texts.begin(), texts.end(), text);
    };
    FakeDevice& printer = PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
    WriteFile("firmware/PartitionMapPellingDef.pfi", Pattern(64, 0x11));
    // WriteFile, unlike WriteDfuFile, is what this case uses to get a file with no suffix. Its
    // name still ends in .dfu, which Choose needs.
    Choose(WriteFile("PellingV1.dfu", PellingV1Content()), FirmwareFamily::Pelling);  // no suffix
    // Yes answers the single suffix question, so the run goes on to the copy with the map in
    // front.
    panel.QueueAnswer(IDYES);
    upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    EXPECT_EQ(count("No DFU Suffix Detected. Continue?"), 1);
    EXPECT_EQ(panel.Trace().back(), "\r\n***Printer Successfully updated.***\r\n");
    EXPECT_FALSE(printer.received.empty());
    // The flag is cleared when the run ends.
    EXPECT_EQ(state.m_bNoSuffixQuestion, 0) << "a later download of another file is asked again";

    // A second device is plugged, so the selection now holds two printers.
    Plug(TarrowDfu("Tarrow DFU v10"));  // two printers selected
    panel.ClearTrace();
    // The thread body is called directly, so it runs to the end on the test thread and needs no
    // WaitAll.
    upgrade.DornellUpgradeThread();
    EXPECT_EQ(count("Only support one device at this time - Abort"), 1);
}

TEST_F(FullUpgrade, EarlyEndsOfThePellingUpgradeLeaveTheLampOffAndSendNothing)
{
    struct Case {
        const char* name;
        std::function<std::string()> file;
        int answer;
        const char* box;
    } cases[] = {
        {"no suffix, answered No", [this] { return WriteFile("plain.dfu", Pattern(600)); }, IDNO,
         "No DFU Suffix Detected. Continue?"},
        {"suffix with a bad CRC",
         [this] {
             auto bytes = Pattern(600);
             // A suffix is built over the pattern bytes and appended, so the file has a
             // well-formed suffix until its last byte is altered.
             const auto suffix = BuildDfuSuffix(DfuTargetIds{0xFFFF, 0xFFFF, 0xFFFF}, bytes.data(), bytes.size());
             bytes.insert(bytes.end(), suffix.begin(), suffix.end());
             // XOR with a nonzero value always changes the byte, so the stored CRC no longer
             // matches.
             bytes.back() ^= 0x5A;
             return WriteFile("badcrc.dfu", bytes);
         },
         IDOK, "DFU Suffix check failed. See Debug box"},
        // A V1 image whose partition map is missing.
        {"partition map missing", [this] { return WriteDfuFile("v1.dfu", PellingV1Content()); }, IDOK, nullptr},
    };
    // One printer serves all the cases. Its received buffer is checked only once, after the loop,
    // so no case may send anything.
    FakeDevice& printer = PlugBsp(ProductModel::Pelling, "Pelling BSP v10");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel.ClearTrace();
        Choose(c.file(), FirmwareFamily::Pelling);
        // An answer is queued only for cases that expect a box. The map case must end without
        // putting a question.
        if (c.box) panel.QueueAnswer(c.answer);
        // Prompts pile up across the cases, so each case is checked against the count taken just
        // before it runs.
        const std::size_t promptsBefore = panel.Prompts().size();
        upgrade.OnFullUpgrade();
        upgrade.WaitAll();
        const auto prompts = panel.Prompts();
        if (c.box) {
            ASSERT_EQ(prompts.size(), promptsBefore + 1);
            EXPECT_EQ(prompts.back().text, c.box);
        } else {
            EXPECT_EQ(prompts.size(), promptsBefore);
        }
        EXPECT_TRUE(panel.Traced("Aborting Download!"));
        EXPECT_EQ(panel.Events().back(), "lamp off");
    }
    EXPECT_TRUE(printer.received.empty());
}

// A Tarrow in DFU BSP mode: what its BSP's age and the button make of the run.
struct TarrowCase {
    // Used both as the label in failure messages and as the instance name.
    const char* name;
    // It sets the Tarrow's BSP version as reported by the device.
    const char* bsp;  // the DFU interface string
    bool appOnly;
    // This is the file kind passed to Choose: Dfu or Sha.
    int kind;
    int alertAnswer;   // 0: no alert expected
    const char* line;  // the line the run ends on; null: the incompatible-BSP box ends it
    bool downloaded;
};

class FullUpgradeTarrow : public FullUpgrade, public ::testing::WithParamInterface<TarrowCase> {};

TEST_P(FullUpgradeTarrow, EndsAsItsBspAndButtonSay)
{
    const TarrowCase& c = GetParam();
    // The boot upgrade file is provided for every case, so a case can end only on its BSP, its
    // button or the alert.
    WriteFile("firmware/TRWDFUBootUpgrade_20100415.sha", Pattern(300));
    FakeDevice& printer = Plug(TarrowDfu(c.bsp));
    Choose(WriteDfuFile("TarrowApp.dfu", Pattern(900)), FirmwareFamily::Tarrow, c.kind);
    // The answer is queued only for cases that expect the boot alert.
    if (c.alertAnswer) panel.QueueAnswer(c.alertAnswer);
    if (c.appOnly)
        upgrade.OnDownloadApplicationOnly();
    else
        upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    EXPECT_TRUE(panel.Traced("Tarrow printer detected..."));
    EXPECT_TRUE(panel.Traced("printer already in DFU BSP mode..."));
    // The BOOT/BSP version check is traced only on a full upgrade.
    EXPECT_EQ(panel.Traced("Checking printer version of BOOT/BSP images..."), !c.appOnly);
    if (c.line) {
        EXPECT_EQ(panel.Trace().back(), c.line);
    }
    bool boxShown = false, alertShown = false;
    for (const auto& p : panel.Prompts()) {
        // rfind at position 0 succeeds only on a prefix, so this is a starts-with test on the box
        // text.
        boxShown |= p.text.rfind("Sorry, this Firmware download cannot be completed.", 0) == 0;
        alertShown |= p.caption == "Upgrading Boot/BSP - Alert!";
    }
    // The incompatible-BSP box is shown exactly when the case gives no last trace line.
    EXPECT_EQ(boxShown, c.line == nullptr);
    EXPECT_EQ(alertShown, c.alertAnswer != 0);
    EXPECT_EQ(!printer.received.empty(), c.downloaded);
    EXPECT_EQ(panel.Events().back(), "lamp off");
}

// A .sha application goes wrapped as every .sha download is: the chosen flash chip's command
// block first, then the SHA-image block, then the wrapped image.
TEST_F(FullUpgrade, TarrowShaApplicationGoesBehindTheChosenFlashChipsBlock)
{
    struct Case {
        const char* name;
        bool chip0, chip1;
    };
    const Case cases[] = {{"no chip", false, false}, {"chip 0", true, false}, {"chip 1", false, true}};
    FakeDevice& printer = Plug(TarrowDfu("Tarrow DFU v10"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printer.received.clear();
        panel.ClearTrace();
        // The two chip flags choose which flash-chip command blocks come before the SHA-image
        // block. Neither, one or the other is tested.
        state.m_bFlashChip0 = c.chip0;
        state.m_bFlashChip1 = c.chip1;
        // The same path is rewritten for every case, so each run reads a fresh 500-byte file.
        Choose(WriteFile("TarrowApp.sha", Pattern(500)), FirmwareFamily::Tarrow, FirmwareFileKind::Sha);
        upgrade.OnFullUpgrade();
        upgrade.WaitAll();
        ASSERT_EQ(panel.Trace().back(), "\r\n***Printer Successfully updated.***\r\n");
        // The expected front matter: the chosen chip blocks in order, then the SHA-image block,
        // each exactly one header long.
        std::vector<IMAGE_BLOCK_HEADER> front;
        if (c.chip0) front.push_back(BuildCommandBlock(CommandBlockId::FlashChip0));
        if (c.chip1) front.push_back(BuildCommandBlock(CommandBlockId::FlashChip1));
        front.push_back(BuildCommandBlock(CommandBlockId::ShaImage));
        // Enough bytes must arrive for every front header plus the 500 file bytes.
        ASSERT_GE(printer.received.size(), front.size() * IMAGE_BLOCK_HEADER_LENGTH + 500);
        // Block i is compared at offset i * IMAGE_BLOCK_HEADER_LENGTH. With chip 0 chosen, that is
        // the chip block at 0 and the SHA-image block one header in.
        for (std::size_t i = 0; i < front.size(); ++i)
            EXPECT_TRUE(std::equal(front[i].begin(), front[i].end(), printer.received.begin() + i * IMAGE_BLOCK_HEADER_LENGTH))
                << "block " << i;
        // Then the wrap's own header (kind 0x002C) and the file.
        EXPECT_EQ(printer.received[front.size() * IMAGE_BLOCK_HEADER_LENGTH + 6], 0x2C);
    }
}

// A declined boot alert belongs to its run: a later run that fails before the alert says so.
TEST_F(FullUpgrade, ABootUpdateDeclinedOnceDoesNotNameTheNextRunsFailure)
{
    // The path is kept so the boot file can be removed before the second run.
    const std::string boot = WriteFile("firmware/TRWDFUBootUpgrade_20100415.sha", Pattern(300));
    Plug(TarrowDfu("Tarrow DFU v08"));
    Choose(WriteDfuFile("TarrowApp.dfu", Pattern(900)), FirmwareFamily::Tarrow);
    // No declines the boot alert that the v08 BSP brings up, which ends the first run.
    panel.QueueAnswer(IDNO);
    upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    EXPECT_EQ(panel.Trace().back(), "Boot/BSP update cancelled. Your printer was not updated.");

    std::filesystem::remove(boot);  // the next run fails before it could ask
    panel.ClearTrace();
    upgrade.OnFullUpgrade();
    upgrade.WaitAll();
    EXPECT_TRUE(panel.Traced("Boot Download file does not exist - Abort"));
    EXPECT_FALSE(panel.Traced("Boot/BSP update cancelled. Your printer was not updated."));
    // The second run ends on the boot failure. It does not end on the first run's cancellation.
    EXPECT_EQ(panel.Trace().back(), "Failed to upgrade BOOT version, cannot continue with upgrade");
}

// This is the successful last line shared by the rows below that download.
constexpr const char* kUpdated = "\r\n***Printer Successfully updated.***\r\n";
// A v10 full upgrade and a v08 application-only DFU download both get through. A v08
// application-only SHA download is stopped by the incompatible-BSP box. A v08 full upgrade stops
// when the alert is declined. Each row's name field becomes its test name, so the names must be
// unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullUpgradeTarrow,
    ::testing::Values(TarrowCase{"CurrentBspFull", "Tarrow DFU v10", false, FirmwareFileKind::Dfu, 0, kUpdated, true},
                      TarrowCase{"OldBspAppOnlyDfu", "Tarrow DFU v08", true, FirmwareFileKind::Dfu, 0, kUpdated, true},
                      TarrowCase{"OldBspAppOnlySha", "Tarrow DFU v08", true, FirmwareFileKind::Sha, 0, nullptr, false},
                      TarrowCase{"OldBspFullAlertDeclined", "Tarrow DFU v08", false, FirmwareFileKind::Dfu, IDNO,
                                 "Boot/BSP update cancelled. Your printer was not updated.", false}),
    [](const ::testing::TestParamInfo<TarrowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dfutest
