/*
 * Runs each kestrun-fw command over the firmware-file workflows. RunCommand picks a handler by the
 * first word, and each handler parses its own options with ParseArgs. Each handler checks its
 * inputs with Readable before anything is written, and returns an exit status from commands.h.
 * Outputs are built in a platform::TemporaryFile made beside the destination. RenameInto moves
 * that file over the destination only after the conversion succeeded.
 */
#include "tools/kestrun-fw/commands.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <system_error>

#include "dfu/dfu_suffix.h"
#include "tools/kestrun-fw/cli_args.h"
#include "platform/win/file_bytes.h"
#include "workflows/firmware_classify.h"
#include "workflows/firmware_convert.h"
#include "workflows/host_files.h"
#include "workflows/image_block.h"
#include "workflows/partition_map.h"

namespace kfw {

const char* const kUsage =
    "usage: kestrun-fw COMMAND ARGS\n"
    "\n"
    "  check-suffix FILE\n"
    "      Checks the DFU suffix of FILE. Prints the result and, when a suffix was found,\n"
    "      vid=0xVVVV pid=0xPPPP bcd=0xDDDD. Exit 0 good suffix, 1 none, 2 mismatch, 3 unreadable.\n"
    "  add-suffix FILE --vid V --pid P --bcd D\n"
    "      Appends a DFU suffix naming V, P, D to FILE.\n"
    "  classify FILE\n"
    "      Prints the file kind (DFU, SHA, BIN, OTHER; a .bin file is shown as what it holds)\n"
    "      and the family (Tarrow, Pelling, PellingFakeSha, Invalid). Exit 1 for Invalid.\n"
    "  wrap-sha SRC DST --vid V --pid P --bcd D [--sha-block] [--chip 0|1]\n"
    "      Wraps the .sha image SRC into the DFU file DST (an empty SRC is refused).\n"
    "  resuffix SRC DST --vid V --pid P --bcd D [--sha-block] [--chip 0|1]\n"
    "      Copies the .dfu file SRC to DST with its suffix re-targeted to V, P, D.\n"
    "  add-partition-map FILE --pfi PFI --out OUT\n"
    "      If FILE is a V1 Pelling image, writes OUT: PFI in front of FILE, CRC recomputed.\n"
    "      Reports whether the image was V1; nothing is written otherwise. PFI must be a\n"
    "      partition map: whole image blocks, one of them a current partition block.\n"
    "\n"
    "Numbers are decimal or 0x-hex. Outputs are written under a temporary name and renamed\n"
    "when complete. Trace lines go to standard error. An input file that cannot be read (missing,\n"
    "a folder, a FIFO or device, no permission): exit 3, nothing written. Bad arguments: exit 64.\n";

namespace {

// Every input is read whole. One that cannot be (missing, a folder, no permission) ends the
// command before anything is written, with a reason and the unreadable-file status.
bool Readable(const std::string& path, std::ostream& err)
{
    // The error_code overload never throws. A path that cannot be looked up yields a status that
    // exists() reports as absent.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    const char* why = nullptr;
    if (!std::filesystem::exists(st))
        why = "no such file";
    else if (std::filesystem::is_directory(st))
        why = "it is a folder, not a file";
    else if (!std::filesystem::is_regular_file(st))
        why = "not a regular file";
    else if (!std::ifstream(path, std::ios::binary))
        why = "permission denied";
    if (why)
        err << "kestrun-fw: cannot read " << path << ": " << why << "\n";
    // One reason at most is printed, and true means none was found.
    return why == nullptr;
}

// What keeps the file from being a partition map to put in front of an image: whole image
// blocks, each with a sound header check, one of them the (current, not V1) partition block.
std::string PartitionMapFault(const Bytes& pfi)
{
    if (pfi.empty()) return "is empty: there is no partition map to add";
    bool partition = false;
    // Walks the file block by block: each step advances by the header length plus that block's
    // payload size, until the offset lands exactly on the end.
    for (std::uint64_t o = 0; o < pfi.size();) {
        const BYTE* h = pfi.data() + o;
        // The remaining length is checked before the header is read, so the header check never
        // reads past the buffer.
        if (pfi.size() - o < IMAGE_BLOCK_HEADER_LENGTH || ImageBlockHeaderCheck(h) != ReadLe32(h + IBH_OFS_HEADER_CHECK))
            return "is not a partition map: no image block at offset " + std::to_string(o);
        if (ReadLe16(h + IBH_OFS_KIND) == IMAGE_BLOCK_KIND_PARTITION)
            partition = ReadLe32(h + IBH_OFS_WORD20) != 0 || ReadLe32(h + IBH_OFS_WORD24) != 0;
        // The sum is taken in 64 bits, so a large 32-bit payload size cannot wrap the offset back
        // into the file.
        o += IMAGE_BLOCK_HEADER_LENGTH + std::uint64_t{ReadLe32(h + IBH_OFS_PAYLOAD_SIZE)};
        if (o > pfi.size()) return "is not a partition map: its last block runs past the end of the file";
    }
    return partition ? std::string() : "is not a partition map: it holds no current partition block";
}

// Returns EXIT_USAGE, so a handler can end with return Usage(...).
int Usage(std::ostream& err, const std::string& why)
{
    err << "kestrun-fw: " << why << "\n" << kUsage;
    return EXIT_USAGE;
}

// The callbacks hold err by reference, so the context must not outlive that stream. ask declines
// every question and logs it as answered No.
FirmwareContext ContextTo(std::ostream& err)
{
    FirmwareContext ctx;
    ctx.trace = [&err](const CString& line) { err << line.str() << "\n"; };
    ctx.message = [&err](const CString& text, const CString& caption) { err << caption.str() << ": " << text.str() << "\n"; };
    ctx.ask = [&err](const CString& text, const CString& caption) {
        err << caption.str() << ": " << text.str() << " (answered No)\n";
        return false;
    };
    return ctx;
}

// Formats the low 16 bits as four lowercase hex digits: 0x1A2 gives "0x01a2". Higher bits are
// dropped.
std::string Hex4(std::uint32_t v)
{
    static const char* digits = "0123456789abcdef";
    std::string s = "0x0000";
    for (int i = 0; i < 4; ++i) s[5 - i] = digits[(v >> (4 * i)) & 0xF];
    return s;
}

// A name beside `path` that nothing else uses, for writing before the final rename.
std::string TempSibling(const std::string& path, const char* tag)
{
    // The name's uniqueness rests on the random number alone; nothing here checks that the name is
    // free.
    std::random_device rd;
    return path + "." + tag + "-" + std::to_string(rd()) + ".tmp";
}

// An output is written under a name of its own, made new beside it (never through a link at
// either name), and renamed over the output when complete.
bool CreateBeside(platform::TemporaryFile& temp, const std::string& path, std::ostream& err)
{
    // errno is saved before any stream output, which could change it.
    if (temp.CreateBeside(path)) return true;
    const int error = errno;
    err << "kestrun-fw: cannot create a file beside " << path << ": " << std::generic_category().message(error) << "\n";
    return false;
}

bool RenameInto(platform::TemporaryFile& temp, const std::string& to, std::ostream& err)
{
    if (temp.KeepAs(to)) return true;
    const int error = errno;
    err << "kestrun-fw: cannot rename " << temp.Path() << " to " << to << ": " << std::generic_category().message(error)
        << "\n";
    return false;
}

// Fields are checked in the order --vid, --pid, --bcd, so the first missing or bad one is
// reported. status is set only on failure. Each value is capped at 0xFFFF to fit a WORD.
std::optional<DfuTargetIds> TargetIdsFrom(const ParsedArgs& a, std::ostream& err, int& status)
{
    DfuTargetIds ids;
    const struct {
        const char* name;
        WORD* field;
    } fields[] = {{"--vid", &ids.idVendor}, {"--pid", &ids.idProduct}, {"--bcd", &ids.bcdDevice}};
    for (const auto& f : fields) {
        const auto it = a.values.find(f.name);
        if (it == a.values.end()) {
            status = Usage(err, std::string("missing ") + f.name);
            return std::nullopt;
        }
        const auto n = ParseNumber(it->second, 0xFFFF);
        if (!n) {
            status = Usage(err, std::string("bad number for ") + f.name + ": " + it->second);
            return std::nullopt;
        }
        *f.field = static_cast<WORD>(*n);
    }
    return ids;
}

int CheckSuffix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // The command takes no options, so any dash word is refused.
    const auto a = ParseArgs(args, {}, {});
    if (!a || a->positional.size() != 1) return Usage(err, "check-suffix takes one FILE");
    const CString path = a->positional[0].c_str();
    Bytes content;
    // A missing file (or a name the system cannot look up) is reported by the check itself, in
    // the panel's words; a folder, a FIFO or a device is not, as the check would only call it
    // unopenable, or wait on it.
    std::error_code ec;
    // Only a path that exists goes through Readable; a missing one falls through to
    // CheckDfuSuffix, which reports it.
    if (std::filesystem::exists(std::filesystem::status(a->positional[0], ec)) && !Readable(a->positional[0], err)) {
        out << DfuSuffixResultText(DFU_SUFFIX_OPEN_FAILED) << "\n";
        return EXIT_NO_FILE;
    }
    ReadWholeFile(path, content);
    DWORD vid = 0, pid = 0, bcd = 0;
    const LONG result = CheckDfuSuffix(path, vid, pid, bcd, content.data(), content.size(),
                                       [&err](const CString& line) { err << line.str() << "\n"; });
    out << DfuSuffixResultText(result) << "\n";
    // The ids are printed only for OK and MISMATCH, the two results where a suffix was found.
    if (result == DFU_SUFFIX_OK || result == DFU_SUFFIX_MISMATCH)
        out << "vid=" << Hex4(vid) << " pid=" << Hex4(pid) << " bcd=" << Hex4(bcd) << "\n";
    switch (result) {
    case DFU_SUFFIX_OK: return EXIT_OK;
    case DFU_SUFFIX_NONE: return EXIT_FAILED;
    case DFU_SUFFIX_MISMATCH: return EXIT_MISMATCH;
    // Any other result, such as an open failure, maps to the unreadable-file status.
    default: return EXIT_NO_FILE;
    }
}

// What the file ends with, without telling anyone: a second suffix or a re-target of a file that
// has none would write over firmware bytes.
LONG SuffixOf(const std::string& path, DWORD& vid, DWORD& pid, DWORD& bcd)
{
    Bytes content;
    // A read failure comes back as OPEN_FAILED, which the callers treat as neither a suffix nor
    // its absence.
    if (!ReadWholeFile(path, content)) return DFU_SUFFIX_OPEN_FAILED;
    return CheckDfuSuffix(path.c_str(), vid, pid, bcd, content.data(), content.size(), [](const CString&) {});
}

int AddSuffix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const auto a = ParseArgs(args, {"--vid", "--pid", "--bcd"}, {});
    if (!a || a->positional.size() != 1) return Usage(err, "add-suffix takes one FILE and --vid, --pid, --bcd");
    int status = EXIT_USAGE;
    const auto ids = TargetIdsFrom(*a, err, status);
    if (!ids) return status;

