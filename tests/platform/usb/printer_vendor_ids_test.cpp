// The installation setting that names the printers' vendors, and the switch that keeps the real
// bus out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/usb/real_usb.h"
#include "platform/win/profile.h"

namespace {

TEST(PrinterVendorIds, ParsesHexListsAndRefusesWhatIsNotAVendorId)
{
    // Each case gives the text, whether ParseVendorIds accepts it, the ids expected on success and
    // the exact error on failure; the accepted texts mix commas, semicolons, spaces and tabs, with
    // or without a 0x or 0X prefix.
    const struct {
        const char* text;
        bool ok;
        std::vector<USHORT> ids;
        const char* error;
    } cases[] = {
        {"0x3E2A", true, {0x3E2A}, ""},
        {"0x3e2a, 1234;abcd\t0XFFFF", true, {0x3E2A, 0x1234, 0xABCD, 0xFFFF}, ""},
        {"", true, {}, ""},
        {"0x3E2A, 0x10000", false, {}, "\"0x10000\" is not a USB vendor id (four hex digits, such as 0x3E2A)"},
        {"3E2A zz", false, {}, "\"zz\" is not a USB vendor id (four hex digits, such as 0x3E2A)"},
        {"0", false, {}, "\"0\" is not a USB vendor id (four hex digits, such as 0x3E2A)"},
    };
    for (const auto& c : cases) {
        // The list starts with a stray id, so a success must replace it rather than append; the
        // empty text must leave it empty.
        std::vector<USHORT> ids{0x9999};
        std::string error;
        EXPECT_EQ(platform::usb::ParseVendorIds(c.text, ids, error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(ids, c.ids) << c.text;
        else
            EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(PrinterVendorIds, TheSettingIsReadFromTheInstallationFileAndABadOneIsReported)
{
    const auto dir = std::filesystem::temp_directory_path() / "kestrun-vendor-ids-test";
    std::filesystem::create_directories(dir);
    std::vector<std::string> reports;
    // The sink captures the local vector by reference, so it is cleared at the end before that
    // vector goes out of scope.
    platform::SetDiagnosticSink([&](const std::string& s) { reports.push_back(s); });

    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is read.
    std::ofstream(dir / "kestrun.conf") << "[Usb]\nPrinterVendorIds=0x3E2A, 0x1234\n";
    EXPECT_EQ(platform::usb::PrinterVendorIdsSetting(dir.string()), (std::vector<USHORT>{0x3E2A, 0x1234}));
    EXPECT_TRUE(reports.empty());

    std::ofstream(dir / "kestrun.conf") << "[Usb]\nPrinterVendorIds=0x3E2A, printer\n";
    // One bad entry empties the whole setting rather than keeping the good ids, and exactly one
    // report names the section, key and entry.
    EXPECT_TRUE(platform::usb::PrinterVendorIdsSetting(dir.string()).empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("[Usb] PrinterVendorIds: \"printer\" is not a USB vendor id"), std::string::npos);

    platform::SetDiagnosticSink(nullptr);
    std::filesystem::remove_all(dir);
}

TEST(PrinterVendorIds, TheShippedSettingListsTheSimulatedPrintersVendor)
{
    // Tests run in the bin folder, beside the installation settings.
    const auto ids = platform::usb::PrinterVendorIdsSetting(".");
    EXPECT_NE(std::find(ids.begin(), ids.end(), 0x3E2A), ids.end());
}

TEST(RealUsbSwitch, TheTestRunnerKeepsTheRealBusOut)
{
    EXPECT_TRUE(platform::usb::RealUsbDisabledByEnvironment()) << "every test runs with KESTRUN_NO_USB set";
}

}  // namespace
