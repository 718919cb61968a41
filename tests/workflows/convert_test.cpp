/*
 * Tests for turning firmware files into DFU downloads. EncapsulateShaFile wraps a .sha in optional
 * 32-byte command blocks and a 32-byte image block header, then appends a 16-byte DFU suffix.
 * ResuffixDfuFile replaces the suffix of an existing file and keeps its size. PrepareDownloadFile
 * chooses between the two by extension and writes a temporary copy under the host's firmware
 * folder. The fixture collects trace lines and message boxes (as "caption: text") and sets the SPC
 * printer target. SuffixedWith checks, through CheckDfuSuffix, which target's ids ended up in each
 * output's suffix.
 */
#include <gtest/gtest.h>

#include "dfu/dfu_suffix.h"
#include "tests/workflows/test_files.h"
#include "workflows/command_blocks.h"
#include "workflows/firmware_convert.h"
#include "workflows/host_files.h"
#include "workflows/image_block.h"

using testfiles::Bytes;

namespace {

// The two id sets differ in every field, so a suffix shows which target supplied it; SuffixedWith
// reads the fields in order as vendor, product and bcd.
constexpr DfuTargetIds kPrinter{0x0D3A, 0x0301, 0x0003};
constexpr DfuTargetIds kDevice{0x0D3B, 0x0204, 0x0002};

class Convert : public testfiles::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ctx.trace = [this](const CString& l) { lines.push_back(l.str()); };
        ctx.message = [this](const CString& t, const CString& c) { boxes.push_back(c.str() + ": " + t.str()); };
        // Every test starts with an SPC printer target; tests that need the listed device instead
        // reset it.
        targets.spcPrinter = kPrinter;
    }

    // The file must carry a good suffix naming `ids`; gives its bytes.
    Bytes SuffixedWith(const std::string& path, DfuTargetIds ids)
    {
        // EXPECT rather than ASSERT, so a bad suffix is reported and the bytes are still returned
        // for the caller's own checks.
        const Bytes file = testfiles::ReadBytes(path);
        DWORD v = 0, p = 0, b = 0;
        EXPECT_EQ(CheckDfuSuffix(path.c_str(), v, p, b, file.data(), file.size(), {}), DFU_SUFFIX_OK) << path;
        EXPECT_EQ((DfuTargetIds{WORD(v), WORD(p), WORD(b)}), ids);
        return file;
    }

    // Copies a command block into Bytes so it can be compared with file contents; each block is 32
    // bytes, per the size check below.
    static Bytes Block(CommandBlockId id)
    {
        const auto b = BuildCommandBlock(id);
        return Bytes(b.begin(), b.end());
    }

    FirmwareContext ctx;
    FirmwareTargets targets;
    ConversionOptions options;
    std::vector<std::string> lines, boxes;
};

