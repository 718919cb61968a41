/*
 * Tests the DFU suffix code: the CRC it uses, appending a suffix to a file, and checking a file's
 * suffix. A bit-by-bit CRC routine serves as an independent reference, both for the library CRC
 * and for the CRC bytes written into files. The DfuSuffixFile fixture writes images into a scratch
 * folder, suffixes them with AddDfuSuffix and runs CheckDfuSuffix with sentinel out-values and a
 * callback that collects reported lines. Each test can therefore see whether the ids were written
 * and exactly what was reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dfu/crc32.h"
#include "dfu/dfu_suffix.h"
#include "tests/workflows/test_files.h"

using testfiles::Bytes;

namespace {

// Bit-by-bit reference of the suffix CRC, independent of any table or library.
DWORD ReferenceCrc(const Bytes& data)
{
    // Reflected CRC-32 with polynomial 0xEDB88320, all-ones start and no final inversion; that is
    // why results are the complement of the common CRC-32.
    DWORD reg = 0xFFFFFFFF;
    for (BYTE b : data) {
        reg ^= b;
        for (int i = 0; i < 8; ++i) reg = (reg >> 1) ^ ((reg & 1) ? 0xEDB88320u : 0u);
    }
    return reg;
}

TEST(DfuCrc32, MatchesTheDefinedVariant)
{
    struct Case {
        const char* text;
        DWORD crc;
    };
    // The common CRC-32 of "123456789" is 0xCBF43926; the suffix keeps its complement.
    for (const Case& c : {Case{"abc", 0xCADBBE3D}, Case{"123456789", 0x340BC6D9}, Case{"", 0xFFFFFFFF}}) {
        const std::string text = c.text;  // never a null pointer, also when empty
        EXPECT_EQ(DfuCrc32(0, reinterpret_cast<const BYTE*>(text.c_str()), text.size()), c.crc) << c.text;
    }
    const Bytes big = testfiles::Pattern(100003);
    // 100003 bytes, an odd length, checked against the bit-by-bit reference.
    EXPECT_EQ(DfuCrc32(0, big.data(), big.size()), ReferenceCrc(big));
    // A null buffer with a non-zero length yields 0 instead of being read.
    EXPECT_EQ(DfuCrc32(0, nullptr, 10), 0u);
}

TEST(DfuCrc32, ContinuesFromTheComplementOfAnEarlierResult)
{
    const Bytes all = testfiles::Pattern(1000);
    const DWORD first = DfuCrc32(0, all.data(), 300);
    // Since seed 0 starts from all ones, seeding with ~first resumes after the first 300 bytes;
    // the two pieces give the same CRC as all 1000 bytes at once.
    EXPECT_EQ(DfuCrc32(~first, all.data() + 300, 700), DfuCrc32(0, all.data(), all.size()));
}

class DfuSuffixFile : public testfiles::ScratchDir {
protected:
    // A file with `image` and a suffix for `ids`, made by AddDfuSuffix.
    std::string MakeSuffixed(const Bytes& image, DfuTargetIds ids)
    {
        const std::string path = Path("image.dfu");
        testfiles::WriteBytes(path, image);
        EXPECT_EQ(AddDfuSuffix(ids, path.c_str()), DFU_SUFFIX_OK);
        return path;
    }

    LONG Check(const std::string& path, const Bytes& content)
    {
        return CheckDfuSuffix(path.c_str(), vid, pid, bcd, content.data(), content.size(),
                              [this](const CString& line) { lines.push_back(line.str()); });
    }

    // A sentinel in the out-values lets a test tell whether CheckDfuSuffix wrote them.
    static constexpr DWORD kUntouched = 0xDEADBEEF;
    DWORD vid = kUntouched, pid = kUntouched, bcd = kUntouched;
    std::vector<std::string> lines;
    const DfuTargetIds ids{0x0D3A, 0x0301, 0x0003};
};

TEST_F(DfuSuffixFile, AddedSuffixChecksOutAndReturnsTheIds)
{
    const Bytes image = testfiles::Pattern(777);
    const std::string path = MakeSuffixed(image, ids);
    const Bytes file = testfiles::ReadBytes(path);
    ASSERT_EQ(file.size(), image.size() + DFU_SUFFIX_LENGTH);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));
    // The first 12 suffix bytes: bcdDevice, idProduct and idVendor, each little-endian, then
    // bcdDFU 0x0110, the reversed signature "UFD" and the length 16.
    const Bytes expectedTail = {0x03, 0x00, 0x01, 0x03, 0x3A, 0x0D, 0x10, 0x01, 'U', 'F', 'D', 16};
    EXPECT_TRUE(std::equal(expectedTail.begin(), expectedTail.end(), file.end() - 16));
    const Bytes crcPart(file.begin(), file.end() - 4);
    // The last four bytes are the little-endian CRC of everything before them; the top byte is
    // widened to DWORD before the shift by 24, so a byte of 0x80 or more is not shifted into an
    // int's sign bit.
    EXPECT_EQ(DWORD(file[file.size() - 4] | file[file.size() - 3] << 8 | file[file.size() - 2] << 16 |
                    DWORD(file[file.size() - 1]) << 24),
              ReferenceCrc(crcPart));

    EXPECT_EQ(Check(path, file), DFU_SUFFIX_OK);
    EXPECT_EQ(vid, 0x0D3Au);
    EXPECT_EQ(pid, 0x0301u);
    EXPECT_EQ(bcd, 0x0003u);
    EXPECT_TRUE(lines.empty());

    const auto built = BuildDfuSuffix(ids, image.data(), image.size());
    // BuildDfuSuffix on the image alone yields the same 16 bytes.
    EXPECT_TRUE(std::equal(built.begin(), built.end(), file.end() - 16));
}

TEST_F(DfuSuffixFile, ReportsTheFirstDifferingCheckedByte)
{
    const Bytes image = testfiles::Pattern(64);
    struct Case {
        const char* name;
        std::size_t fileOffsetFromEnd;  // byte to change, counted back from the end
        BYTE value;
        const char* line;
    };
    // Suffix offsets: 10 bytes from the end is offset 6, the low byte of bcdDFU (0x10 expected); 5
    // from the end is offset 11, bLength (0x10 expected, 0x0c given).
    const Case cases[] = {
        {"bcdDFU 0x0100", 10, 0x00, "DFU Suffix Mismatch at offset(6): expected(0x10), got(0x00)"},
        {"bLength 0x0C", 5, 0x0C, "DFU Suffix Mismatch at offset(11): expected(0x10), got(0x0c)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        const std::string path = MakeSuffixed(image, ids);
        Bytes file = testfiles::ReadBytes(path);
        file[file.size() - c.fileOffsetFromEnd] = c.value;
        testfiles::WriteBytes(path, file);
        EXPECT_EQ(Check(path, file), DFU_SUFFIX_MISMATCH);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(vid, 0x0D3Au);  // out values are set once the signature is seen
    }
}

TEST_F(DfuSuffixFile, ChangedImageByteFailsAtTheFirstDifferingCrcByte)
{
    const Bytes image = testfiles::Pattern(200);
    const std::string path = MakeSuffixed(image, ids);
    Bytes file = testfiles::ReadBytes(path);
    // Flipping one image bit changes the CRC, so the check fails within suffix offsets 12 to 15.
    file[17] ^= 0x40;
    testfiles::WriteBytes(path, file);

    const DWORD newCrc = ReferenceCrc(Bytes(file.begin(), file.end() - 4));
    int offset = 12;
    while (static_cast<BYTE>(newCrc >> (8 * (offset - 12))) == file[file.size() - 16 + offset]) ++offset;
    // The expected line assumes the low CRC byte already differs, so the mismatch is reported at
    // offset 12.
    ASSERT_EQ(offset, 12) << "pick another byte: the low CRC byte happens to agree";

    EXPECT_EQ(Check(path, file), DFU_SUFFIX_MISMATCH);
    char expected[128];
    std::snprintf(expected, sizeof expected, "DFU Suffix Mismatch at offset(12): expected(0x%02x), got(0x%02x)",
                  static_cast<unsigned>(newCrc & 0xFF), file[file.size() - 4]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], expected);
}

TEST_F(DfuSuffixFile, WithoutSignatureNothingIsReportedOrWritten)
{
    // Sizes below, at and above the 16-byte suffix length.
    for (std::size_t size : {0, 3, 15, 16, 300}) {
        SCOPED_TRACE(size);
        Bytes file = testfiles::Pattern(size);
        // Only the byte at suffix offset 8 is set, so a partial signature must not count.
        if (size >= 16) file[size - 8] = 'U';  // one signature byte right is not enough
        const std::string path = Path("plain.dfu");
        testfiles::WriteBytes(path, file);
        EXPECT_EQ(Check(path, file), DFU_SUFFIX_NONE);
        EXPECT_EQ(vid, kUntouched);
        EXPECT_EQ(pid, kUntouched);
        EXPECT_EQ(bcd, kUntouched);
        EXPECT_TRUE(lines.empty());
    }
}

TEST_F(DfuSuffixFile, UnopenableFileIsReportedWithItsPath)
{
    const std::string path = Path("missing.dfu");
    EXPECT_EQ(Check(path, {}), DFU_SUFFIX_OPEN_FAILED);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to open DFU file: " + path + " to check Suffix.");
    EXPECT_EQ(vid, kUntouched);
}

TEST_F(DfuSuffixFile, ShortOrMissingContentIsAMismatchNotACrash)
{
    const std::string path = MakeSuffixed(testfiles::Pattern(40), ids);
    const Bytes tiny = {1, 2};
    // Two bytes of content are shorter than any suffix, and the check reports a mismatch.
    EXPECT_EQ(Check(path, tiny), DFU_SUFFIX_MISMATCH);
    DWORD v, p, b;
    // A null content pointer with a large size and an empty callback is also a mismatch.
    EXPECT_EQ(CheckDfuSuffix(path.c_str(), v, p, b, nullptr, 1000, {}), DFU_SUFFIX_MISMATCH);
}

TEST_F(DfuSuffixFile, AddReportsFilesItCannotOpenOrExtend)
{
    const std::string missing = Path("missing.dfu");
    EXPECT_EQ(AddDfuSuffix(ids, missing.c_str()), DFU_SUFFIX_OPEN_FAILED);
    // A failed add leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(AddDfuSuffix(ids, Host().c_str()), DFU_SUFFIX_OPEN_FAILED);  // a folder
    if (std::filesystem::exists("/dev/full")) {
        // Where /dev/full exists, it opens but every write fails for lack of space, which gives
        // the write-failure result.
        EXPECT_EQ(AddDfuSuffix(ids, "/dev/full"), DFU_SUFFIX_WRITE_FAILED);
    }
}

}  // namespace
