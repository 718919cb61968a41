// The whole stack on emulated hardware: KESTRUN or kestrun-dfu, started without --sim, find the
// printers through vt-usb, the bus driver and the libusb back end, on usbfs nodes that umockdev
// emulates and this test process answers from simulated printers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "child.h"
#include "platform/usb/usbfs_emulation.h"
#include "sim/dfu/sim_attach.h"
#include "sim/spc/sim_spc_attach.h"

namespace {

// Each test plugs simulated printers into UsbHost, whose listener is the usbfs emulation, then
// runs a real child program in m_folder against the emulated nodes.
class RealUsbE2e : public ::testing::Test {
protected:
    // Order matters: the emulation must exist before it becomes UsbHost's listener, and the child
    // folder is named after its root with "-child" appended.
    void SetUp() override
    {
        std::string why;
        // Skipping here leaves m_emulation null, which is how TearDown tells that there is nothing
        // to undo.
        if (!platform::usb::UsbfsEmulation::Available(why))
            GTEST_SKIP() << "no emulated USB: " << why;
        m_emulation = std::make_unique<platform::usb::UsbfsEmulation>();
        platform::usb::UsbHost::Instance().SetListener(m_emulation.get());
        m_folder = m_emulation->Root() + "-child";
        std::filesystem::create_directories(m_folder);
        // permissions() replaces the bits by default, so the folder is left as rwx for its owner
        // alone; the other-user test widens it again.
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all);
    }
    void TearDown() override
    {
        if (!m_emulation)
            return;
        // Printers are unplugged and WaitIdle is called while the listener is still set, so their
        // departures reach the emulation before it is detached and destroyed.
        sim::UnplugAllPrinters();
        sim::UnplugAllSpcPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
        // The listener is cleared before reset so that UsbHost holds no pointer to a destroyed
        // emulation.
        platform::usb::UsbHost::Instance().SetListener(nullptr);
        m_emulation.reset();
        std::filesystem::remove_all(m_folder);
    }
    // Builds the "pelling" model and picks the face it enumerates with; the run-time face gets
    // appVersion "01" only when the model left it empty.
    static sim::SimDfuConfig Pelling(sim::PrinterFace face = sim::PrinterFace::DfuMode)
    {
        sim::SimDfuConfig c;
        sim::MakeModelConfig("pelling", c);
        c.face = face;
        if (face == sim::PrinterFace::DfuRuntime && c.appVersion.empty())
            c.appVersion = "01";
        return c;
    }
    // Formats as four lowercase hex digits after "0x", e.g. 26 gives "0x001a"; the 8-byte buffer
    // holds those six characters and the terminator, and snprintf cuts anything longer.
    static std::string Hex4(unsigned v)
    {
        char text[8];
        std::snprintf(text, sizeof(text), "0x%04x", v);
        return text;
    }
    // The temporary ofstream is flushed and closed at the end of its statement, so the script is
    // complete on disk before the child is started with its path.
    std::string Script(const std::string& name, const std::string& steps)
    {
        const std::string path = m_folder + "/" + name;
        std::ofstream(path) << steps;
        return path;
    }
    // KESTRUN runs headless with its trace on stdout and a time scale of 50; 'extra' is appended
    // after the script, and 150 is the limit handed to Run.
    usbe2e::Result Kestrun(const std::string& script, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--headless", "--trace-stdout", "--time-scale", "50", "--script", script};
        args.insert(args.end(), extra.begin(), extra.end());
        return usbe2e::Run("KESTRUN", args, m_folder, 150);
    }

    std::unique_ptr<platform::usb::UsbfsEmulation> m_emulation;
    std::string m_folder;
};

// One plugged printer, two runs: plain "list" shows its DFU product id, while "--no-usb list" must
// not.
TEST_F(RealUsbE2e, KestrunDfuListsTheEmulatedPrinterUnlessTheRealBusIsLeftOut)
{
    const auto printer = sim::PlugPrinter(Pelling());
    const std::string product = Hex4(printer->Config().dfuProductId);
    const struct {
        std::vector<std::string> args;
        bool listed;
    } cases[] = {{{"list"}, true}, {{"--no-usb", "list"}, false}};
    for (const auto& c : cases) {
        const auto r = usbe2e::Run("kestrun-dfu", c.args, m_folder, 60);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(product) != std::string::npos, c.listed) << r.out;
    }
}

