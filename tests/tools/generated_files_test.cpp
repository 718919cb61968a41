/*
 * Checks the firmware generator's support images against the workflows that use them. Every file a
 * workflow names must be generated. Each image must classify as its recorded family and carry its
 * recorded marker, and each .dfu file must end in a suffix that checks out. A marker must still be
 * readable after a .sha image is wrapped into a .dfu file. The files the build wrote into the bin
 * folder must match the generator's bytes. Run with help or with bad options, the generator binary
 * must give the expected exit status and write nothing into the current folder.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "dfu/dfu_suffix.h"
#include "tests/workflows/test_files.h"
#include "tools/fwgen/test_images.h"
#include "workflows/firmware_classify.h"
#include "workflows/firmware_convert.h"
#include "workflows/host_files.h"

namespace {

TEST(GeneratedFiles, EveryFileTheWorkflowsNameIsThere)
{
    std::set<std::string> names;
    for (const auto& f : fwgen::SupportFiles()) names.insert(f.name);
    // substr(1) drops the first character of the path HostPath builds on an empty folder, leaving
    // a name in the same form SupportFiles lists.
    const std::vector<std::string> needed = {
        HostPath("", SUPPORT_SDFU2DFU).str().substr(1),
        HostPath("", SUPPORT_SDFU2DFU_PELLING).str().substr(1),
        HostPath("", SUPPORT_DFU2SDFU).str().substr(1),
        HostPath("", SUPPORT_LOAD_BSP_SHA).str().substr(1),
        HostPath("", SUPPORT_LOAD_BSP_DFU).str().substr(1),
        std::string("firmware/") + SUPPORT_ERASE_USER_SETTINGS,
        std::string("firmware/") + SUPPORT_PARTITION_MAP,
        std::string("firmware/") + SUPPORT_TARROW_BOOT_TITLE + "." + SUPPORT_TARROW_BOOT_EXT,
        std::string("firmware/") + SUPPORT_TARROW_BSP_TITLE + "." + SUPPORT_TARROW_BSP_EXT,
    };
    for (const auto& n : needed) EXPECT_TRUE(names.count(n)) << n;

    // Samples of both families in all three kinds.
    std::set<std::pair<std::string, int>> samples;
    // Samples are keyed by extension and by family (Tarrow as 0, any other valid family as 1), and
    // duplicates collapse in the set, so two families in three extensions give the six pairs
    // expected.
    for (const auto& f : fwgen::SupportFiles())
        if (f.name.find("Sample") != std::string::npos && f.family != Invalid)
            samples.insert({std::filesystem::path(f.name).extension().string(), f.family == Tarrow ? 0 : 1});
    EXPECT_EQ(samples.size(), 6u);
}

TEST(GeneratedFiles, ClassifyDecodeAndSurviveWrapping)
{
    for (const auto& f : fwgen::SupportFiles()) {
        SCOPED_TRACE(f.name);
        // substr(1) drops the extension's dot, which needs every generated name to have an
        // extension.
        const std::string ext = std::filesystem::path(f.name).extension().string().substr(1);
        FirmwareFileKind kind = FirmwareFileKindFromExtension(ext.c_str());
        // Files of kind Other are not classified, but their markers are still checked below.
        if (kind != Other) {
            EXPECT_EQ(ClassifyFirmwareBytes(f.bytes.data(), f.bytes.size(), f.name.c_str(), kind, {}), f.family);
            EXPECT_EQ(kind, f.kindAfterClassify);
        }
        const auto marker = sim::DecodeImageMarker(f.bytes.data(), f.bytes.size());
        // The ASSERT ends the test when a marker's presence differs from the table, before an
        // empty optional could be read below.
        ASSERT_EQ(marker.has_value(), f.bHasMarker);
        if (!marker) continue;
        EXPECT_EQ(*marker, f.marker);
        if (ext == "dfu") {
            DWORD v, p, b;
            // The suffix tail is taken as the file's last 16 bytes, and the whole buffer goes
            // along with it; the vendor, product and device values read into v, p and b are not
            // checked here.
            const auto tail = f.bytes.data() + f.bytes.size() - 16;
            EXPECT_EQ(CheckDfuSuffixTail(tail, v, p, b, f.bytes.data(), f.bytes.size(), {}), DFU_SUFFIX_OK);
        }
    }
}

// Gives the tests their scratch folder through Path().
class GeneratedWrap : public testfiles::ScratchDir {};

TEST_F(GeneratedWrap, MarkerIsReadableInTheDownloadedStream)
{
    const auto files = fwgen::SupportFiles();
    // Dereferences the first file whose name contains BootUpgrade, so the generator must produce
    // one.
    const auto& boot = *std::find_if(files.begin(), files.end(),
                                     [](const auto& f) { return f.name.find("BootUpgrade") != std::string::npos; });
    testfiles::WriteBytes(Path("boot.sha"), boot.bytes);
    FirmwareTargets targets;
    targets.spcPrinter = DfuTargetIds{1, 2, 3};
    ConversionOptions options{true, true, false};
    // The .sha image is wrapped into boot.dfu, with side.dfu also named, for an SPC printer with
    // ids 1, 2, 3; the wrapped file must decode to the same marker as the raw image.
    ASSERT_TRUE(EncapsulateShaFile(Path("boot.sha").c_str(), Path("boot.dfu").c_str(), Path("side.dfu").c_str(), options,
                                   targets, {}));
    const Bytes wrapped = testfiles::ReadBytes(Path("boot.dfu"));
    EXPECT_EQ(sim::DecodeImageMarker(wrapped.data(), wrapped.size()), boot.marker);
}

TEST(GeneratedFiles, TheBuildWroteThemIntoTheBinFolder)
{
    // CTest runs the tests in the bin folder.
    const char* env = std::getenv("KESTRUN_BIN_DIR");
    // KESTRUN_BIN_DIR, when set, takes the place of the current folder; a folder counts as the bin
    // folder only when the kestrun-fwgen binary is in it, and otherwise the test is skipped.
    const std::filesystem::path bin = env ? std::filesystem::path(env) : std::filesystem::current_path();
    if (!std::filesystem::exists(bin / "kestrun-fwgen")) GTEST_SKIP() << "not run from the bin folder";
    for (const auto& f : fwgen::SupportFiles()) {
        SCOPED_TRACE(f.name);
        // Each file must match byte for byte, so images the build left stale fail here.
        EXPECT_EQ(testfiles::ReadBytes((bin / f.name).string()), f.bytes);
    }
}

}  // namespace

namespace {

// The generator's command line: help is help, and an option is never taken for the folder to
// write into.
TEST(FwgenCommandLine, HelpAndOptionsWriteNothing)
{
    // mkdtemp fills in the XXXXXX in place, giving each run a fresh empty folder to cd into.
    char folder[] = "/tmp/kestrun-fwgen-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    struct Case {
        const char* args;
        int status;
    } cases[] = {{"--help", 0}, {"-h", 0}, {"--bogus", 64}, {"", 64}};
    for (const auto& c : cases) {
        // The generator runs inside the empty folder with its output discarded, and it is killed
        // after 30 seconds; a killed run is not a normal exit, so WIFEXITED fails the case.
        const std::string command = std::string("cd ") + folder + " && timeout -s KILL 30 " KESTRUN_FWGEN " " + c.args +
                                    " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
        // An empty folder afterwards shows that no option was taken as the folder to write into.
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.args << " wrote into the current folder";
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