    const std::string path = a->positional[0];
    if (!Readable(path, err)) return EXIT_NO_FILE;
    DWORD vid = 0, pid = 0, bcd = 0;
    // A mismatching suffix is still a suffix, so both results refuse a second one.
    if (const LONG present = SuffixOf(path, vid, pid, bcd); present == DFU_SUFFIX_OK || present == DFU_SUFFIX_MISMATCH) {
        err << "kestrun-fw: " << path << " already ends with a DFU suffix (vid=" << Hex4(vid) << " pid=" << Hex4(pid)
            << " bcd=" << Hex4(bcd) << "); nothing was changed\n";
        return EXIT_FAILED;
    }
    Bytes content;
    // The file is read a second time, to copy it whole into the temporary.
    if (!ReadWholeFile(path, content)) {
        err << "kestrun-fw: cannot read " << path << "\n";
        return EXIT_NO_FILE;
    }
    platform::TemporaryFile temp;
    if (!CreateBeside(temp, path, err)) return EXIT_FAILED;
    // The suffix is appended to the copy, not to the original, which is only replaced by the final
    // rename.
    ByteFileWriter copy(temp.Path().c_str(), LinkAtName::Refuse);
    if (!copy.Write(content) || !copy.Close()) {
        err << "kestrun-fw: cannot write " << temp.Path() << "\n";
        return EXIT_FAILED;
    }
    std::error_code ec;
    // A failure to read or copy the mode is ignored through ec.
    if (const auto st = std::filesystem::status(path, ec); !ec)
        std::filesystem::permissions(temp.Path(), st.permissions(), ec);  // the file keeps its mode
    const LONG result = AddDfuSuffix(*ids, temp.Path().c_str());
    if (result != DFU_SUFFIX_OK) {
        err << "Failed to add the DFU Suffix (" << DfuSuffixResultText(result) << ")\n";
        return EXIT_FAILED;
    }
    if (!RenameInto(temp, path, err)) return EXIT_FAILED;
    out << "suffix added: vid=" << Hex4(ids->idVendor) << " pid=" << Hex4(ids->idProduct)
        << " bcd=" << Hex4(ids->bcdDevice) << "\n";
    return EXIT_OK;
}

