/*
 * Turns a chosen .sha or .dfu file into the file the DFU download sends. `PrepareDownloadFile`
 * resets `options.bShaBlock`, creates the temporary output, and dispatches on the lower-cased
 * extension to `EncapsulateShaFile` or `ResuffixDfuFile`. Each of those writes the command blocks
 * and then the content. Only after writing do they resolve the target identifiers and append a DFU
 * suffix to the written file. Failures go to a trace line through `ctx`, or to a message box when
 * unknown type or suffix failure.
 */
#include "workflows/firmware_convert.h"

#include "dfu/dfu_suffix.h"
#include "workflows/command_blocks.h"
#include "platform/win/file_bytes.h"
#include "workflows/host_files.h"
#include "workflows/image_block.h"

namespace {

constexpr const char* kErrorCaption = "Error";
constexpr const char* kSuffixFailed = "Failed to add the DFU Suffix";

// The command blocks that go in front of the image in the output that is downloaded.
bool WriteCommandBlocks(ByteFileWriter& out, const ConversionOptions& options)
{
    // Flash chip 0 takes precedence when both chip options are set. `&& ok` sits after each write,
    // so every write is still attempted after an earlier failure.
    bool ok = true;
    if (options.bFlashChip0) {
        ok = out.Write(BuildCommandBlock(CommandBlockId::FlashChip0).data(), IMAGE_BLOCK_HEADER_LENGTH) && ok;
    } else if (options.bFlashChip1) {
        ok = out.Write(BuildCommandBlock(CommandBlockId::FlashChip1).data(), IMAGE_BLOCK_HEADER_LENGTH) && ok;
    }
    if (options.bShaBlock)
        ok = out.Write(BuildCommandBlock(CommandBlockId::ShaImage).data(), IMAGE_BLOCK_HEADER_LENGTH) && ok;
    return ok;
}

bool AppendSuffix(const DfuTargetIds& ids, const CString& path, const FirmwareContext& ctx)
{
    // The suffix is added to the file already written at `path`. A failure here is shown as a
    // message box, not a trace line.
    if (AddDfuSuffix(ids, path) == DFU_SUFFIX_OK) return true;
    ctx.Message(kSuffixFailed, kErrorCaption);
    return false;
}

}  // namespace

std::optional<DfuTargetIds> ResolveTargetIds(const FirmwareTargets& targets, const FirmwareContext& ctx)
{
    // The SPC printer's identifiers take precedence even when a device is also given.
    if (targets.spcPrinter) return targets.spcPrinter;
    if (!targets.device) {
        ctx.Trace("Failed to add DFU suffix, no device is connected.");
        return std::nullopt;
    }
    if (!targets.device->bDfuSide) {
        CString line;
        // `%#x` prints the PID with a 0x prefix; for example, PID 4660 prints as 0x1234.
        line.Format("Device %s with PID %#x is not in DFU mode - Ignored!", targets.device->strName.GetString(),
                    static_cast<unsigned>(targets.device->ids.idProduct));
        ctx.Trace(line);
        return std::nullopt;
    }
    return targets.device->ids;
}

bool PrepareDownloadFile(const CString& path, const CString& ext, const CString& title, const CString& host,
                         platform::TemporaryFile& out, ConversionOptions& options, const FirmwareTargets& targets,
                         const FirmwareContext& ctx)
{
    CString lower = ext;
    lower.MakeLower();
    const CString outPath = TempFirmwarePath(host, title, TEMP_ENDING_DOWNLOAD);
    // This is cleared on every call, so a true value left by an earlier conversion cannot add the
    // SHA-image block.
    options.bShaBlock = false;
    // The temporary output is created only for the two known types, so an unknown extension
    // creates nothing before its message.
    if (lower == "sha" || lower == "dfu") {
        if (!CreateTempCopy(out, outPath)) {
            ctx.Trace("Failed to create file: " + outPath);
            return false;
        }
    }
    if (lower == "sha") {
        options.bShaBlock = true;
        return EncapsulateShaFile(path, outPath, TempFirmwarePath(host, title, TEMP_ENDING_SIDE_COPY), options, targets,
                                  ctx);
    }
    if (lower == "dfu") {
        // A .dfu file whose title contains "-created" also gets the SHA-image command block in
        // front.
        if (title.Find("-created") >= 0) options.bShaBlock = true;
        return ResuffixDfuFile(path, outPath, options, targets, ctx);
    }
    ctx.Message("Unknown file type - Abort", kErrorCaption);
    return false;
}

