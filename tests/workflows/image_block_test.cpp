/*
 * Checks the checksum helpers against fixed expected values, the 32-byte image block header and
 * the three command blocks built from it, and the walk that looks for a partition block in an
 * image file. AddBlock lays down bare headers with a chosen kind, payload size and the two words
 * at IBH_OFS_WORD20 and IBH_OFS_WORD24, so the walk can be fed honest, lying and wrapping sizes.
 * Each case table is checked by a single loop that names the failing row through SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <set>

#include "tests/workflows/test_files.h"
#include "workflows/checksums.h"
#include "workflows/command_blocks.h"
#include "workflows/image_block.h"

using testfiles::Bytes;

namespace {

TEST(Checksums, KnownVectors)
{
    const Bytes abc = testfiles::Text("abc");
    // The standard seed of 1 adds 1 to the low sum (295 = 0x127) and one per byte to the high sum
    // (589 = 0x24D), against the zero-seeded form below.
    EXPECT_EQ(Adler32Standard(abc.data(), abc.size()), 0x024D0127u);
    EXPECT_EQ(Adler32FromZero(abc.data(), abc.size()), 0x024A0126u);  // sums start at 0: a = 294, b = 586
    // With no bytes to fold in, the running value passed first comes back unchanged, even with a
    // null pointer.
    EXPECT_EQ(Adler32(7, nullptr, 0), 7u);
    // Sha1 returns a fixed-size digest, compared byte by byte against the expected 20 bytes.
    const Sha1Digest d = Sha1(abc.data(), abc.size());
    const Bytes expected = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                            0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_TRUE(std::equal(d.begin(), d.end(), expected.begin()));
}

TEST(ImageBlockHeader, ForAbcPayloadMatchesTheReferenceBytes)
{
    const Bytes abc = testfiles::Text("abc");
    // The kind comes from the IMAGE_BLOCK_KINDS entry, while the size and checksum fields depend
    // on the three payload bytes; the whole 32-byte array is compared.
    const IMAGE_BLOCK_HEADER h = BuildImageBlockHeader(IMAGE_BLOCK_KINDS[IMAGE_BLOCK_KIND_INDEX_SHA_IMAGE], abc.data(),
                                                       abc.size());
    const Bytes expected = {0xC0, 0xDE, 0xFA, 0xDE, 0xF9, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x03, 0x00, 0x00, 0x00, 0x27, 0x01, 0x4D, 0x02, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x05, 0xD6, 0x7B};
    EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
}

TEST(CommandBlocks, ThreeDistinctWellFormedBlocks)
{
    std::set<Bytes> codes;
    // Each id must give a header that passes the checks a reader would make, and the three codes
    // must all differ.
    for (CommandBlockId id : {CommandBlockId::ShaImage, CommandBlockId::FlashChip0, CommandBlockId::FlashChip1}) {
        const IMAGE_BLOCK_HEADER b = BuildCommandBlock(id);
        EXPECT_EQ(ReadLe32(b.data() + IBH_OFS_MAGIC), IMAGE_BLOCK_MAGIC);
        EXPECT_EQ(b[IBH_OFS_MARKER], 0xF9);
        EXPECT_EQ(b[IBH_OFS_VERSION], 1);
        EXPECT_EQ(ReadLe16(b.data() + IBH_OFS_KIND), IMAGE_BLOCK_KIND_COMMAND);
        // The header check is zero-seeded and covers only the first 28 bytes.
        EXPECT_EQ(ReadLe32(b.data() + IBH_OFS_HEADER_CHECK), Adler32FromZero(b.data(), 28));
        EXPECT_EQ(ReadLe32(b.data() + IBH_OFS_PAYLOAD_SIZE), 0u) << "a block walk must step over it";
        // Bytes 8 to 27 carry exactly the code CommandBlockCode gives for the id.
        EXPECT_TRUE(std::equal(b.begin() + 8, b.begin() + 28, CommandBlockCode(id)));
        codes.insert(Bytes(b.begin() + 8, b.begin() + 28));
        CommandBlockId found{};
        // Reading the block back must name the same id, so building and identifying stay inverse.
        ASSERT_TRUE(IdentifyCommandBlock(b.data(), b.size(), found));
        EXPECT_EQ(found, id);
        EXPECT_EQ(BuildCommandBlock(id), b) << "always the same code";
    }
    // Three distinct 20-byte codes: no two ids share a block.
    EXPECT_EQ(codes.size(), 3u);
}

// Appends a block in header layout with a payload size that need not be honest.
void AddBlock(Bytes& file, WORD kind, DWORD payloadSize, std::size_t realPayload, DWORD w20 = 0, DWORD w24 = 0)
{
    // Only kind, payload size and the two words are filled; magic, marker, version and checks stay
    // zero, and the found cases show the walk does not need them.
    Bytes h(32, 0);
    WriteLe16(h.data() + IBH_OFS_KIND, kind);
    WriteLe32(h.data() + IBH_OFS_PAYLOAD_SIZE, payloadSize);
    WriteLe32(h.data() + IBH_OFS_WORD20, w20);
    WriteLe32(h.data() + IBH_OFS_WORD24, w24);
    file.insert(file.end(), h.begin(), h.end());
    // The filler length is independent of payloadSize, so a header can claim more or fewer bytes
    // than follow it.
    file.resize(file.size() + realPayload, 0x5A);
}

TEST(PartitionBlockWalk, FindsTheBlockAndItsVersionAndAlwaysEnds)
{
    struct Case {
        const char* name;
        Bytes file;
        bool found;
        std::size_t offset;
        bool v1;
    };
    std::vector<Case> cases;
    // Each case is built by a lambda into a fresh file; offset and v1 are compared only when found
    // is true.
    const auto add = [&](const char* name, auto build, bool found, std::size_t offset = 0, bool v1 = false) {
        Bytes f;
        build(f);
        cases.push_back({name, f, found, offset, v1});
    };
    add("empty", [](Bytes&) {}, false);
    add("shorter than a header", [](Bytes& f) { f.resize(31, 0xAC); }, false);
    // Both words zero makes the block V1; a nonzero word 20 or word 24 makes it V2, as the next
    // two rows show.
    add("V1 first", [](Bytes& f) { AddBlock(f, 0xAC, 4, 4); }, true, 0, true);
    add("V2 by word 20", [](Bytes& f) { AddBlock(f, 0xAC, 0, 0, 1, 0); }, true, 0, false);
    add("V2 by word 24", [](Bytes& f) { AddBlock(f, 0xAC, 0, 0, 0, 1); }, true, 0, false);
    // The first 32-byte header plus its 100 payload bytes puts the second header at 132.
    add("after a code block", [](Bytes& f) { AddBlock(f, 0x0B, 100, 100); AddBlock(f, 0xAC, 0, 16); }, true, 132, true);
    add("no partition block", [](Bytes& f) { AddBlock(f, 0x0B, 10, 10); AddBlock(f, 0x0C, 0, 0); }, false);
    // The claimed 5000 bytes reach past the file's end, so the walk stops rather than looking
    // further.
    add("payload runs past the end", [](Bytes& f) { AddBlock(f, 0x0B, 5000, 10); AddBlock(f, 0xAC, 0, 0); }, false);
    // 32 + 0xFFFFFFE0 is 0 in 32 bits: a 32-bit walk would read this header forever.
    add("payload size wraps a 32-bit offset",
        [](Bytes& f) { AddBlock(f, 0x0B, 0xFFFFFFE0, 0); AddBlock(f, 0xAC, 0, 0); }, false);
    // Only 20 bytes follow the first header, too few for another, so nothing is found.
    add("truncated second header", [](Bytes& f) { AddBlock(f, 0x0B, 0, 0); f.resize(f.size() + 20, 0xAC); }, false);
    // A partition header is reported from its header alone, even when its claimed payload does not
    // fit.
    add("partition header whose payload runs past the end", [](Bytes& f) { AddBlock(f, 0xAC, 0xFFFFFFFF, 0); }, true,
        0, true);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = FindPartitionBlock(c.file.data(), c.file.size());
        ASSERT_EQ(r.has_value(), c.found);
        if (!r) continue;
        EXPECT_EQ(r->offset, c.offset);
        EXPECT_EQ(r->bV1, c.v1);
    }
    // A null buffer yields nothing whatever length is given.
    EXPECT_FALSE(FindPartitionBlock(nullptr, 100).has_value());
}

}  // namespace