// The printer starts on its run-time face; the output is split at the reset command's header to
// tell what was listed before from what was listed after.
TEST_F(RealUsbE2e, APortResetBringsTheRunTimePrinterBackInDfuMode)
{
    const auto printer = sim::PlugPrinter(Pelling(sim::PrinterFace::DfuRuntime));
    const auto r = usbe2e::Run("kestrun-dfu", {"detach", "list", "reset", "wait", "list"}, m_folder, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto afterReset = r.out.find("command: reset");
    ASSERT_NE(afterReset, std::string::npos) << r.out;
    // Before the reset the run-time face is listed, after it the DFU-mode one (a new device).
    EXPECT_NE(r.out.substr(0, afterReset).find(Hex4(printer->Config().runtimeProductId)), std::string::npos) << r.out;
    EXPECT_NE(r.out.substr(afterReset).find(Hex4(printer->Config().dfuProductId)), std::string::npos) << r.out;
    // The simulated printer's own state confirms the face the second list showed.
    EXPECT_EQ(printer->Face(), sim::PrinterFace::DfuMode);
}

// stallCount 1 makes only the first DFU_GETSTATUS stall, so the second status command gets a real
// answer.
TEST_F(RealUsbE2e, AStallFailsTheRequestAndLeavesThePrinterInDfuError)
{
    auto config = Pelling();
    config.stallRequest = DFU_GETSTATUS;
    config.stallCount = 1;
    sim::PlugPrinter(config);
    // The stall travels as -EPIPE through usbfs and libusb back to Halvex; the printer's own
    // record of it (errSTALLEDPKT) is what the next request reads.
    const auto r = usbe2e::Run("kestrun-dfu", {"status", "status"}, m_folder, 60);
    // Searching from offset 1 passes over a header at the very start of the output, so this finds
    // the second command's header provided the first one opens the output.
    const auto second = r.out.find("command: status", 1);
    ASSERT_NE(second, std::string::npos) << r.out << r.err;
    // The failure must belong to the first command, and the error status and state to the second.
    EXPECT_NE(r.out.substr(0, second).find("error: DFU_GETSTATUS failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("statusText: errSTALLEDPKT", second), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stateText: dfuERROR", second), std::string::npos) << r.out;
}

TEST_F(RealUsbE2e, KestrunShowsThePrinterPresentAtStart)
{
    const auto printer = sim::PlugPrinter(Pelling());
    char product[32];
    // Unlike Hex4, "%x" has no zero padding, matching the way the descriptor dump prints
    // idProduct; the script's wait step blocks until that text appears in the trace.
    std::snprintf(product, sizeof(product), "idProduct: 0x%x", printer->Config().dfuProductId);
    // The Device Descriptor dump lists the selected row.
    const auto r = Kestrun(Script("row.kscript", "menu 32893\ntype 10257 harbour?74\npress 1\npress 10228\nwait " +
                                                     std::string(product) + "\nquit\n"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(product), std::string::npos) << r.out;
}

TEST_F(RealUsbE2e, DownloadsTheSampleApplication)
{
    const auto printer = sim::PlugPrinter(Pelling());
    // The firmware path is taken relative to the test process's working directory, not m_folder.
    const std::string firmware = (std::filesystem::current_path() / "firmware/SamplePellingApp.dfu").string();
    const auto r = Kestrun(Script("download.kscript", "menu 32893\ntype 10257 harbour?74\npress 1\ntimeout 90\nfile " +
                                                          firmware +
                                                          "\npress 10246\nwait Selected file: SamplePellingApp.dfu\n"
                                                          "press 10201\nwait start downloading\n"
                                                          "wait Download completed successfully...\nquit\n"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Download completed successfully..."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error in Download!"), std::string::npos) << r.out;
    // The new application took effect at the reset that ended the download: the printer left the
    // emulated bus and came back on its run-time face during the run.
    EXPECT_EQ(printer->Enumerations(), 1u);
    EXPECT_EQ(printer->Face(), sim::PrinterFace::DfuRuntime);
}

// MakePrinter builds the printer without plugging it, so the flash is in place before
// ReplugPrinter puts it on the bus.
TEST_F(RealUsbE2e, UploadsTheFlashAndSavesTheSameBytes)
{
    const auto printer = sim::MakePrinter(Pelling());
    std::vector<std::uint8_t> flash(10000);
    for (std::size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    printer->SetFlash(flash);
    sim::ReplugPrinter(printer);
    const std::string saved = m_folder + "/uploaded.bin";
    // Advanced layout, Upload opens its dialog; there: Upload, then Save As.
    const auto r = Kestrun(Script("upload.kscript", "menu 32893\ntype 10257 harbour?74\npress 1\ntimeout 90\npress 10202\n"
                                                      "press 10283\nwait packets uploaded successfully!\nfile " +
                                                          saved + "\npress 10284\nwait is created.\nquit\n"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(saved, std::ios::binary);
    // The extra parentheses keep the declaration from parsing as a function; the file is read byte
    // for byte in binary mode.
    const std::vector<std::uint8_t> uploaded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(uploaded, flash) << r.out;
}

TEST_F(RealUsbE2e, APrinterPulledOutMidDownloadFailsTheDownload)
{
    auto config = Pelling();
    // vanishBlock 0 sets the block at which the simulated printer vanishes during the download.
    config.vanishBlock = 0;
    sim::PlugPrinter(config);
    const std::string firmware = (std::filesystem::current_path() / "firmware/SamplePellingApp.dfu").string();
    const auto r = Kestrun(Script("vanish.kscript", "menu 32893\ntype 10257 harbour?74\npress 1\ntimeout 90\nfile " +
                                                        firmware +
                                                        "\npress 10246\nwait Selected file: SamplePellingApp.dfu\n"
                                                        "press 10201\nwait start downloading\n"
                                                        "wait Error in Download!\nquit\n"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Error in Download!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Download completed successfully..."), std::string::npos) << r.out;
}

// Needs root: setpriv can switch the child to uid and gid 65534 only from a privileged parent.
TEST_F(RealUsbE2e, APrinterThatCannotBeOpenedIsNamedAndTheOthersStillWork)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the child runs as another user, which takes root to arrange";
    // The first printer's node is root's only, as without the udev rules; the second one is open.
    m_emulation->SetLockedNodes(true);
    const auto locked = sim::PlugPrinter(Pelling());
    // WaitIdle lets the locked printer's node be created while locking is still on, before it is
    // turned off for the second printer.
    platform::usb::UsbHost::Instance().WaitIdle();
    m_emulation->SetLockedNodes(false);
    auto config = Pelling();
    // Raising the id by 0x100 tells the two printers apart in the output; the cast keeps it 16
    // bits, wrapping ids above 0xff00.
    config.dfuProductId = static_cast<std::uint16_t>(config.dfuProductId + 0x100);
    const auto open = sim::PlugPrinter(config);
    platform::usb::UsbHost::Instance().WaitIdle();
    m_emulation->OpenToOtherUsers();
    const std::string folder = m_folder + "/other-user";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    // others_exec lets the unprivileged child pass through m_folder into its own world-writable
    // subfolder.
    std::filesystem::permissions(m_folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);

    const auto r = usbe2e::Run("kestrun-dfu", {"list"}, folder, 60,
                               {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Built from Hex4 without its "0x", e.g. vendor 0x0abc and product 0x0123 give "USB device
    // 0abc:0123".
    const std::string line = "USB device " + Hex4(locked->Config().vendorId).substr(2) + ":" +
                             Hex4(locked->Config().dfuProductId).substr(2);
    const auto at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err << r.out;
    EXPECT_NE(r.err.find("cannot be opened: permission denied", at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("70-kestrun.rules", at), std::string::npos) << r.err;
    // A second search from just past the first match proves the locked printer is named only once.
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "named once only:\n" << r.err;
    EXPECT_EQ(r.out.find(Hex4(locked->Config().dfuProductId)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Hex4(config.dfuProductId)), std::string::npos) << r.out;

    // KESTRUN names it in its trace as well, once the panel is there, and lists the other one.
    const std::string script = folder + "/notice.kscript";
    // The script lives in the other user's folder and is made readable by all, so the child
    // running as uid 65534 can open it.
    std::ofstream(script) << "timeout 60\nwait cannot be opened: permission denied\nquit\n";
    std::filesystem::permissions(script, std::filesystem::perms::all);
    // This run passes no --time-scale and a limit of 120; the wait requires the permission notice
    // in the trace before quit.
    const auto k = usbe2e::Run("KESTRUN", {"--headless", "--trace-stdout", "--script", script}, folder, 120,
                               {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(k.status, 0) << k.out << k.err;
    EXPECT_NE(k.out.find(line), std::string::npos) << k.out;
    EXPECT_NE(k.err.find(line), std::string::npos) << k.err;
    EXPECT_NE(k.out.find("1 device connected"), std::string::npos) << k.out;
}

}  // namespace
