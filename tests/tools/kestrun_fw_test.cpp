/*
 * Exercises the kestrun-fw command runner in-process. Each test writes input files into a scratch
 * directory, then calls RunCommand with captured output and error streams. It checks the exit
 * status, the exact messages and, where it matters, the directory listing afterwards. The statuses
 * seen are 0 for success, 1 for a file the command refuses or a missing suffix, 2 for a damaged
 * suffix, 3 for input that cannot be read, and 64 for a bad command line. Refusals and failures
 * are checked to leave the files unchanged and write nothing under the output name.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "dfu/dfu_suffix.h"
#include "tests/workflows/test_files.h"
#include "tools/fwgen/test_images.h"
#include "tools/kestrun-fw/commands.h"

using testfiles::Bytes;

namespace {

class KestrunFw : public testfiles::ScratchDir {
protected:
    // Both streams are cleared before each call, so checks after it see only that command's
    // output, not text left from earlier calls in the same test.
    int Run(std::vector<std::string> args)
    {
        out.str("");
        err.str("");
        return kfw::RunCommand(args, out, err);
    }
    // Stand in for standard output and standard error of the tool.
    std::ostringstream out, err;
};

TEST_F(KestrunFw, CheckSuffixExitStatusAndIds)
{
    const Bytes image = testfiles::Pattern(100);
    // The three ids are vendor, product and bcd, in that order, as the printed "vid=0x0d3a
    // pid=0x0301 bcd=0x0003" shows.
    testfiles::WriteBytes(Path("good.dfu"), fwgen::WithDfuSuffix(image, {0x0D3A, 0x0301, 0x0003}));
    Bytes bad = fwgen::WithDfuSuffix(image, {0x0D3A, 0x0301, 0x0003});
    // The DFU suffix is the last 16 bytes, so size-5 is suffix offset 11. That is the suffix's own
    // length byte, which must be 0x10. The id fields stay intact, so they are still printed beside
    // the mismatch.
    bad[bad.size() - 5] = 0x0C;
    testfiles::WriteBytes(Path("bad.dfu"), bad);
    testfiles::WriteBytes(Path("plain.dfu"), image);

    EXPECT_EQ(Run({"check-suffix", Path("good.dfu")}), 0);
    EXPECT_EQ(out.str(), "suffix ok\nvid=0x0d3a pid=0x0301 bcd=0x0003\n");
    // A file without a suffix is status 1, a damaged suffix 2, and a file that cannot be opened 3.
    // In that last case the message goes to the error stream.
    EXPECT_EQ(Run({"check-suffix", Path("plain.dfu")}), 1);
    EXPECT_EQ(out.str(), "no suffix\n");
    EXPECT_EQ(Run({"check-suffix", Path("bad.dfu")}), 2);
    EXPECT_EQ(out.str(), "suffix mismatch\nvid=0x0d3a pid=0x0301 bcd=0x0003\n");
    EXPECT_EQ(err.str(), "DFU Suffix Mismatch at offset(11): expected(0x10), got(0x0c)\n");
    EXPECT_EQ(Run({"check-suffix", Path("none.dfu")}), 3);
    EXPECT_EQ(err.str(), "Failed to open DFU file: " + Path("none.dfu") + " to check Suffix.\n");
}

TEST_F(KestrunFw, AddSuffixThenCheckRoundTrips)
{
    testfiles::WriteBytes(Path("a.dfu"), testfiles::Pattern(50));
    // Ids are accepted in decimal or hex, in either case: "769" is 0x0301 and "0x3" prints as
    // 0x0003.
    EXPECT_EQ(Run({"add-suffix", Path("a.dfu"), "--vid", "0x0D3A", "--pid", "769", "--bcd", "0x3"}), 0);
    EXPECT_EQ(Run({"check-suffix", Path("a.dfu")}), 0);
    EXPECT_EQ(out.str(), "suffix ok\nvid=0x0d3a pid=0x0301 bcd=0x0003\n");
    // The suffix is added in place: apart from the firmware entry, a.dfu is the only name left in
    // the directory.
    EXPECT_EQ(testfiles::Listing(m_dir), (std::vector<std::string>{"a.dfu", "firmware"}));
}

// A second suffix, or a re-target of a file without one, would overwrite firmware bytes: both are
// refused and the files stay as they were.
TEST_F(KestrunFw, SuffixIsNeitherAddedTwiceNorRetargetedWhereThereIsNone)
{
    const Bytes suffixed = fwgen::WithDfuSuffix(testfiles::Pattern(50), {0x0D3A, 0x0301, 0x0003});
    testfiles::WriteBytes(Path("a.dfu"), suffixed);
    // Adding a suffix to a file that already has one is status 1. The message quotes the existing
    // ids, and the file stays byte-for-byte the same.
    EXPECT_EQ(Run({"add-suffix", Path("a.dfu"), "--vid", "1", "--pid", "2", "--bcd", "3"}), 1);
    EXPECT_EQ(err.str(), "kestrun-fw: " + Path("a.dfu") +
                             " already ends with a DFU suffix (vid=0x0d3a pid=0x0301 bcd=0x0003); nothing was changed\n");
    EXPECT_EQ(testfiles::ReadBytes(Path("a.dfu")), suffixed);

    const Bytes plain = testfiles::Pattern(80);
    testfiles::WriteBytes(Path("plain.dfu"), plain);
    // resuffix on a file with no suffix is refused before the output is created, so re.dfu never
    // appears in the listing below.
    EXPECT_EQ(Run({"resuffix", Path("plain.dfu"), Path("re.dfu"), "--vid", "1", "--pid", "2", "--bcd", "3"}), 1);
    EXPECT_EQ(err.str(), "kestrun-fw: " + Path("plain.dfu") + " has no DFU suffix to re-target; nothing was written\n");
    EXPECT_EQ(testfiles::ReadBytes(Path("plain.dfu")), plain);
    EXPECT_EQ(testfiles::Listing(m_dir), (std::vector<std::string>{"a.dfu", "firmware", "plain.dfu"}));
}

TEST_F(KestrunFw, ClassifyPrintsKindAndFamily)
{
    const auto files = fwgen::SupportFiles();
    for (const auto& f : files) {
        // Only images with a marker are classified here. A three-byte file with no marker is
        // checked separately below.
        if (!f.bHasMarker) continue;
        SCOPED_TRACE(f.name);
        // Each image is written under its base name only, so every file lands directly in the
        // scratch directory.
        const std::string path = Path(std::filesystem::path(f.name).filename().string());
        testfiles::WriteBytes(path, f.bytes);
        // The support images sent to every model carry no family: classified, they are no firmware.
        EXPECT_EQ(Run({"classify", path}), f.family == Invalid ? 1 : 0);
        EXPECT_EQ(out.str(), std::string(FirmwareFileKindText(f.kindAfterClassify)) + " " + FirmwareFamilyText(f.family) + "\n");
    }
    // Input too short to be anything classifies as "DFU Invalid" with status 1.
    testfiles::WriteBytes(Path("junk.dfu"), {1, 2, 3});
    EXPECT_EQ(Run({"classify", Path("junk.dfu")}), 1);
    EXPECT_EQ(out.str(), "DFU Invalid\n");
}

TEST_F(KestrunFw, WrapResuffixAndPartitionMap)
{
    testfiles::WriteBytes(Path("app.sha"), testfiles::Pattern(300));
    EXPECT_EQ(Run({"wrap-sha", Path("app.sha"), Path("app.dfu"), "--vid", "1", "--pid", "2", "--bcd", "3", "--sha-block",
                   "--chip", "1"}),
              0);
    // Wrapping a 300-byte image with these options adds 96 bytes plus the 16-byte suffix:
    // 32+32+32+300+16 = 412 bytes.
    EXPECT_EQ(std::filesystem::file_size(Path("app.dfu")), 32u + 32u + 32u + 300u + 16u);
    EXPECT_EQ(Run({"resuffix", Path("app.dfu"), Path("re.dfu"), "--vid", "0xffff", "--pid", "0x0203", "--bcd", "0"}), 0);
    // resuffix replaces the suffix instead of appending one, so the size is unchanged.
    EXPECT_EQ(std::filesystem::file_size(Path("re.dfu")), std::filesystem::file_size(Path("app.dfu")));
    EXPECT_EQ(Run({"check-suffix", Path("re.dfu")}), 0);
    EXPECT_EQ(out.str(), "suffix ok\nvid=0xffff pid=0x0203 bcd=0x0000\n");

    // Every support file, the .pfi partition map included, is needed under its base name by the
    // partition-map commands that follow.
    for (const auto& f : fwgen::SupportFiles()) {
        const std::string name = std::filesystem::path(f.name).filename().string();
        testfiles::WriteBytes(Path(name), f.bytes);
    }
    const std::string pfi = Path("PartitionMapPellingDef.pfi");
    EXPECT_EQ(Run({"add-partition-map", Path("SamplePellingAppV1.dfu"), "--pfi", pfi, "--out", Path("v1.dfu")}), 0);
    EXPECT_EQ(out.str(), "V1 image: partition map added, written to " + Path("v1.dfu") + "\n");
    EXPECT_EQ(Run({"check-suffix", Path("v1.dfu")}), 0);
    EXPECT_EQ(Run({"add-partition-map", Path("SamplePellingApp.dfu"), "--pfi", pfi, "--out", Path("v2.dfu")}), 0);
    // A file that is not a V1 image is reported and left alone, and no output file is created.
    EXPECT_EQ(out.str(), "not a V1 image: unchanged, nothing written\n");
    EXPECT_FALSE(std::filesystem::exists(Path("v2.dfu")));
    // The map in front makes the result a current image: a second pass changes nothing.
    EXPECT_EQ(Run({"add-partition-map", Path("v1.dfu"), "--pfi", pfi, "--out", Path("v1b.dfu")}), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("v1b.dfu")));
}

TEST_F(KestrunFw, FailuresLeaveNothingUnderTheOutputName)
{
    testfiles::WriteBytes(Path("short.dfu"), testfiles::Pattern(10));
    // A V1 image made with a suffix, so that add-partition-map can get as far as reading the
    // missing .pfi.
    testfiles::WriteBytes(Path("v1.dfu"), fwgen::WithDfuSuffix(fwgen::PlainImage(0xA9, {}, fwgen::PartitionBlock::V1)));
    const auto before = testfiles::Listing(m_dir);
    // Ten bytes are fewer than a 16-byte suffix, so resuffix refuses with status 1. Each missing
    // input below is status 3.
    EXPECT_EQ(Run({"resuffix", Path("short.dfu"), Path("out.dfu"), "--vid", "1", "--pid", "2", "--bcd", "3"}), 1);
    EXPECT_EQ(Run({"wrap-sha", Path("none.sha"), Path("out.dfu"), "--vid", "1", "--pid", "2", "--bcd", "3"}), 3);
    EXPECT_EQ(Run({"add-partition-map", Path("v1.dfu"), "--pfi", Path("none.pfi"), "--out", Path("out.dfu")}), 3);
    EXPECT_EQ(err.str(), "kestrun-fw: cannot read " + Path("none.pfi") + ": no such file\n");
    EXPECT_EQ(Run({"add-suffix", Path("none.dfu"), "--vid", "1", "--pid", "2", "--bcd", "3"}), 3);
    // Every failure above must leave the listing exactly as it was before.
    EXPECT_EQ(testfiles::Listing(m_dir), before);
}

// A folder where a file belongs is read by none of the commands: each says so and exits 3, and
// nothing is written.
TEST_F(KestrunFw, AFolderGivenAsInputIsUnreadable)
{
    const std::string folder = Path("folder.dfu");
    std::filesystem::create_directory(folder);
    const std::string ids[] = {"--vid", "1", "--pid", "2", "--bcd", "3"};
    // Appends the three id options when the command requires them, so that only the folder can be
    // the cause of status 3.
    const auto with = [&](std::vector<std::string> args, bool addIds) {
        if (addIds) args.insert(args.end(), std::begin(ids), std::end(ids));
        return args;
    };
    testfiles::WriteBytes(Path("v1.dfu"), fwgen::WithDfuSuffix(fwgen::PlainImage(0xA9, {}, fwgen::PartitionBlock::V1)));
    const std::vector<std::vector<std::string>> cases = {
        with({"classify", folder}, false),
        with({"check-suffix", folder}, false),
        with({"add-suffix", folder}, true),
        with({"resuffix", folder, Path("out.dfu")}, true),
        with({"wrap-sha", folder, Path("out.dfu")}, true),
        with({"add-partition-map", folder, "--pfi", Path("v1.dfu"), "--out", Path("out.dfu")}, false),
        with({"add-partition-map", Path("v1.dfu"), "--pfi", folder, "--out", Path("out.dfu")}, false),
    };
    const auto before = testfiles::Listing(m_dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(Run(c), 3);
        EXPECT_NE(err.str().find("kestrun-fw: cannot read " + folder + ": it is a folder, not a file\n"), std::string::npos)
            << err.str();
    }
    EXPECT_EQ(testfiles::Listing(m_dir), before);
}

// Odd inputs: each command refuses what it cannot do correctly, says the true reason, and never
// waits on a FIFO or dies of a name the system cannot look up.
TEST_F(KestrunFw, OddInputsAreRefusedWithTheTrueReason)
{
    const std::string fifo = Path("pipe.dfu");
    // Opening a FIFO for reading blocks until a writer appears, so a command that opened it
    // without checking would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A single 5000-character name is longer than the system's name limit, so the file cannot even
    // be looked up.
    const std::string longName = Path(std::string(5000, 'a') + ".dfu");
    testfiles::WriteBytes(Path("random.pfi"), testfiles::Pattern(100, 42));
    testfiles::WriteBytes(Path("empty.pfi"), {});
    testfiles::WriteBytes(Path("empty.sha"), {});
    testfiles::WriteBytes(Path("v1.dfu"), fwgen::WithDfuSuffix(fwgen::PlainImage(0xA9, {}, fwgen::PartitionBlock::V1)));
    // A folder no file can be made in: read-only for a user, immutable for root, who writes
    // into any folder whatever its mode.
    const std::string readOnly = Path("ro/plain.dfu");
    std::filesystem::create_directory(Path("ro"));
    testfiles::WriteBytes(readOnly, testfiles::Pattern(40));
    // Mode 0555 stops an ordinary user from creating files in the folder. Root ignores mode bits,
    // which is why the immutable flag is also set below.
    std::filesystem::permissions(Path("ro"), std::filesystem::perms(0555));
    // Reads the folder's flags, then writes them back with the immutable bit set or cleared. The
    // comma expression updates flags before its address is passed. It returns false if the open or
    // either ioctl fails.
    const auto immutable = [&](bool on) {
        const int fd = open(Path("ro").c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        const bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          ioctl(fd, FS_IOC_SETFLAGS, (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, &flags)) == 0;
        if (fd >= 0) close(fd);
        return done;
    };
    if (geteuid() == 0) {
        ASSERT_TRUE(immutable(true)) << "the scratch file system cannot make a folder read-only for root";
    }
    const std::string out = Path("out.dfu");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"check-suffix", longName}, 3, "Failed to open DFU file: " + longName + " to check Suffix."},
        {{"check-suffix", fifo}, 3, "cannot read " + fifo + ": not a regular file"},
        {{"classify", fifo}, 3, "cannot read " + fifo + ": not a regular file"},
        {{"add-suffix", fifo, "--vid", "1", "--pid", "2", "--bcd", "3"}, 3, "not a regular file"},
        {{"add-suffix", readOnly, "--vid", "1", "--pid", "2", "--bcd", "3"}, 1, "cannot create a file beside " + readOnly},
        {{"add-partition-map", Path("v1.dfu"), "--pfi", Path("random.pfi"), "--out", out}, 1,
         Path("random.pfi") + " is not a partition map"},
        {{"add-partition-map", Path("v1.dfu"), "--pfi", Path("empty.pfi"), "--out", out}, 1,
         Path("empty.pfi") + " is empty: there is no partition map to add"},
        {{"wrap-sha", Path("empty.sha"), out, "--vid", "1", "--pid", "2", "--bcd", "3"}, 1,
         Path("empty.sha") + " is empty: there is no image to wrap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 80));
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        // No case may blame the read-only file as unreadable: it can be read, and only writing
        // next to it fails.
        EXPECT_EQ(err.str().find("cannot read " + readOnly), std::string::npos) << "a readable file is not unreadable";
        // No case may create the output file, whatever its status.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The immutable flag and the 0555 mode are lifted; while either is in place, the folder's
    // entry could not be removed. Then the folder is checked to hold only its original file.
    if (geteuid() == 0) immutable(false);
    std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_all);
    EXPECT_EQ(testfiles::Listing(m_dir / "ro"), std::vector<std::string>{"plain.dfu"});
}

// Classifying looks at the bytes the decision needs: a 5 GiB file is neither read nor held whole.
TEST_F(KestrunFw, ClassifyReadsOnlyWhatItNeeds)
{
    const auto peakKiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // On Linux ru_maxrss is the peak resident size in KiB.
        return usage.ru_maxrss;
    };
    const long before = peakKiB();
    for (const char* name : {"big.dfu", "big.sha", "big.bin"}) {
        SCOPED_TRACE(name);
        {
            std::ofstream create(Path(name));
        }
        // 5ull << 30 is 5 GiB.
        std::filesystem::resize_file(Path(name), 5ull << 30);  // sparse: costs no disk
        // A sparse file reads back as zeros, which classify as no firmware and give status 1.
        EXPECT_EQ(Run({"classify", Path(name)}), 1);
        std::filesystem::remove(Path(name));
    }
    // The peak can only rise, so the growth across all three files bounds what classify added. It
    // must stay under 64 MiB, far below the 5 GiB it would need to hold a file whole.
    EXPECT_LT(peakKiB() - before, 64 * 1024) << "peak resident size grew by KiB";
}

TEST_F(KestrunFw, BadArgumentsGiveUsageAndStatus64)
{
    testfiles::WriteBytes(Path("a.sha"), testfiles::Pattern(30));
    const std::string a = Path("a.sha"), d = Path("d.dfu");
    // Each line is wrong in one way: no command, an unknown command, a missing or extra path, an
    // unknown option, a missing id, and ids that are empty, out of range, not plain hex, negative
    // or repeated. Also a chip number of 2, an option with no value, and a missing output path or
    // --pfi.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"check-suffix"},
        {"check-suffix", a, a},
        {"classify", "--verbose", a},
        {"add-suffix", a, "--vid", "1", "--pid", "2"},
        {"wrap-sha", a, d, "--vid", "0x", "--pid", "2", "--bcd", "3"},
        {"wrap-sha", a, d, "--vid", "70000", "--pid", "2", "--bcd", "3"},
        {"wrap-sha", a, d, "--vid", "12ab", "--pid", "2", "--bcd", "3"},
        {"wrap-sha", a, d, "--vid", "-1", "--pid", "2", "--bcd", "3"},
        {"wrap-sha", a, d, "--vid", "1", "--vid", "1", "--pid", "2", "--bcd", "3"},
        {"wrap-sha", a, d, "--vid", "1", "--pid", "2", "--bcd", "3", "--chip", "2"},
        {"wrap-sha", a, d, "--vid", "1", "--pid", "2", "--bcd"},
        {"resuffix", a, "--vid", "1", "--pid", "2", "--bcd", "3"},
        {"add-partition-map", a, "--out", d},
    };
    const auto before = testfiles::Listing(m_dir);
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& w : c) joined += w + " ";
        SCOPED_TRACE(joined);
        // Every bad command line gives status 64, puts the usage text on the error stream, prints
        // nothing on standard output and writes no file.
        EXPECT_EQ(Run(c), 64);
        EXPECT_NE(err.str().find("usage: kestrun-fw"), std::string::npos);
        EXPECT_TRUE(out.str().empty());
    }
    EXPECT_EQ(testfiles::Listing(m_dir), before);
    // Only --help prints the usage on standard output, and it exits 0.
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_EQ(out.str(), kfw::kUsage);
}

}  // namespace
