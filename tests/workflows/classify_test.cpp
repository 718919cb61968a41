/*
 * Tests for ClassifyFirmwareFile and FirmwareFileKindFromExtension. The Classify fixture writes
 * each case's bytes to one scratch file and classifies it. A context collects every trace line the
 * classifier emits, so each case checks three things: the family, the kind (which the classifier
 * may rewrite), and the exact trace lines. ShaBearing builds the SHA-bearing layout the classifier
 * verifies: 24 leading bytes, the payload, a big-endian 32-bit bit count and a 20-byte SHA-1
 * digest of the payload.
 */
#include <gtest/gtest.h>

#include "tests/workflows/test_files.h"
#include "workflows/checksums.h"
#include "workflows/firmware_classify.h"

using testfiles::Bytes;

namespace {

// Pattern bytes with the marker at index 4, set only when the buffer has a fifth byte; at 4 bytes
// or fewer the pattern is left as it is.
Bytes WithMarker(std::size_t size, BYTE marker)
{
    Bytes b = testfiles::Pattern(size);
    if (size > 4) b[4] = marker;
    return b;
}

// A SHA-bearing file: 24 leading bytes (marker at 4), payload, big-endian bit count, digest.
Bytes ShaBearing(BYTE marker, const Bytes& payload, bool goodDigest = true, std::uint32_t bits = 0xFFFFFFFF)
{
    Bytes f = WithMarker(24, marker);
    f.insert(f.end(), payload.begin(), payload.end());
    // The all-ones default means "derive from the payload": 300 bytes give 2400 bits.
    if (bits == 0xFFFFFFFF) bits = static_cast<std::uint32_t>(payload.size() * 8);
    // Most significant byte first; 2400 is 0x00000960, giving 00 00 09 60.
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<BYTE>(bits >> s));
    Sha1Digest d = Sha1(payload.data(), payload.size());
    // Flipping one bit of the last byte keeps the length but breaks the match. With an empty
    // payload the smallest such file is 24 + 4 + 20 = 48 bytes, which the 47-byte case below falls
    // one short of.
    if (!goodDigest) d[19] ^= 1;
    f.insert(f.end(), d.begin(), d.end());
    return f;
}

class Classify : public testfiles::ScratchDir {
protected:
    // The kind goes by reference because the classifier can change it, as bin inputs coming back
    // as Dfu or Sha show. The lines are cleared first so each call sees only its own trace.
    FirmwareFamily Run(const Bytes& bytes, FirmwareFileKind& kind)
    {
        lines.clear();
        path = Path("fw.img");
        testfiles::WriteBytes(path, bytes);
        FirmwareContext ctx;
        ctx.trace = [this](const CString& l) { lines.push_back(l.str()); };
        return ClassifyFirmwareFile(path.c_str(), kind, ctx);
    }
    std::string path;
    std::vector<std::string> lines;
};

// Only exact lower or upper case maps to a kind; mixed case and the empty extension both give
// Other.
TEST(FirmwareFileKind, OnlyAllLowerOrAllUpperExtensionsNameAKind)
{
    const struct {
        const char* ext;
        FirmwareFileKind kind;
    } cases[] = {{"dfu", Dfu}, {"DFU", Dfu}, {"sha", Sha}, {"SHA", Sha}, {"bin", Bin}, {"BIN", Bin},
                 {"Dfu", Other}, {"sHa", Other}, {"pfi", Other}, {"", Other}};
    for (const auto& c : cases) EXPECT_EQ(FirmwareFileKindFromExtension(c.ext), c.kind) << c.ext;
    EXPECT_STREQ(FirmwareFamilyPanelText(PellingFakeSha), "Pelling");
    EXPECT_STREQ(FirmwareFamilyText(PellingFakeSha), "PellingFakeSha");
}