TEST_F(Convert, WrappedShaHasBlocksHeaderImageAndSuffix)
{
    const Bytes sha = testfiles::Pattern(1000);
    testfiles::WriteBytes(Path("app.sha"), sha);
    // The header depends only on the .sha contents, so it is built once for all cases.
    const auto header = BuildImageBlockHeader(IMAGE_BLOCK_KIND_SHA_IMAGE, sha.data(), sha.size());
    struct Case {
        const char* name;
        ConversionOptions options;
        std::vector<Bytes> front;
    };
    // The cases show the three options selecting the ShaImage block, the FlashChip0 block and the
    // FlashChip1 block; chip 0's block goes ahead of the ShaImage block.
    const Case cases[] = {
        {"sha block", {true, false, false}, {Block(CommandBlockId::ShaImage)}},
        {"chip 0 and sha block", {true, true, false}, {Block(CommandBlockId::FlashChip0), Block(CommandBlockId::ShaImage)}},
        {"chip 1 only", {false, false, true}, {Block(CommandBlockId::FlashChip1)}},
        {"nothing in front", {false, false, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dst = Path("firmware/app-tmp.dfu");
        const std::string side = Path("firmware/app-created.dfu");
        ASSERT_TRUE(EncapsulateShaFile(Path("app.sha").c_str(), dst.c_str(), side.c_str(), c.options, targets, ctx));
        const Bytes out = SuffixedWith(dst, kPrinter);
        Bytes expected;
        for (const Bytes& b : c.front) expected.insert(expected.end(), b.begin(), b.end());
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), sha.begin(), sha.end());
        // For example, "chip 0 and sha block" gives 2 × 32 + 32 + 1000 + 16 = 1112 bytes.
        ASSERT_EQ(out.size(), 32 * c.front.size() + 32 + sha.size() + 16);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        // A successful wrap removes its side copy.
        EXPECT_FALSE(std::filesystem::exists(side));
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Convert, TargetIdsComeFromThePrinterElseAListedDfuDevice)
{
    const Bytes image = testfiles::Pattern(300);
    testfiles::WriteBytes(Path("old.dfu"), image);
    const std::string dst = Path("firmware/old-tmp.dfu");

    // The listed device is in DFU mode (true), yet the suffix still names the SPC printer.
    targets.device = FirmwareDevice{"Printer 1", true, kDevice};
    ASSERT_TRUE(ResuffixDfuFile(Path("old.dfu").c_str(), dst.c_str(), options, targets, ctx));
    SuffixedWith(dst, kPrinter);  // the SPC printer wins over the listed device

    targets.spcPrinter.reset();
    ASSERT_TRUE(ResuffixDfuFile(Path("old.dfu").c_str(), dst.c_str(), options, targets, ctx));
    const Bytes out = SuffixedWith(dst, kDevice);
    // Re-suffixing only replaces the last 16 bytes, so all bytes before them match the source.
    ASSERT_EQ(out.size(), image.size()) << "re-suffixing keeps the size";
    EXPECT_TRUE(std::equal(image.begin(), image.end() - 16, out.begin()));
    EXPECT_TRUE(lines.empty());
}

TEST_F(Convert, MissingOrNonDfuTargetFailsAndLeavesNoSideCopy)
{
    testfiles::WriteBytes(Path("app.sha"), testfiles::Pattern(64));
    const std::string dst = Path("firmware/app-tmp.dfu");
    const std::string side = Path("firmware/app-created.dfu");
    struct Case {
        const char* name;
        std::optional<FirmwareDevice> device;
        std::string line;
    };
    // With no SPC printer, each case leaves no usable target; in the second the id is printed as
    // 0x204, without leading zeros.
    const Case cases[] = {
        {"no device", std::nullopt, "Failed to add DFU suffix, no device is connected."},
        {"device in run-time mode", FirmwareDevice{"Printer 1", false, kDevice},
         "Device Printer 1 with PID 0x204 is not in DFU mode - Ignored!"},
    };
    targets.spcPrinter.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        targets.device = c.device;
        EXPECT_FALSE(EncapsulateShaFile(Path("app.sha").c_str(), dst.c_str(), side.c_str(), options, targets, ctx));
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_FALSE(std::filesystem::exists(side));
        // Failure removes the side copy but leaves the output; cleaning it up is left to the
        // caller.
        EXPECT_TRUE(std::filesystem::exists(dst)) << "a failed conversion leaves its output for the caller";

        lines.clear();
        testfiles::WriteBytes(Path("old.dfu"), testfiles::Pattern(64));
        // ResuffixDfuFile fails on the same missing target with the same single line.
        EXPECT_FALSE(ResuffixDfuFile(Path("old.dfu").c_str(), dst.c_str(), options, targets, ctx));
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Convert, PrepareChoosesByExtensionAndSetsTheShaBlock)
{
    const Bytes sha = testfiles::Pattern(500);
    const Bytes dfu = testfiles::Pattern(400, 7);
    testfiles::WriteBytes(Path("boot.sha"), sha);
    testfiles::WriteBytes(Path("app.dfu"), dfu);
    testfiles::WriteBytes(Path("app-created.dfu"), dfu);
    const CString host = Host().c_str();
    platform::TemporaryFile out;

    options.bShaBlock = false;
    // Starting from false shows the preparation itself sets the flag for a .sha: 32 + 32 + 500 +
    // 16 = 1048 bytes, written as the only file, boot-tmp.dfu.
    ASSERT_TRUE(PrepareDownloadFile(Path("boot.sha").c_str(), "SHA", "boot", host, out, options, targets, ctx));
    EXPECT_EQ(out.Path(), Path("firmware/boot-tmp.dfu"));
    EXPECT_TRUE(options.bShaBlock);
    EXPECT_EQ(SuffixedWith(out.Path(), kPrinter).size(), 32 + 32 + sha.size() + 16);
    EXPECT_EQ(testfiles::Listing(m_dir / "firmware"), std::vector<std::string>{"boot-tmp.dfu"});

    // A plain .dfu keeps its 400 bytes and clears the flag; extensions are accepted in either
    // case.
    ASSERT_TRUE(PrepareDownloadFile(Path("app.dfu").c_str(), "dfu", "app", host, out, options, targets, ctx));
    EXPECT_FALSE(options.bShaBlock) << "cleared for every preparation";
    EXPECT_EQ(SuffixedWith(out.Path(), kPrinter).size(), dfu.size());

    // A name ending in "-created" sets the flag and puts one ShaImage block ahead of the file,
    // giving 432 bytes.
    ASSERT_TRUE(
        PrepareDownloadFile(Path("app-created.dfu").c_str(), "dfu", "app-created", host, out, options, targets, ctx));
    EXPECT_TRUE(options.bShaBlock);
    const Bytes created = SuffixedWith(out.Path(), kPrinter);
    ASSERT_EQ(created.size(), 32 + dfu.size());
    EXPECT_EQ(Bytes(created.begin(), created.begin() + 32), Block(CommandBlockId::ShaImage));

    // An unknown extension fails with an error box rather than a trace line.
    EXPECT_FALSE(PrepareDownloadFile(Path("app.dfu").c_str(), "bin", "app", host, out, options, targets, ctx));
    EXPECT_EQ(boxes, std::vector<std::string>{"Error: Unknown file type - Abort"});
    EXPECT_TRUE(lines.empty());
}

// A link someone planted at a temporary copy's name is replaced, never written through, and every
// copy goes with its owner.
TEST_F(Convert, PlantedLinksAtTemporaryNamesAreNeverFollowed)
{
    const Bytes victim = testfiles::Pattern(77, 3);
    testfiles::WriteBytes(Path("victim.bin"), victim);
    testfiles::WriteBytes(Path("app.sha"), testfiles::Pattern(300));
    const CString host = Host().c_str();
    // The test plants a link to the victim at both temporary names in turn; preparation must write
    // a fresh file there, and the TemporaryFile's scope end must remove it.
    for (const char* ending : {TEMP_ENDING_DOWNLOAD, TEMP_ENDING_SIDE_COPY}) {
        SCOPED_TRACE(ending);
        const std::string planted = TempFirmwarePath(host, "app", ending).str();
        std::filesystem::create_symlink(Path("victim.bin"), planted);
        {
            platform::TemporaryFile out;
            ASSERT_TRUE(PrepareDownloadFile(Path("app.sha").c_str(), "sha", "app", host, out, options, targets, ctx));
            EXPECT_FALSE(std::filesystem::is_symlink(out.Path()));
            SuffixedWith(out.Path(), kPrinter);
        }
        EXPECT_EQ(testfiles::ReadBytes(Path("victim.bin")), victim);
        EXPECT_TRUE(testfiles::Listing(m_dir / "firmware").empty()) << "the owner took its copy along";
        std::filesystem::remove(planted);
    }
    // Written directly, an output whose name is a link is refused rather than followed.
    const std::string link = Path("firmware/direct.dfu");
    // Here the victim is both the source and the link's target, so an unchanged victim shows
    // nothing was written through the link.
    std::filesystem::create_symlink(Path("victim.bin"), link);
    EXPECT_FALSE(ResuffixDfuFile(Path("victim.bin").c_str(), link.c_str(), options, targets, ctx));
    EXPECT_EQ(testfiles::ReadBytes(Path("victim.bin")), victim);
}

TEST_F(Convert, UnreadableOrTooShortSourcesFailCleanly)
{
    const std::string dst = Path("firmware/x-tmp.dfu");
    const std::string side = Path("firmware/x-created.dfu");
    EXPECT_FALSE(EncapsulateShaFile(Path("none.sha").c_str(), dst.c_str(), side.c_str(), options, targets, ctx));
    EXPECT_FALSE(ResuffixDfuFile(Path("none.dfu").c_str(), dst.c_str(), options, targets, ctx));
    // A 0-byte or 15-byte file cannot hold a 16-byte suffix, so ResuffixDfuFile refuses it.
    for (std::size_t size : {0, 15}) {
        testfiles::WriteBytes(Path("short.dfu"), testfiles::Pattern(size));
        EXPECT_FALSE(ResuffixDfuFile(Path("short.dfu").c_str(), dst.c_str(), options, targets, ctx)) << size;
    }
    // One line for each of the four failures: two missing sources and two short files.
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(side));
    // A destination that cannot be created: the side copy still goes.
    testfiles::WriteBytes(Path("app.sha"), testfiles::Pattern(10));
    EXPECT_FALSE(EncapsulateShaFile(Path("app.sha").c_str(), Path("no/such/dir/x.dfu").c_str(), side.c_str(), options,
                                    targets, ctx));
    EXPECT_FALSE(std::filesystem::exists(side));
    // An empty .sha file still wraps: a header with an empty payload.
    testfiles::WriteBytes(Path("empty.sha"), {});
    // With default options no command block goes in front, so 32 bytes of header plus 16 of suffix
    // give 48.
    ASSERT_TRUE(EncapsulateShaFile(Path("empty.sha").c_str(), dst.c_str(), side.c_str(), options, targets, ctx));
    EXPECT_EQ(SuffixedWith(dst, kPrinter).size(), 32u + 16u);
}

}  // namespace
