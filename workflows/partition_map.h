#pragma once
// Old (V1) Pelling images lack the partition map that current printers expect; this puts the
// shipped partition-map block in front of such an image.
#include "platform/win/cstring.h"
#include "platform/win/file_bytes.h"
#include "platform/win/temporary_file.h"
#include "workflows/firmware_context.h"

// Where the partition map comes from and where the longer copy goes for the panel's chosen file:
// <host>/firmware/PartitionMapPellingDef.pfi and <host>/firmware/<title>TempPFI-tmp.dfu.
CString PartitionMapSourcePath(const CString& host);
CString PartitionMapOutputPath(const CString& host, const CString& firmwareTitle);

// Looks for the partition block of the image at `path`. A V1 image is copied to `outPath` behind
// the partition map at `pfiPath`, with its suffix's CRC recomputed over the longer file; `path`
// then names the copy, which `copy` owns from the moment it exists. Any other image leaves `path`
// as it is, `copy` empty, and returns true. False (with a trace line, `copy` empty) when the
// image, the partition map (missing or empty) or the output cannot be used.
// `image`, when given, is the file's content as already read: the file is not opened again.
bool AddPartitionMapIfV1(CString& path, const CString& pfiPath, const CString& outPath, platform::TemporaryFile& copy,
                         const FirmwareContext& ctx, const Bytes* image = nullptr);
