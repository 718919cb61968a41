#pragma once
// Turning a chosen file into the exact byte stream the DFU download sends: wrapping a .sha image
// into a DFU file, re-targeting the suffix of a .dfu file, command blocks in front.
#include <optional>

#include "platform/win/cstring.h"
#include "platform/win/temporary_file.h"
#include "workflows/firmware_context.h"

// The identifiers the new suffix names: the SPC printer's when one is present, else the device's,
// which must be given and in DFU mode. Traces the reason and gives nothing otherwise.
std::optional<DfuTargetIds> ResolveTargetIds(const FirmwareTargets& targets, const FirmwareContext& ctx);

// Makes <scratch>/<title>-tmp.dfu (ScratchFolder) from the file at `path` for a download: a .sha
// file is wrapped (with the SHA-image command block), a .dfu file re-suffixed (with that block too
// when its title holds "-created"). Sets options.bShaBlock accordingly; `out` owns the output from
// the moment it exists, also after a failure.
bool PrepareDownloadFile(const CString& path, const CString& ext, const CString& title, const CString& host,
                         platform::TemporaryFile& out, ConversionOptions& options, const FirmwareTargets& targets,
                         const FirmwareContext& ctx);

// Wraps the .sha image at `src` into a DFU file at `dst`: the chosen command blocks, a 0x002C
// image block header, the image, a suffix naming the target. `sidePath` receives a copy without
// command blocks on the way and is always removed before returning; dst stays for the caller,
// also after a failure. Neither is written through a link at its name.
bool EncapsulateShaFile(const CString& src, const CString& dst, const CString& sidePath,
                        const ConversionOptions& options, const FirmwareTargets& targets, const FirmwareContext& ctx);

// Copies the .dfu file at `src` to `dst` with the chosen command blocks in front and its last
// 16 bytes (its suffix) replaced by a suffix naming the target.
bool ResuffixDfuFile(const CString& src, const CString& dst, const ConversionOptions& options,
                     const FirmwareTargets& targets, const FirmwareContext& ctx);
