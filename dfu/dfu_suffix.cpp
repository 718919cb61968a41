/*
 * Builds and checks the 16-byte suffix. CheckDfuSuffix reads the file's last 16 bytes and hands
 * them to CheckDfuSuffixTail. CheckDfuSuffixTail rebuilds the expected suffix from the tail's own
 * identifiers with FillSuffixHead and a CRC over the caller's content, then compares byte for byte
 * from bcdDFU on. AddDfuSuffix reads the whole file, has BuildDfuSuffix compute the suffix over
 * those bytes, and appends it. If the write fails, it cuts the file back to its old size.
 */
#include "dfu/dfu_suffix.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "dfu/crc32.h"

namespace {

constexpr BYTE kSignature[3] = {0x55, 0x46, 0x44};  // "UFD"

struct ResultText {
    LONG result;
    const char* text;
};
// Looked up by DfuSuffixResultText.
constexpr ResultText kResultTexts[] = {
    {DFU_SUFFIX_OK, "suffix ok"},
    {DFU_SUFFIX_NONE, "no suffix"},
    {DFU_SUFFIX_MISMATCH, "suffix mismatch"},
    {DFU_SUFFIX_OPEN_FAILED, "cannot open file"},
    {DFU_SUFFIX_WRITE_FAILED, "cannot write file"},
};

// Little-endian: 0x0110 is stored as 0x10, 0x01.
void PutWord(BYTE* p, WORD v)
{
    p[0] = LOBYTE(v);
    p[1] = HIBYTE(v);
}

void PutDword(BYTE* p, DWORD v)
{
    // Little-endian: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Everything of a suffix but its CRC.
void FillSuffixHead(BYTE* s, WORD bcdDevice, WORD idProduct, WORD idVendor)
{
    PutWord(s + DFU_SUFFIX_OFS_BCD_DEVICE, bcdDevice);
    PutWord(s + DFU_SUFFIX_OFS_ID_PRODUCT, idProduct);
    PutWord(s + DFU_SUFFIX_OFS_ID_VENDOR, idVendor);
    PutWord(s + DFU_SUFFIX_OFS_BCD_DFU, DFU_SUFFIX_BCD_DFU);
    for (int i = 0; i < 3; ++i) s[DFU_SUFFIX_OFS_SIGNATURE + i] = kSignature[i];
    // The length byte always holds 16, the size of the whole suffix.
    s[DFU_SUFFIX_OFS_LENGTH] = static_cast<BYTE>(DFU_SUFFIX_LENGTH);
}

void Trace(const DfuTraceSink& trace, const CString& line)
{
    if (trace) trace(line);
}

}  // namespace

const char* DfuSuffixResultText(LONG result)
{
    for (const auto& r : kResultTexts)
        if (r.result == result) return r.text;
    // Returned for any code not in the table.
    return "unknown result";
}

LONG CheckDfuSuffixTail(const BYTE* tail, DWORD& idVendor, DWORD& idProduct, DWORD& bcdDevice,
                        const BYTE* content, std::size_t length, const DfuTraceSink& trace)
{
    // Neither a null tail nor a missing signature writes the out values.
    if (!tail) return DFU_SUFFIX_NONE;
    for (int i = 0; i < 3; ++i)
        if (tail[DFU_SUFFIX_OFS_SIGNATURE + i] != kSignature[i]) return DFU_SUFFIX_NONE;

    std::array<BYTE, DFU_SUFFIX_LENGTH> expected{};
    // The identifier bytes are copied over from the tail, so they can never mismatch. They are
    // then parsed for the out values.
    for (std::size_t i = 0; i < DFU_SUFFIX_OFS_BCD_DFU; ++i) expected[i] = tail[i];
    const WORD bcd = MAKEWORD(tail[DFU_SUFFIX_OFS_BCD_DEVICE], tail[DFU_SUFFIX_OFS_BCD_DEVICE + 1]);
    const WORD pid = MAKEWORD(tail[DFU_SUFFIX_OFS_ID_PRODUCT], tail[DFU_SUFFIX_OFS_ID_PRODUCT + 1]);
    const WORD vid = MAKEWORD(tail[DFU_SUFFIX_OFS_ID_VENDOR], tail[DFU_SUFFIX_OFS_ID_VENDOR + 1]);
    FillSuffixHead(expected.data(), bcd, pid, vid);
    idVendor = vid;
    idProduct = pid;
    bcdDevice = bcd;

    // A caller's copy too short to hold a CRC field gives the CRC of nothing, which then fails
    // the comparison rather than reading before the buffer.
    const std::size_t crcLength = (content && length >= 4) ? length - 4 : 0;
    static const BYTE kNothing = 0;
    // For a 1000-byte file, the CRC covers bytes 0 to 995, everything before the CRC field.
    const DWORD crc = DfuCrc32(0, content ? content : &kNothing, crcLength);
    PutDword(expected.data() + DFU_SUFFIX_OFS_CRC, crc);

    // The first differing byte is traced and ends the check; e.g. a wrong CRC shows up at offset
    // 12.
    for (std::size_t i = DFU_SUFFIX_FIRST_CHECKED; i < DFU_SUFFIX_LENGTH; ++i) {
        if (tail[i] != expected[i]) {
            CString line;
            line.Format("DFU Suffix Mismatch at offset(%d): expected(0x%02x), got(0x%02x)", static_cast<int>(i),
                        expected[i], tail[i]);
            Trace(trace, line);
            return DFU_SUFFIX_MISMATCH;
        }
    }
    return DFU_SUFFIX_OK;
}

LONG CheckDfuSuffix(const CString& path, DWORD& idVendor, DWORD& idProduct, DWORD& bcdDevice,
                    const BYTE* content, std::size_t length, const DfuTraceSink& trace)
{
    std::ifstream file(path.str(), std::ios::binary);
    if (!file) {
        Trace(trace, "Failed to open DFU file: " + CString(path) + " to check Suffix.");
        return DFU_SUFFIX_OPEN_FAILED;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // A file shorter than a suffix is reported as having none.
    if (size < static_cast<std::streamoff>(DFU_SUFFIX_LENGTH))
        return CheckDfuSuffixTail(nullptr, idVendor, idProduct, bcdDevice, content, length, trace);

    std::array<BYTE, DFU_SUFFIX_LENGTH> tail{};
    file.seekg(size - static_cast<std::streamoff>(DFU_SUFFIX_LENGTH));
    file.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    // A failed seek or read is reported as an open failure, with the same trace text.
    if (!file) {
        Trace(trace, "Failed to open DFU file: " + CString(path) + " to check Suffix.");
        return DFU_SUFFIX_OPEN_FAILED;
    }
    return CheckDfuSuffixTail(tail.data(), idVendor, idProduct, bcdDevice, content, length, trace);
}

std::array<BYTE, DFU_SUFFIX_LENGTH> BuildDfuSuffix(const DfuTargetIds& ids, const BYTE* content, std::size_t length)
{
    std::array<BYTE, DFU_SUFFIX_LENGTH> suffix{};
    FillSuffixHead(suffix.data(), ids.bcdDevice, ids.idProduct, ids.idVendor);
    // Continuing the CRC over the suffix head: a register value r is carried on as initial ~r.
    static const BYTE kNothing = 0;
    // A null content counts as an empty file.
    const DWORD overContent = DfuCrc32(0, content ? content : &kNothing, content ? length : 0);
    // The CRC field itself is left out: only suffix bytes 0 to 11 are added to the CRC.
    PutDword(suffix.data() + DFU_SUFFIX_OFS_CRC, DfuCrc32(~overContent, suffix.data(), DFU_SUFFIX_OFS_CRC));
    return suffix;
}

LONG AddDfuSuffix(const DfuTargetIds& ids, const CString& path)
{
    // Opening for both reading and writing needs the file to exist already, so a missing file
    // gives DFU_SUFFIX_OPEN_FAILED.
    std::fstream file(path.str(), std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return DFU_SUFFIX_OPEN_FAILED;

    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg gives -1 when it fails.
    if (size < 0) return DFU_SUFFIX_WRITE_FAILED;
    std::vector<BYTE> content(static_cast<std::size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(content.data()), size);
    if (!file) return DFU_SUFFIX_WRITE_FAILED;

    // The CRC covers the whole file as it will be, up to the CRC field itself.
    const std::array<BYTE, DFU_SUFFIX_LENGTH> suffix = BuildDfuSuffix(ids, content.data(), content.size());

    // Written after the last existing byte, so the file grows by exactly 16 bytes.
    file.seekp(0, std::ios::end);
    file.write(reinterpret_cast<const char*>(suffix.data()), static_cast<std::streamsize>(suffix.size()));
    file.flush();
    if (!file) {
        // A half-written suffix would pass for a damaged file later; take the file back to what it was.
        file.close();
        std::error_code ec;
        // The error_code overload keeps a failed truncation from throwing; the result is
        // DFU_SUFFIX_WRITE_FAILED either way.
        std::filesystem::resize_file(path.str(), static_cast<std::uintmax_t>(size), ec);
        return DFU_SUFFIX_WRITE_FAILED;
    }
    file.close();
    // Closing flushes once more and can fail, so the stream is checked after it.
    return file ? DFU_SUFFIX_OK : DFU_SUFFIX_WRITE_FAILED;
}