int Classify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const auto a = ParseArgs(args, {}, {});
    if (!a || a->positional.size() != 1) return Usage(err, "classify takes one FILE");
    if (!Readable(a->positional[0], err)) return EXIT_NO_FILE;
    const std::filesystem::path path(a->positional[0]);
    // The starting kind comes from the file's extension alone.
    FirmwareFileKind kind = FirmwareFileKindFromExtension(FirmwareFileExtension(path.string().c_str()));
    const FirmwareFamily family = ClassifyFirmwareFile(path.string().c_str(), kind, ContextTo(err));
    out << FirmwareFileKindText(kind) << " " << FirmwareFamilyText(family) << "\n";
    // Only the Invalid family fails; every other family exits 0.
    return family == Invalid ? EXIT_FAILED : EXIT_OK;
}

// wrap-sha and resuffix: the same arguments, a different conversion.
int Convert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool wrap)
{
    // wrap-sha and resuffix accept exactly the same options.
    const auto a = ParseArgs(args, {"--vid", "--pid", "--bcd", "--chip"}, {"--sha-block"});
    if (!a || a->positional.size() != 2) return Usage(err, "expected SRC DST and --vid, --pid, --bcd");
    int status = EXIT_USAGE;
    const auto ids = TargetIdsFrom(*a, err, status);
    if (!ids) return status;

    ConversionOptions options;
    options.bShaBlock = a->flags.count("--sha-block") > 0;
    if (const auto chip = a->values.find("--chip"); chip != a->values.end()) {
        // The ceiling of 1 admits only 0 or 1, and sets that chip's flag. Without --chip, neither
        // flag is set.
        const auto n = ParseNumber(chip->second, 1);
        if (!n) return Usage(err, "--chip takes 0 or 1");
        (*n == 0 ? options.bFlashChip0 : options.bFlashChip1) = true;
    }
    FirmwareTargets targets;
    targets.spcPrinter = *ids;  // the given ids stand where the attached printer's would

    const std::string& src = a->positional[0];
    const std::string& dst = a->positional[1];
    if (!Readable(src, err)) return EXIT_NO_FILE;
    DWORD vid = 0, pid = 0, bcd = 0;
    std::error_code ec;
    // Only wrap-sha refuses an empty source. If the size cannot be read (ec set), the refusal is
    // skipped.
    if (wrap && std::filesystem::file_size(src, ec) == 0 && !ec) {
        err << "kestrun-fw: " << src << " is empty: there is no image to wrap; nothing was written\n";
        return EXIT_FAILED;
    }
    // resuffix refuses only a file with no suffix; a mismatching suffix is re-targeted, and a read
    // failure falls through to the conversion.
    if (!wrap && SuffixOf(src, vid, pid, bcd) == DFU_SUFFIX_NONE) {
        err << "kestrun-fw: " << src << " has no DFU suffix to re-target; nothing was written\n";
        return EXIT_FAILED;
    }
    platform::TemporaryFile temp;
    if (!CreateBeside(temp, dst, err)) return EXIT_FAILED;
    const FirmwareContext ctx = ContextTo(err);
    const CString written = temp.Path().c_str();
    // Wrapping also gets a second random name beside DST for its side file. Re-suffixing writes
    // only into the temporary.
    const bool ok = wrap ? EncapsulateShaFile(src.c_str(), written, TempSibling(dst, "side").c_str(), options, targets, ctx)
                         : ResuffixDfuFile(src.c_str(), written, options, targets, ctx);
    if (!ok || !RenameInto(temp, dst, err)) return EXIT_FAILED;
    // The size is read from DST after the rename; an error there is ignored.
    out << (wrap ? "wrapped: " : "re-suffixed: ") << dst << " (" << std::filesystem::file_size(dst, ec) << " bytes)\n";
    return EXIT_OK;
}