bool EncapsulateShaFile(const CString& src, const CString& dst, const CString& sidePath,
                        const ConversionOptions& options, const FirmwareTargets& targets, const FirmwareContext& ctx)
{
    Bytes image;
    if (!ReadWholeFile(src, image)) {
        ctx.Trace("Failed to open SHA file: " + src);
        return false;
    }
    if (image.size() > 0xFFFFFFFFu) {
        // The block header holds a 32-bit payload size.
        ctx.Trace("SHA file too large to wrap: " + src);
        return false;
    }

    platform::TemporaryFile sideCopy;  // declared first: closed before it is removed
    ByteFileWriter out(dst, LinkAtName::Refuse);
    const bool sideMade = CreateTempCopy(sideCopy, sidePath);
    ByteFileWriter side(sidePath, LinkAtName::Refuse);
    if (!out.IsOpen() || !sideMade || !side.IsOpen()) {
        // If `dst` opened, the failure was on the side copy, so that path is named; otherwise
        // `dst` is named.
        ctx.Trace("Failed to create file: " + (out.IsOpen() ? sidePath : dst));
        return false;
    }

    const IMAGE_BLOCK_HEADER header = BuildImageBlockHeader(IMAGE_BLOCK_KINDS[IMAGE_BLOCK_KIND_INDEX_SHA_IMAGE], image.data(), image.size());
    bool written = WriteCommandBlocks(out, options);
    // The side copy gets the header and image but no command blocks.
    written = out.Write(header.data(), header.size()) && out.Write(image) && written;
    written = side.Write(header.data(), header.size()) && side.Write(image) && written;
    // The close results are folded into `written`, so a flush that fails on close counts as a
    // write failure.
    written = out.Close() && written;
    written = side.Close() && written;
    if (!written) {
        ctx.Trace("Failed to write file: " + dst);
        return false;
    }

    // The identifiers are resolved only after writing, so a missing or non-DFU target leaves `dst`
    // written but without a suffix.
    const std::optional<DfuTargetIds> ids = ResolveTargetIds(targets, ctx);
    if (!ids) return false;
    // The side copy first, as the panel always did; only dst is used afterwards.
    if (!AppendSuffix(*ids, sidePath, ctx)) return false;
    return AppendSuffix(*ids, dst, ctx);
}

bool ResuffixDfuFile(const CString& src, const CString& dst, const ConversionOptions& options,
                     const FirmwareTargets& targets, const FirmwareContext& ctx)
{
    Bytes image;
    if (!ReadWholeFile(src, image)) {
        ctx.Trace("Failed to open DFU file: " + src);
        return false;
    }
    if (image.size() < DFU_SUFFIX_LENGTH) {
        ctx.Trace("DFU file too short to hold a DFU suffix: " + src);
        return false;
    }

    ByteFileWriter out(dst, LinkAtName::Refuse);
    if (!out.IsOpen()) {
        ctx.Trace("Failed to create file: " + dst);
        return false;
    }
    bool written = WriteCommandBlocks(out, options);
    // The old suffix is dropped. For example, a 1000-byte file with a 16-byte suffix gives 984
    // image bytes after the command blocks.
    written = out.Write(image.data(), image.size() - DFU_SUFFIX_LENGTH) && written;
    written = out.Close() && written;
    if (!written) {
        ctx.Trace("Failed to write file: " + dst);
        return false;
    }

    const std::optional<DfuTargetIds> ids = ResolveTargetIds(targets, ctx);
    if (!ids) return false;
    return AppendSuffix(*ids, dst, ctx);
}
