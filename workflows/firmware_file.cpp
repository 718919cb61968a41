/*
 * Maps file extensions to firmware file kinds, and kinds and families to display text, through two
 * small lookup tables. Each lookup scans its table in order and falls back to a fixed default when
 * nothing matches.
 */
#include "workflows/firmware_file.h"

namespace {

struct KindEntry {
    FirmwareFileKind kind;
    const char* lower;
    const char* upper;
    const char* text;
};
constexpr KindEntry kKinds[] = {
    {Dfu, "dfu", "DFU", "DFU"},
    {Sha, "sha", "SHA", "SHA"},
    {Bin, "bin", "BIN", "BIN"},
};

struct FamilyEntry {
    FirmwareFamily family;
    const char* text;
    // The panel text differs from `text` only for the fake-SHA family, which the panel shows under
    // its plain family's name.
    const char* panelText;
};
constexpr FamilyEntry kFamilies[] = {
    {Tarrow, "Tarrow", "Tarrow"},
    {Pelling, "Pelling", "Pelling"},
    {Invalid, "Invalid", "Invalid"},
    {PellingFakeSha, "PellingFakeSha", "Pelling"},
};

}  // namespace

FirmwareFileKind FirmwareFileKindFromExtension(const CString& ext)
{
    for (const auto& k : kKinds)
        if (ext == k.lower || ext == k.upper) return k.kind;
    return Other;
}

CString FirmwareFileExtension(const CString& path)
{
    // `ReverseFind` gives -1 when there is no '/', so `Mid(0)` keeps the whole name. For example,
    // "a/b.tar.dfu" gives "dfu", and "a.d/file" gives an empty string.
    const CString name = path.Mid(path.ReverseFind('/') + 1);
    const int dot = name.ReverseFind('.');
    return dot >= 0 ? name.Mid(dot + 1) : CString();
}

const char* FirmwareFileKindText(FirmwareFileKind kind)
{
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.text;
    return "OTHER";
}

const char* FirmwareFamilyText(FirmwareFamily family)
{
    for (const auto& f : kFamilies)
        if (f.family == family) return f.text;
    // An unlisted family reads as "Invalid", the same text as the `Invalid` entry.
    return "Invalid";
}

const char* FirmwareFamilyPanelText(FirmwareFamily family)
{
    for (const auto& f : kFamilies)
        if (f.family == family) return f.panelText;
    return "Invalid";
}