TEST_F(Classify, ByMarkerAndDigest)
{
    const Bytes payload = testfiles::Pattern(300);
    const std::string invalidSha = "Invalid SHA digest found in file: ";
    struct Case {
        const char* name;
        FirmwareFileKind kindIn;
        Bytes bytes;
        FirmwareFileKind kindOut;
        FirmwareFamily family;
        std::vector<std::string> lines;  // "@" stands for the invalid-digest line with the path
    };
    // For sha inputs a good digest gives Tarrow whatever the marker. A bad digest gives
    // PellingFakeSha only when the marker is 0xA9; otherwise it gives Invalid with the digest
    // line.
    const std::vector<Case> cases = {
        {"dfu Tarrow", Dfu, WithMarker(100, 0xF9), Dfu, Tarrow, {}},
        {"dfu Pelling", Dfu, WithMarker(100, 0xA9), Dfu, Pelling, {}},
        {"dfu no family", Dfu, WithMarker(100, 0x00), Dfu, Invalid, {}},
        {"sha good digest, Pelling marker", Sha, ShaBearing(0xA9, payload), Sha, Tarrow, {}},
        {"sha good digest, empty payload", Sha, ShaBearing(0x00, {}), Sha, Tarrow, {}},
        {"sha bad digest, Pelling marker", Sha, ShaBearing(0xA9, payload, false), Sha, PellingFakeSha,
         {"Fake Pelling SHA file found!"}},
        {"sha bad digest, Tarrow marker", Sha, ShaBearing(0xF9, payload, false), Sha, Invalid, {"@"}},
        {"bin plain Pelling", Bin, WithMarker(100, 0xA9), Dfu, Pelling, {"Inspecting BIN file..."}},
        {"bin plain Tarrow", Bin, WithMarker(100, 0xF9), Dfu, Tarrow, {"Inspecting BIN file..."}},
        {"bin SHA-bearing", Bin, ShaBearing(0x00, payload), Sha, Tarrow, {"Inspecting BIN file..."}},
        {"other kind goes by digest", Other, ShaBearing(0x11, payload), Other, Tarrow, {}},
        // Malformed files: short, or with a bit count that reaches past the file.
        {"dfu of 4 bytes", Dfu, WithMarker(4, 0), Dfu, Invalid, {}},
        {"dfu empty", Dfu, {}, Dfu, Invalid, {}},
        {"bin of 4 bytes", Bin, WithMarker(4, 0), Sha, Invalid, {"Inspecting BIN file...", "@"}},
        {"sha of 5 bytes, Pelling", Sha, WithMarker(5, 0xA9), Sha, PellingFakeSha, {"Fake Pelling SHA file found!"}},
        {"sha of 23 bytes", Sha, WithMarker(23, 0xF9), Sha, Invalid, {"@"}},
        {"sha of 47 bytes", Sha, WithMarker(47, 0xF9), Sha, Invalid, {"@"}},
        {"sha bit count one byte too long", Sha, ShaBearing(0xF9, payload, true, 301 * 8), Sha, Invalid, {"@"}},
        {"sha bit count 0xFFFFFFF8", Sha, ShaBearing(0xF9, payload, true, 0xFFFFFFF8), Sha, Invalid, {"@"}},
        {"sha bit count short of the payload", Sha, ShaBearing(0xF9, payload, true, 299 * 8), Sha, Invalid, {"@"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareFileKind kind = c.kindIn;
        EXPECT_EQ(Run(c.bytes, kind), c.family);
        EXPECT_EQ(kind, c.kindOut);
        std::vector<std::string> expected = c.lines;
        // The invalid-digest line names the file, whose path is only known once Run has set it.
        for (auto& l : expected)
            if (l == "@") l = invalidSha + path;
        EXPECT_EQ(lines, expected);
    }
}

// Here the file is 24 + 40 + 9 + 4 + 20 = 97 bytes. The bit count 325 rounds down to 40 bytes, and
// the nine 0xEE filler bytes are left out of the hash, yet the file still classifies as Tarrow.
TEST_F(Classify, PayloadNeedNotFillTheRoomBeforeTheTrailer)
{
    // Bits that are not a whole byte count round down; bytes between payload and trailer are not hashed.
    const Bytes payload = testfiles::Pattern(40);
    Bytes f = WithMarker(24, 0xF9);
    f.insert(f.end(), payload.begin(), payload.end());
    f.resize(f.size() + 9, 0xEE);
    const std::uint32_t bits = 40 * 8 + 5;
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<BYTE>(bits >> s));
    const Sha1Digest d = Sha1(payload.data(), payload.size());
    f.insert(f.end(), d.begin(), d.end());
    FirmwareFileKind kind = Sha;
    EXPECT_EQ(Run(f, kind), Tarrow);
}

// No file is written: the classifier's open fails, and it returns Invalid with one trace line
// naming the path.
TEST_F(Classify, UnopenableFileIsInvalid)
{
    FirmwareFileKind kind = Dfu;
    std::vector<std::string> got;
    FirmwareContext ctx;
    ctx.trace = [&](const CString& l) { got.push_back(l.str()); };
    const std::string missing = Path("missing.dfu");
    EXPECT_EQ(ClassifyFirmwareFile(missing.c_str(), kind, ctx), Invalid);
    EXPECT_EQ(got, std::vector<std::string>{"Failed to open DFU file: " + missing + " to check Format."});
}

}  // namespace
