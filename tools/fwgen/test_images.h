#pragma once
// Builders of test firmware images in the formats the firmware-file code reads, each carrying an
// image marker, and the table of support and sample files the build generates.
#include <string>
#include <vector>

#include "dfu/dfu_suffix.h"
#include "sim/markers/image_marker.h"
#include "platform/win/file_bytes.h"
#include "workflows/firmware_file.h"

namespace fwgen {

// Identifiers the generated suffixes name: 0xFFFF, "any", as the DFU standard allows; the
// workflows re-suffix an image for the attached printer before downloading it.
constexpr DfuTargetIds kAnyTarget{0xFFFF, 0xFFFF, 0xFFFF};

enum class PartitionBlock { None, V1, V2 };

// A plain image: a code block (family marker at offset 4) whose payload carries the image marker,
// then, if asked, a partition block (kind 0x00AC) of the given version. `codeBytes` pads the code
// block's payload to that size (a real application's bulk); 0 or less than the marker: no padding.
Bytes PlainImage(BYTE familyMarker, const sim::ImageMarker& marker, PartitionBlock partition = PartitionBlock::None,
                 std::size_t codeBytes = 0);
// `image` with a DFU suffix naming `ids`.
Bytes WithDfuSuffix(Bytes image, const DfuTargetIds& ids = kAnyTarget);
// A SHA-bearing file: 24 leading bytes (byte 4 = `leadingMarker`), `payload`, its bit count and
// its SHA-1 digest; `fakeDigest` stores a digest that does not match.
Bytes ShaFile(BYTE leadingMarker, const Bytes& payload, bool fakeDigest = false);
// The shipped partition map: one partition block (V2 words), family marker of Pelling.
Bytes PartitionMapFile();

struct GeneratedFile {
    std::string name;               // relative to the bin folder ("firmware/..." for the firmware folder)
    Bytes bytes;
    FirmwareFileKind kindAfterClassify;  // what classification leaves the kind at (.bin becomes DFU or SHA)
    FirmwareFamily family;               // what classification says
    bool bHasMarker;                     // false only for the partition map
    sim::ImageMarker marker;
};

// Every support file the workflows need and a few sample applications of both families and all
// three kinds.
std::vector<GeneratedFile> SupportFiles();

// Writes them below `binDir` (making "firmware/"), each through a temporary name. False with a
// reason in `error` on the first failure.
bool WriteSupportFiles(const std::string& binDir, std::string& error);

}  // namespace fwgen
