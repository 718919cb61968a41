/*
 * Tests AddPartitionMapIfV1, which reads a Pelling DFU image and, when its partition block is V1,
 * writes a new file holding the partition map bytes followed by the image with a fresh DFU suffix,
 * then points the caller's path at that file. SetUp writes a 48-byte map to the host's source path
 * and routes trace lines into a list. Run writes the image, resets path to it and passes the
 * fixture's TemporaryFile, so each test can check whether the output is owned, where path points
 * and exactly which lines were traced.
 */
#include <gtest/gtest.h>

#include "dfu/dfu_suffix.h"
#include "tests/workflows/test_files.h"
#include "workflows/image_block.h"
#include "workflows/partition_map.h"

using testfiles::Bytes;

namespace {

// A Pelling image: a code block, a partition block with the given words, a DFU suffix.
Bytes PellingImage(DWORD word20, DWORD word24)
{
    const Bytes code = testfiles::Pattern(100);
    const auto h1 = BuildImageBlockHeader(0x000B, code.data(), code.size());
    Bytes img;
    img.reserve(256);
    img.insert(img.end(), h1.begin(), h1.end());
    img[4] = 0xA9;
    img.insert(img.end(), code.begin(), code.end());
    // An empty partition block whose two words are then set by the caller; PellingImage(0, 0)
    // gives the V1 image.
    auto h2 = BuildImageBlockHeader(IMAGE_BLOCK_KIND_PARTITION, nullptr, 0);
    WriteLe32(h2.data() + IBH_OFS_WORD20, word20);
    WriteLe32(h2.data() + IBH_OFS_WORD24, word24);
    img.insert(img.end(), h2.begin(), h2.end());
    // The suffix is computed over everything before it; its second value, 0x0301, is what
    // CheckDfuSuffix later reports as the product.
    const auto suffix = BuildDfuSuffix({0x0D3A, 0x0301, 3}, img.data(), img.size());
    img.insert(img.end(), suffix.begin(), suffix.end());
    return img;
}

class PartitionMap : public testfiles::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        // Lines are kept as plain strings so tests can compare the exact sequence.
        ctx.trace = [this](const CString& l) { lines.push_back(l.str()); };
        pfiPath = PartitionMapSourcePath(Host().c_str()).str();
        outPath = PartitionMapOutputPath(Host().c_str(), "App").str();
        // The map is written before every test; cases that need it missing or empty undo this
        // themselves.
        testfiles::WriteBytes(pfiPath, pfi);
    }

    bool Run(const Bytes& image)
    {
        testfiles::WriteBytes(Path("App.dfu"), image);
        // path is both input and output, so it is reset here because a V1 run replaces it with
        // outPath.
        path = Path("App.dfu").c_str();
        return AddPartitionMapIfV1(path, pfiPath.c_str(), outPath.c_str(), copy, ctx);
    }

    FirmwareContext ctx;
    std::vector<std::string> lines;
    const Bytes pfi = testfiles::Pattern(48, 99);
    std::string pfiPath, outPath;
    CString path;
    // Receives ownership of the written output; Created() tells whether a file is held.
    platform::TemporaryFile copy;
};

TEST_F(PartitionMap, NamesFollowTheHostFolderAndTitle)
{
    EXPECT_EQ(pfiPath, Path("firmware/PartitionMapPellingDef.pfi"));
    EXPECT_EQ(outPath, Path("firmware/AppTempPFI-tmp.dfu"));
}

TEST_F(PartitionMap, V1ImageGetsTheMapInFrontAndARecomputedCrc)
{
    const Bytes image = PellingImage(0, 0);
    ASSERT_TRUE(Run(image));
    EXPECT_TRUE(copy.Created());
    EXPECT_EQ(path.str(), outPath);
    EXPECT_EQ(lines, std::vector<std::string>{"V1 Firmware found. appending extra PFI block..."});

    const Bytes out = testfiles::ReadBytes(outPath);
    // Map plus image and nothing more: the suffix keeps its length and only its CRC changes.
    ASSERT_EQ(out.size(), pfi.size() + image.size());
    EXPECT_TRUE(std::equal(pfi.begin(), pfi.end(), out.begin()));
    // All but the image's last 4 bytes follow the map unchanged; those 4 hold the CRC and are
    // rewritten.
    EXPECT_TRUE(std::equal(image.begin(), image.end() - 4, out.begin() + static_cast<long>(pfi.size())));
    DWORD v, p, b;
    // The suffix checks out over the longer file, so its CRC was computed again over map and
    // image.
    EXPECT_EQ(CheckDfuSuffix(outPath.c_str(), v, p, b, out.data(), out.size(), {}), DFU_SUFFIX_OK);
    EXPECT_EQ(p, 0x0301u);
}

TEST_F(PartitionMap, OtherImagesAreLeftAlone)
{
    Bytes noPartition = testfiles::Pattern(200);
    // V2 by either word, a file with no partition block and an empty file all succeed without any
    // change.
    for (const Bytes& image : {PellingImage(1, 0), PellingImage(0, 7), noPartition, Bytes{}}) {
        // The copy first holds an unrelated file, so the test shows that a run adding nothing
        // still drops what it held.
        ASSERT_TRUE(copy.Create(Path("leftover.dfu")));  // a copy an earlier run held
        lines.clear();
        ASSERT_TRUE(Run(image));
        EXPECT_FALSE(copy.Created());
        EXPECT_EQ(path.str(), Path("App.dfu"));
        EXPECT_TRUE(lines.empty());
        EXPECT_FALSE(std::filesystem::exists(outPath));
    }
}

TEST_F(PartitionMap, FailuresAreTracedAndLeavePathAlone)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    };
    const Case cases[] = {
        {"partition map missing", [&] { std::filesystem::remove(pfiPath); }, "Error opening file for extra PFI block!"},
        {"partition map empty", [&] { testfiles::WriteBytes(pfiPath, {}); }, "Error opening file for extra PFI block!"},
        {"output folder missing", [&] { outPath = Path("gone/x.dfu"); }, "Error creating file with added PFI block!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores the map and the output name that the previous case may have broken.
        testfiles::WriteBytes(pfiPath, pfi);
        outPath = PartitionMapOutputPath(Host().c_str(), "App").str();
        c.arrange();
        lines.clear();
        ASSERT_TRUE(copy.Create(Path("leftover.dfu")));  // a copy an earlier run held
        EXPECT_FALSE(Run(PellingImage(0, 0)));
        EXPECT_FALSE(copy.Created());
        EXPECT_EQ(path.str(), Path("App.dfu"));
        // The failure is the second of exactly two traced lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.line);
    }

    lines.clear();
    CString missing = Path("missing.dfu").c_str();
    // An image that cannot be opened fails before any format check, with a single line naming the
    // file.
    EXPECT_FALSE(AddPartitionMapIfV1(missing, pfiPath.c_str(), outPath.c_str(), copy, ctx));
    EXPECT_EQ(lines, std::vector<std::string>{"Failed to open Pelling DFU file: " + Path("missing.dfu") +
                                              " to check Format."});
}

}  // namespace
