/*
 * Builds test firmware images and the table of generated support files, then writes them to disk.
 * PlainImage wraps a marker-bearing payload in a code block through Block, optionally followed by
 * a partition block. WithDfuSuffix and ShaFile wrap such an image in the two container layouts.
 * SupportFiles combines these builders into named entries, each with the classification it is
 * expected to get. WriteSupportFiles creates the firmware folder first, then writes every entry
 * through WriteFileAtomically and stops at the first error.
 */
#include "tools/fwgen/test_images.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "workflows/checksums.h"
#include "workflows/image_block.h"

namespace fwgen {
namespace {

// Kind given to the code block of every plain image.
constexpr WORD kCodeBlockKind = 0x000B;
// Number of filler bytes appended after the encoded marker text in each code payload, so a payload
// never consists of the marker text alone.
constexpr std::size_t kFillerLength = 200;

// A block in image-header layout with our own family marker at offset 4.
Bytes Block(BYTE familyMarker, WORD kind, const Bytes& payload, DWORD word20 = 0, DWORD word24 = 0)
{
    // The header check is written last, after the marker and both words are placed, so it covers
    // their final values; changing any header byte after it would leave the check stale.
    IMAGE_BLOCK_HEADER h = BuildImageBlockHeader(kind, payload.data(), payload.size());
    h[IBH_OFS_MARKER] = familyMarker;
    WriteLe32(h.data() + IBH_OFS_WORD20, word20);
    WriteLe32(h.data() + IBH_OFS_WORD24, word24);
    WriteLe32(h.data() + IBH_OFS_HEADER_CHECK, ImageBlockHeaderCheck(h.data()));
    // The output is the header bytes followed directly by the payload, with no padding between
    // them.
    Bytes out(h.begin(), h.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes MarkerPayload(const sim::ImageMarker& marker)
{
    // A marker that fails to encode yields empty text, so the payload is then just the 200 filler
    // bytes. Filler byte i is (i*37+11) truncated to a byte: i=0 gives 11, and i=7 gives 270,
    // stored as 14.
    const std::string text = EncodeImageMarker(marker).value_or(std::string());
    Bytes payload(text.begin(), text.end());
    for (std::size_t i = 0; i < kFillerLength; ++i) payload.push_back(static_cast<BYTE>(i * 37 + 11));
    return payload;
}

// Version and date default to empty, as used for the switch, flush and erase markers.
sim::ImageMarker M(sim::ImageAction action, std::string version = {}, std::string date = {})
{
    return sim::ImageMarker{action, std::move(version), std::move(date)};
}

bool WriteFileAtomically(const std::filesystem::path& path, const Bytes& bytes, std::string& error)
{
    // Writes to the path plus ".part" and renames it into place only after the stream has closed
    // cleanly, so a failed write leaves nothing truncated under the final name; the temporary file
    // is removed on either failure.
    std::filesystem::path temp = path;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // close() flushes the buffer, so the stream state checked below includes the last buffered
        // write.
        out.close();
        if (!out) {
            error = "cannot write " + temp.string();
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing file at the target, so a rerun overwrites
    // earlier output.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot rename " + temp.string() + ": " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

Bytes PlainImage(BYTE familyMarker, const sim::ImageMarker& marker, PartitionBlock partition, std::size_t codeBytes)
{
    Bytes payload = MarkerPayload(marker);
    // Padding starts at the current payload size, so a codeBytes at or below it adds nothing. With
    // a 230-byte marker payload and codeBytes 1000, bytes 230 to 999 are added, each (i*13+7)
    // truncated to a byte.
    for (std::size_t i = payload.size(); i < codeBytes; ++i) payload.push_back(static_cast<BYTE>(i * 13 + 7));
    Bytes image = Block(familyMarker, kCodeBlockKind, payload);
    if (partition != PartitionBlock::None) {
        const Bytes table = {'P', 'A', 'R', 'T', 1, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0};
        // The partition block carries its version in both header words: 0 for V1 and 2 for V2.
        const DWORD word = partition == PartitionBlock::V1 ? 0 : 2;
        const Bytes block = Block(familyMarker, IMAGE_BLOCK_KIND_PARTITION, table, word, word);
        image.insert(image.end(), block.begin(), block.end());
    }
    return image;
}

Bytes WithDfuSuffix(Bytes image, const DfuTargetIds& ids)
{
    // The suffix is built from the image bytes as they stand, so it has to be appended after every
    // block is in place.
    const auto suffix = BuildDfuSuffix(ids, image.data(), image.size());
    image.insert(image.end(), suffix.begin(), suffix.end());
    return image;
}

Bytes ShaFile(BYTE leadingMarker, const Bytes& payload, bool fakeDigest)
{
    // Layout: "KSHA", zeros up to SHA_FILE_PAYLOAD_OFFSET with the leading marker at
    // FAMILY_MARKER_OFFSET, the payload, its length in bits, then the SHA-1 of the payload alone.
    Bytes file = {'K', 'S', 'H', 'A'};
    file.resize(SHA_FILE_PAYLOAD_OFFSET, 0);
    file[FAMILY_MARKER_OFFSET] = leadingMarker;
    file.insert(file.end(), payload.begin(), payload.end());
    const std::uint32_t bits = static_cast<std::uint32_t>(payload.size() * 8);
    // The bit count is written most significant byte first: a 250-byte payload gives 2000 bits,
    // stored as 00 00 07 D0.
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<BYTE>(bits >> shift));
    Sha1Digest digest = Sha1(payload.data(), payload.size());
    // Flipping every bit of the first digest byte guarantees a mismatch while leaving the file's
    // length unchanged.
    if (fakeDigest) digest[0] ^= 0xFF;
    file.insert(file.end(), digest.begin(), digest.end());
    return file;
}

Bytes PartitionMapFile()
{
    const Bytes map = {'P', 'F', 'I', 'M', 2, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 0x80, 0};
    // Here the two header words are 2 and 1, whereas a partition block from PlainImage always has
    // equal words.
    return Block(FAMILY_MARKER_PELLING, IMAGE_BLOCK_KIND_PARTITION, map, 2, 1);
}

std::vector<GeneratedFile> SupportFiles()
{
    using A = sim::ImageAction;
    constexpr BYTE T = FAMILY_MARKER_TARROW;
    constexpr BYTE P = FAMILY_MARKER_PELLING;
    // The images the host sends every model alike (the switch back to SPC, the BSP flushes) carry
    // no family marker: a printer's loader refuses only an image of the other family. The switch
    // to DFU comes in one image per family, and the host picks it by the printer's model.
    constexpr BYTE N = 0x00;
    // Both helpers build unpadded plain images; sha wraps one in a SHA file, and dfu appends a
    // suffix naming kAnyTarget, with no partition block unless one is asked for.
    const auto sha = [](BYTE marker, const sim::ImageMarker& m, bool fake = false) {
        return ShaFile(marker, PlainImage(marker, m), fake);
    };
    const auto dfu = [](BYTE marker, const sim::ImageMarker& m, PartitionBlock p = PartitionBlock::None) {
        return WithDfuSuffix(PlainImage(marker, m, p));
    };

    // The switch, flush and erase markers carry no version or date; the others carry both strings.
    const auto spcToDfu = M(A::SwitchSpcToDfu);
    const auto dfuToSpc = M(A::SwitchDfuToSpc);
    const auto flush = M(A::FlushBsp);
    const auto boot = M(A::BootLoader, "TRW Boot v10", "2010-04-15");
    const auto bsp = M(A::Bsp, "R4 BSP v10", "2010-04-27");
    const auto erase = M(A::EraseUserSettings);
    const auto tarrowApp = M(A::Application, "TRW APP 3.02", "2011-02-14");
    const auto pellingApp = M(A::Application, "PEL APP 5.10", "2011-03-01");
    const auto pellingOldApp = M(A::Application, "PEL APP 4.20", "2009-08-20");
    // Valid-digest SHA files are Tarrow whatever their marker says; a .bin whose marker is no
    // family is read as SHA-bearing.
    return {
        {"SDFU2DFU.sha", sha(T, spcToDfu), Sha, Tarrow, true, spcToDfu},
        {"SDFU2DFUPelling.sha", sha(P, spcToDfu), Sha, Tarrow, true, spcToDfu},
        {"DFU2SDFU.dfu", dfu(N, dfuToSpc), Dfu, Invalid, true, dfuToSpc},
        {"load_bsp.sha", sha(N, flush), Sha, Tarrow, true, flush},
        {"LoadBSP.dfu", dfu(N, flush), Dfu, Invalid, true, flush},
        {"firmware/TRWDFUBootUpgrade_20100415.sha", sha(T, boot), Sha, Tarrow, true, boot},
        {"firmware/R4Bsp_20100427.dfu", dfu(T, bsp), Dfu, Tarrow, true, bsp},
        {"firmware/ERASEUSERSET.dfu", dfu(P, erase, PartitionBlock::V2), Dfu, Pelling, true, erase},
        {"firmware/PartitionMapPellingDef.pfi", PartitionMapFile(), Other, Invalid, false, {}},
        {"firmware/SampleTarrowApp.dfu", dfu(T, tarrowApp), Dfu, Tarrow, true, tarrowApp},
        {"firmware/SampleTarrowApp.sha", sha(T, tarrowApp), Sha, Tarrow, true, tarrowApp},
        {"firmware/SampleTarrowApp.bin", ShaFile(0x00, PlainImage(T, tarrowApp)), Sha, Tarrow, true, tarrowApp},
        {"firmware/SamplePellingApp.dfu", dfu(P, pellingApp, PartitionBlock::V2), Dfu, Pelling, true, pellingApp},
        {"firmware/SamplePellingAppV1.dfu", dfu(P, pellingOldApp, PartitionBlock::V1), Dfu, Pelling, true,
         pellingOldApp},
        {"firmware/SamplePellingApp.sha", sha(P, pellingApp, true), Sha, PellingFakeSha, true, pellingApp},
        {"firmware/SamplePellingApp.bin", PlainImage(P, pellingApp, PartitionBlock::V2), Dfu, Pelling, true,
         pellingApp},
    };
}

bool WriteSupportFiles(const std::string& binDir, std::string& error)
{
    std::error_code ec;
    // create_directories also creates binDir itself when it is missing, and it succeeds when both
    // folders already exist.
    std::filesystem::create_directories(std::filesystem::path(binDir) / "firmware", ec);
    if (ec) {
        error = "cannot create " + binDir + "/firmware: " + ec.message();
        return false;
    }
    // Files already written stay on disk when a later one fails, and error holds only that first
    // failure.
    for (const GeneratedFile& f : SupportFiles())
        if (!WriteFileAtomically(std::filesystem::path(binDir) / f.name, f.bytes, error)) return false;
    return true;
}

}  // namespace fwgen
