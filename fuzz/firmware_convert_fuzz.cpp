// libFuzzer target over the firmware conversions, which the firmware-files target does not reach:
// wrapping a .sha image into a DFU file, re-suffixing a .dfu file and putting the partition map in
// front of a V1 image. The input is the chosen file; its first byte also picks the command blocks
// and where the suffix's identifiers come from. Files live in one private folder, emptied after
// every input and removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "dfu/crc32.h"
#include "dfu/dfu_suffix.h"
#include "platform/win/file_bytes.h"
#include "workflows/firmware_convert.h"
#include "workflows/host_files.h"
#include "workflows/image_block.h"
#include "workflows/partition_map.h"

namespace {

std::filesystem::path g_host;

void RemoveHost()
{
    std::error_code ec;
    std::filesystem::remove_all(g_host, ec);
}

void WriteFile(const std::string& path, const BYTE* data, std::size_t size)
{
    ByteFileWriter out(path.c_str());
    if (!out.IsOpen() || !out.Write(data, size) || !out.Close()) std::abort();
}

bool SuffixHolds(const CString& path)
{
    Bytes out;
    if (!ReadWholeFile(path, out) || out.size() < DFU_SUFFIX_LENGTH) return false;
    DWORD vid = 0, pid = 0, bcd = 0;
    return CheckDfuSuffix(path, vid, pid, bcd, out.data(), out.size(), {}) == DFU_SUFFIX_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One folder per fuzzing process, so parallel jobs do not share files.
    g_host = std::filesystem::temp_directory_path() / ("kestrun-convert-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_host / "firmware");
    std::atexit(RemoveHost);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const BYTE steer = size ? data[0] : 0;
    const CString host = g_host.string().c_str();
    const FirmwareContext ctx;  // no trace, no boxes, every question answered No

    ConversionOptions options;
    options.bFlashChip0 = steer & 1;
    options.bFlashChip1 = steer & 2;
    FirmwareTargets targets;
    const DfuTargetIds ids{0x3E2A, static_cast<WORD>(0x0300 | steer), 1};
    if (steer & 4) targets.spcPrinter = ids;
    else if (steer & 8) targets.device = FirmwareDevice{"fuzz", (steer & 16) != 0, ids};

    // The chosen file as a .sha image and as a .dfu file (title with and without "-created").
    for (const char* ext : {"sha", "dfu"}) {
        const std::string src = (g_host / (std::string("App.") + ext)).string();
        WriteFile(src, data, size);
        const CString title = steer & 32 ? "App-created" : "App";
        ConversionOptions o = options;
        {
            platform::TemporaryFile out;
            if (PrepareDownloadFile(src.c_str(), ext, title, host, out, o, targets, ctx) && !SuffixHolds(out.Path().c_str()))
                __builtin_trap();
            // The side copy of a wrap never outlives it.
            if (FileExists(TempFirmwarePath(host, title, TEMP_ENDING_SIDE_COPY))) __builtin_trap();
        }
        // Nor the download copy its owner.
        if (FileExists(TempFirmwarePath(host, title, TEMP_ENDING_DOWNLOAD))) __builtin_trap();
    }

    // The partition map, shipped as a small block, in front of a V1 image.
    const CString pfiPath = PartitionMapSourcePath(host);
    static const BYTE pfi[48] = {0x50, 0x46, 0x49};
    WriteFile(pfiPath.str(), pfi, sizeof pfi);
    const std::string image = (g_host / "App.dfu").string();
    CString path = image.c_str();
    platform::TemporaryFile temp;
    if (AddPartitionMapIfV1(path, pfiPath, PartitionMapOutputPath(host, "App"), temp, ctx) && temp.Created()) {
        Bytes out;
        if (!ReadWholeFile(path, out) || out.size() != sizeof pfi + size) __builtin_trap();
        if (DfuCrc32(0, out.data(), out.size() - 4) != ReadLe32(out.data() + out.size() - 4)) __builtin_trap();
    }

    for (const auto& entry : std::filesystem::directory_iterator(g_host / "firmware"))
        std::filesystem::remove(entry.path());
    for (const char* name : {"App.sha", "App.dfu"}) std::filesystem::remove(g_host / name);
    return 0;
}
