#include "workflows/partition_map.h"

#include "dfu/crc32.h"
#include "platform/win/file_bytes.h"
#include "workflows/host_files.h"
#include "workflows/image_block.h"

namespace {

constexpr std::size_t kCrcLength = 4;

}  // namespace

CString PartitionMapSourcePath(const CString& host) { return FirmwarePath(host, SUPPORT_PARTITION_MAP); }

CString PartitionMapOutputPath(const CString& host, const CString& firmwareTitle)
{
    return TempFirmwarePath(host, firmwareTitle, TEMP_ENDING_PARTITION_MAP);
}

bool AddPartitionMapIfV1(CString& path, const CString& pfiPath, const CString& outPath, platform::TemporaryFile& copy,
                         const FirmwareContext& ctx, const Bytes* given)
{
    Bytes read;
    if (!given && !ReadWholeFile(path, read)) {
        ctx.Trace("Failed to open Pelling DFU file: " + path + " to check Format.");
        return false;
    }
    const Bytes& image = given ? *given : read;
    copy.Remove();

    const std::optional<PartitionBlockInfo> block = FindPartitionBlock(image.data(), image.size());
    if (!block || !block->bV1) return true;

    ctx.Trace("V1 Firmware found. appending extra PFI block...");
    Bytes pfi;
    // An empty partition map would send the V1 image on without the block it was found to need.
    if (!ReadWholeFile(pfiPath, pfi) || pfi.empty()) {
        ctx.Trace("Error opening file for extra PFI block!");
        return false;
    }
    if (!CreateTempCopy(copy, outPath)) {
        ctx.Trace("Error creating file with added PFI block!");
        return false;
    }
    ByteFileWriter out(outPath, LinkAtName::Refuse);
    if (!out.IsOpen()) {
        copy.Remove();
        ctx.Trace("Error creating file with added PFI block!");
        return false;
    }

    // The image keeps its own suffix at the end; only the CRC changes, now over the longer file.
    // A partition block was found, so the image holds at least one 32-byte header.
    Bytes combined;
    combined.reserve(pfi.size() + image.size());
    combined.insert(combined.end(), pfi.begin(), pfi.end());
    combined.insert(combined.end(), image.begin(), image.end() - kCrcLength);
    BYTE crc[kCrcLength];
    WriteLe32(crc, DfuCrc32(0, combined.data(), combined.size()));

    const bool written = out.Write(combined) && out.Write(crc, kCrcLength) && out.Close();
    if (!written) {
        copy.Remove();
        ctx.Trace("Error creating file with added PFI block!");
        return false;
    }
    path = outPath;
    return true;
}