int AddPartitionMap(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const auto a = ParseArgs(args, {"--pfi", "--out"}, {});
    // ParseArgs does not require options to be present, so both --pfi and --out are checked here.
    if (!a || a->positional.size() != 1 || !a->values.count("--pfi") || !a->values.count("--out"))
        return Usage(err, "add-partition-map takes FILE --pfi PFI --out OUT");
    if (!Readable(a->positional[0], err) || !Readable(a->values.at("--pfi"), err)) return EXIT_NO_FILE;
    const std::string outPath = a->values.at("--out");
    Bytes pfi;
    ReadWholeFile(a->values.at("--pfi"), pfi);
    if (const std::string fault = PartitionMapFault(pfi); !fault.empty()) {
        err << "kestrun-fw: " << a->values.at("--pfi") << " " << fault << "; nothing was written\n";
        return EXIT_FAILED;
    }
    // AddPartitionMapIfV1 gets the name and the temporary. temp.Created() afterwards tells whether
    // anything was written.
    const std::string tempName = TempSibling(outPath, "pfi");
    CString path = a->positional[0].c_str();
    platform::TemporaryFile temp;
    if (!AddPartitionMapIfV1(path, a->values.at("--pfi").c_str(), tempName.c_str(), temp, ContextTo(err)))
        return EXIT_FAILED;
    // Success with no temporary created means the image was not V1. That still exits 0, with
    // nothing written.
    if (!temp.Created()) {
        out << "not a V1 image: unchanged, nothing written\n";
        return EXIT_OK;
    }
    // Made private as every temporary copy is; the output is an ordinary file.
    std::error_code ec;
    // 0644 makes the output owner-writable and world-readable, as an ordinary file; a failure here
    // is ignored.
    std::filesystem::permissions(temp.Path(), std::filesystem::perms(0644), ec);
    if (!RenameInto(temp, outPath, err)) return EXIT_FAILED;
    out << "V1 image: partition map added, written to " << outPath << "\n";
    return EXIT_OK;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // args[0] is the command word; main has already dropped the program name.
    if (args.empty()) return Usage(err, "no command");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Help goes to out with exit 0, unlike usage errors, which go to err with 64.
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return EXIT_OK;
    }
    if (command == "check-suffix") return CheckSuffix(rest, out, err);
    if (command == "add-suffix") return AddSuffix(rest, out, err);
    if (command == "classify") return Classify(rest, out, err);
    if (command == "wrap-sha") return Convert(rest, out, err, true);
    if (command == "resuffix") return Convert(rest, out, err, false);
    if (command == "add-partition-map") return AddPartitionMap(rest, out, err);
    return Usage(err, "unknown command: " + command);
}

}  // namespace kfw
