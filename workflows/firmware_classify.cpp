#include "workflows/firmware_classify.h"

#include <algorithm>
#include <cstdint>

#include "workflows/checksums.h"
#include "platform/win/file_bytes.h"

namespace {

// The family marker, or nothing for a file too short to have one.
int MarkerOf(const BYTE* data, std::size_t size)
{
    return (data && size > FAMILY_MARKER_OFFSET) ? data[FAMILY_MARKER_OFFSET] : -1;
}

}  // namespace

bool ShaFileDigestMatches(const BYTE* data, std::size_t size)
{
    if (!data || size < SHA_FILE_PAYLOAD_OFFSET + SHA_FILE_TRAILER_LENGTH) return false;
    const BYTE* trailer = data + size - SHA_FILE_TRAILER_LENGTH;
    const std::uint32_t bits = (static_cast<std::uint32_t>(trailer[0]) << 24) |
                               (static_cast<std::uint32_t>(trailer[1]) << 16) |
                               (static_cast<std::uint32_t>(trailer[2]) << 8) | trailer[3];
    const std::size_t payloadLength = bits >> 3;
    const std::size_t room = size - SHA_FILE_TRAILER_LENGTH - SHA_FILE_PAYLOAD_OFFSET;
    if (payloadLength > room) return false;
    const Sha1Digest digest = Sha1(data + SHA_FILE_PAYLOAD_OFFSET, payloadLength);
    return std::equal(digest.begin(), digest.end(), trailer + 4);
}

FirmwareFamily ClassifyFirmwareBytes(const BYTE* data, std::size_t size, const CString& path, FirmwareFileKind& kind,
                                     const FirmwareContext& ctx)
{
    const int marker = MarkerOf(data, size);
    if (kind == Bin) {
        ctx.Trace("Inspecting BIN file...");
        kind = (marker == FAMILY_MARKER_TARROW || marker == FAMILY_MARKER_PELLING) ? Dfu : Sha;
    }
    if (kind == Dfu) {
        if (marker == FAMILY_MARKER_TARROW) return Tarrow;
        if (marker == FAMILY_MARKER_PELLING) return Pelling;
        return Invalid;
    }
    if (ShaFileDigestMatches(data, size)) return Tarrow;
    if (marker == FAMILY_MARKER_PELLING) {
        ctx.Trace("Fake Pelling SHA file found!");
        return PellingFakeSha;
    }
    ctx.Trace("Invalid SHA digest found in file: " + path);
    return Invalid;
}

namespace {

// Only the bytes the decision looks at are taken: the marker, and for a digest-bearing file the
// payload its trailer counts and the trailer. `part` reads them, from the file or from memory.
template <class ReadPart>
FirmwareFamily ClassifyByParts(ReadPart part, const CString& path, FirmwareFileKind& kind, const FirmwareContext& ctx)
{
    const auto failed = [&] {
        ctx.Trace("Failed to open DFU file: " + path + " to check Format.");
        return Invalid;
    };
    std::uint64_t size = 0;
    Bytes sample;
    if (!part(0, SHA_FILE_PAYLOAD_OFFSET, sample, &size)) return failed();
    const int marker = MarkerOf(sample.data(), sample.size());
    const bool byMarker =
        kind == Dfu || (kind == Bin && (marker == FAMILY_MARKER_TARROW || marker == FAMILY_MARKER_PELLING));
    if (size > sample.size() && !byMarker && size >= SHA_FILE_PAYLOAD_OFFSET + SHA_FILE_TRAILER_LENGTH) {
        Bytes trailer;
        if (!part(size - SHA_FILE_TRAILER_LENGTH, SHA_FILE_TRAILER_LENGTH, trailer, nullptr)) return failed();
        const std::uint64_t bits = (std::uint64_t{trailer[0]} << 24) | (std::uint64_t{trailer[1]} << 16) |
                                   (std::uint64_t{trailer[2]} << 8) | trailer[3];
        // The sample keeps the verdict of the whole file: its payload and trailer where the
        // count fits the file, else a payload too long for the sample's room as well.
        if ((bits >> 3) <= size - SHA_FILE_TRAILER_LENGTH - SHA_FILE_PAYLOAD_OFFSET &&
            !part(0, SHA_FILE_PAYLOAD_OFFSET + static_cast<std::size_t>(bits >> 3), sample, nullptr))
            return failed();
        sample.insert(sample.end(), trailer.begin(), trailer.end());
    }
    return ClassifyFirmwareBytes(sample.data(), sample.size(), path, kind, ctx);
}

}  // namespace

// A file of gigabytes costs what its decision costs.
FirmwareFamily ClassifyFirmwareFile(const CString& path, FirmwareFileKind& kind, const FirmwareContext& ctx)
{
    const auto part = [&path](std::uint64_t offset, std::size_t length, Bytes& out, std::uint64_t* size) {
        return ReadFilePart(path.str(), offset, length, out, size);
    };
    return ClassifyByParts(part, path, kind, ctx);
}

FirmwareFamily ClassifyFirmwareImage(const Bytes& file, const CString& path, FirmwareFileKind& kind,
                                     const FirmwareContext& ctx)
{
    // The same parts as the file's: a part past the end is cut short, as a read of it would be.
    const auto part = [&file](std::uint64_t offset, std::size_t length, Bytes& out, std::uint64_t* size) {
        if (size) *size = file.size();
        const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, file.size()));
        const std::size_t to = std::min(file.size(), from + length);
        out.assign(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to));
        return true;
    };
    return ClassifyByParts(part, path, kind, ctx);
}
