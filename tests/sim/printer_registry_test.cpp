// The simulated machine as the program and its scripts see it: printers of both kinds numbered in
// first-plugged order, unplug and replug by number, and a printer keeping its number when an
// image switches it between its DFU and SPC faces (DFU downloads through vt-usb).
#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <set>
#include <unistd.h>

#include "contracts/spc_protocol.h"
#include "tests/sim/dfu_wire.h"
#include "tests/support/dfu_chain_fixture.h"
#include "platform/ui/backend_hooks.h"
#include "sim/dfu/dfu_descriptors.h"
#include "sim/markers/image_marker.h"
#include "sim/spc/sim_spc_attach.h"
#include "sim/spc/spc_descriptors.h"
#include "sim/system/printer_registry.h"
#include "sim/system/printer_store.h"
#include "sim/system/simulated_system.h"

using namespace simtest;

namespace {

class SimulatedMachine : public DfuChain {
protected:
    void SetUp() override
    {
        DfuChain::SetUp();
        sim::InstallSimulatedSystem();
        hooks = platform::ui::RegisteredSimulator();
        ASSERT_TRUE(hooks.attach && hooks.unplug && hooks.replug && hooks.settled);
    }
    void TearDown() override
    {
        sim::RemoveSimulatedSystem();
        EXPECT_TRUE(platform::usb::UsbHost::Instance().AttachedDevices().empty());
        DfuChain::TearDown();
    }

    using Step = bool (*)(const std::string&, std::string&);
    // One script step; like the script, it ends once the bus has delivered what it caused.
    void Do(Step step, const std::string& argument)
    {
        std::string error;
        ASSERT_TRUE(step(argument, error)) << argument << ": " << error;
        platform::usb::WaitForUsbBus();
        EXPECT_TRUE(hooks.settled());
    }

    // Each numbered printer: the face it shows now (D or S) and whether it is on the bus (+ or -).
    static std::string Faces()
    {
        const auto onBus = platform::usb::UsbHost::Instance().AttachedDevices();
        std::string text;
        for (const auto& p : sim::RegisteredPrinters()) {
            const platform::usb::UsbDeviceBackend* face = p.dfu.get();
            if (!face)
                face = p.spc.get();
            const bool on = std::any_of(onBus.begin(), onBus.end(), [&](const auto& d) { return d.get() == face; });
            text += std::string(text.empty() ? "" : " ") + (p.dfu ? 'D' : 'S') + (on ? '+' : '-');
        }
        return text;
    }
    static sim::RegisteredPrinter Printer(std::size_t number) { return sim::RegisteredPrinters().at(number - 1); }

    static std::vector<BYTE> ImageWith(sim::ImageAction action, const char* version)
    {
        std::vector<BYTE> image(700);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<BYTE>(i * 7);
        const std::string marker = *sim::EncodeImageMarker({action, version, ""});
        std::copy(marker.begin(), marker.end(), image.begin() + 250);  // straddles two blocks
        return image;
    }

    // A DFU download as the host makes it through vt-usb, then the manifestation; the image takes
    // effect at the port cycle that follows.
    static void DownloadThroughVtusb(const std::string& path, const std::vector<BYTE>& image)
    {
        constexpr std::size_t kBlock = 256;
        std::vector<BYTE> buffer(4 + kBlock + 1);
        for (USHORT block = 0;; ++block) {
            const std::size_t off = std::min(image.size(), block * kBlock);
            const std::size_t n = std::min(kBlock, image.size() - off);
            std::fill(buffer.begin(), buffer.end(), 0);
            buffer[0] = LOBYTE(block);
            buffer[1] = HIBYTE(block);
            buffer[2] = LOBYTE(static_cast<WORD>(n));
            buffer[3] = HIBYTE(static_cast<WORD>(n));
            if (n)
                std::memcpy(&buffer[4], &image[off], n);
            ASSERT_TRUE(Call(path, IOCTL_DFU_DNLOAD, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0));
            DFUSTATUS s{};
            ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof(s)));
            if (n == 0) {
                ASSERT_EQ(s.bState, 7);  // dfuMANIFEST
                break;
            }
            ASSERT_EQ(s.bState, 5);  // dfuDNLOAD-IDLE
        }
        DFUSTATUS s{};
        ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof(s)));
        ASSERT_EQ(s.bState, 2);  // manifestation tolerant: dfuIDLE
    }

    // The SPC download as the printer takes it in upgrade idle: one block on the download pipe,
    // Download complete, and the port reset that makes the image take effect.
    static void DownloadOnSpcFace(sim::SimSpcPrinter& p, const std::vector<BYTE>& image)
    {
        ASSERT_EQ(p.State(), SPC_STATE_UPGRADE_IDLE);
        const UCHAR pipe = sim::BuildSpcDescriptors(p.Config()).endpointOfInterface.at(p.DownloadInterface());
        std::vector<BYTE> block(SPC_BLOCK_OVERHEAD + image.size(), 0);
        const SPC_MESSAGE_HEADER h{0, 0, 0, 0, static_cast<USHORT>(block.size() - sizeof h)};
        std::memcpy(block.data(), &h, sizeof h);
        block[6] = SPC_CMD_DOWNLOAD_BLOCK;  // block number 0
        std::copy(image.begin(), image.end(), block.begin() + SPC_BLOCK_OVERHEAD);
        ULONG n = 0;
        ASSERT_EQ(p.BulkOrInterruptTransfer(pipe, block.data(), static_cast<ULONG>(block.size()), n), USBD_STATUS_SUCCESS);
        ASSERT_EQ(p.State(), SPC_STATE_READY_FOR_NEXT_BLOCK);

        BYTE command[sizeof h + 2] = {};
        const SPC_MESSAGE_HEADER c{0, 0, 0, 0, 2};
        std::memcpy(command, &c, sizeof c);
        command[6] = SPC_CMD_DOWNLOAD_COMPLETE;
        const USB_DEFAULT_PIPE_SETUP_PACKET setup{0x41, SPC_REQUEST_COMMAND, 0,
                                                  static_cast<USHORT>(p.DownloadInterface()), sizeof command};
        ASSERT_EQ(p.ControlTransfer(setup, command, n), USBD_STATUS_SUCCESS);
        ASSERT_EQ(p.State(), SPC_STATE_WAIT_USB_RESET);
        ASSERT_EQ(p.ResetPort(), USBD_STATUS_SUCCESS);
    }

    // The serial number string the face the printer shows now answers with.
    static std::string SerialShown(const sim::RegisteredPrinter& p)
    {
        if (p.dfu) return sim::StringText(p.dfu->Config(), p.dfu->Face(), false, sim::SIM_STRING_SERIAL);
        return sim::BuildSpcDescriptors(p.spc->Config()).strings.at(sim::SPC_STRING_SERIAL);
    }

    platform::ui::SimulatorHooks hooks;
};

TEST_F(SimulatedMachine, AScriptAsksAPrinterItsStateByNumber)
{
    ASSERT_TRUE(hooks.expectPrinter);
    Do(hooks.attach, "dfu:model=tarrow;spc:model=pelling,state=2,bsp=,key=1");
    struct Case {
        const char* expectation;
        int result;  // 0 met, 1 differs, 2 wrong
        const char* error;
    };
    const Case cases[] = {
        {"1 face=dfu image=bsp boot=v01 bsp=v08 app=1.20 staged=none userset=kept flash=kept state=2", 0, ""},
        {"1 app=R1.20", 0, ""},
        {"2 face=spc image=boot bsp=none app=R2.10 state=2", 0, ""},
        {"1 bsp=v10", 1,
         "printer 1: bsp is v08, expected v10 (face=dfu image=bsp boot=v01 bsp=v08 app=1.20 staged=none userset=kept "
         "flash=kept state=2)"},
        {"2 face=dfu", 1, "printer 2: face is spc, expected dfu ("},
        {"1 colour=red", 2, "unknown printer key \"colour\""},
        {"3 face=dfu", 2, "no simulated device number \"3\" (2 plugged in so far)"},
        {"all face=dfu", 2, "expect-printer takes one printer number"},
        {"1 face", 2, "expected KEY=VALUE, got \"face\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectation);
        std::string error;
        EXPECT_EQ(hooks.expectPrinter(c.expectation, error), c.result);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST_F(SimulatedMachine, NumbersCountEveryPrinterOfEitherKindInFirstPluggedOrder)
{
    Do(hooks.attach, "dfu:model=tarrow;spc:model=pelling");
    Do(hooks.attach, "spc:model=venmoor,count=2;dfu:count=0");
    EXPECT_EQ(Faces(), "D+ S+ S+ S+");
    EXPECT_EQ(DfuPaths().size(), 1u);
    EXPECT_EQ(Printer(2).spc->Config().model, "pelling");
    EXPECT_EQ(sim::AttachedSpcPrinters().size(), 3u);

    Do(hooks.unplug, "2");
    EXPECT_EQ(Faces(), "D+ S- S+ S+");
    Do(hooks.unplug, "1");
    EXPECT_EQ(Faces(), "D- S- S+ S+");
    EXPECT_TRUE(DfuPaths().empty());
    Do(hooks.replug, "2");
    EXPECT_EQ(Faces(), "D- S+ S+ S+");
    Do(hooks.unplug, "all");
    EXPECT_EQ(Faces(), "D- S- S- S-");
    EXPECT_TRUE(platform::usb::UsbHost::Instance().AttachedDevices().empty());
    Do(hooks.replug, "all");
    EXPECT_EQ(Faces(), "D+ S+ S+ S+");
    EXPECT_EQ(DfuPaths().size(), 1u);

    const struct {
        Step step;
        const char* argument;
        const char* error;
    } wrong[] = {
        {hooks.unplug, "5", "no simulated device number \"5\" (4 plugged in so far)"},
        {hooks.replug, "0", "no simulated device number \"0\" (4 plugged in so far)"},
        {hooks.unplug, "2x", "no simulated device number \"2x\" (4 plugged in so far)"},
        {hooks.unplug, "", "no simulated device number \"\" (4 plugged in so far)"},
        {hooks.attach, "spc;dfu:colour=red", "--sim device 2: unknown key \"colour\""},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.argument);
        std::string error;
        EXPECT_FALSE(w.step(w.argument, error));
        EXPECT_EQ(error, w.error);
    }
    platform::usb::WaitForUsbBus();
    EXPECT_EQ(Faces(), "D+ S+ S+ S+");  // a wrong spec plugs nothing, not even its good devices
}

TEST_F(SimulatedMachine, AFaceSwitchImageBringsADfuPrinterBackOnItsSpcFaceUnderItsNumber)
{
    Do(hooks.attach, "spc:model=tarrow;dfu:model=venmoor");
    const std::string location = Printer(2).dfu->Location();
    ASSERT_EQ(DfuPaths().size(), 1u);
    const std::string path = DfuPaths()[0];
    DownloadThroughVtusb(path, ImageWith(sim::ImageAction::SwitchDfuToSpc, "3.50"));
    EXPECT_EQ(Faces(), "S+ D+");  // nothing happens before the reset

    ASSERT_TRUE(Call(path, IOCTL_DFU_CYCLE_PORT, nullptr, 0, nullptr, 0));
    // The numbering follows at once, not once the bus has caught up.
    const auto now = Printer(2);
    ASSERT_TRUE(now.spc);
    EXPECT_FALSE(now.dfu);
    platform::usb::WaitForUsbBus();
    EXPECT_TRUE(hooks.settled());
    EXPECT_EQ(Faces(), "S+ S+");
    EXPECT_TRUE(DfuPaths().empty());
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(now.spc->Config().model, "venmoor");
    EXPECT_EQ(now.spc->Location(), location);
    // The switch image leaves the BSP running: upgrade idle, where the host waits for it.
    EXPECT_EQ(now.spc->State(), SPC_STATE_UPGRADE_IDLE);
    EXPECT_EQ(now.spc->Images().appVersion, "3.50");
    EXPECT_EQ(now.spc->ConfigurationString(), "Venmoor BSP v11 2010-06-01");
    EXPECT_EQ(now.spc->Config().productId, 0x0401);

    // Unplug and replug act on the face it shows now.
    Do(hooks.unplug, "2");
    EXPECT_EQ(Faces(), "S+ S-");
    Do(hooks.replug, "2");
    EXPECT_EQ(Faces(), "S+ S+");
    EXPECT_EQ(Printer(2).spc, now.spc);
}

TEST_F(SimulatedMachine, SpcToDfuAndBackKeepsTheNumberLocationAndApplication)
{
    Do(hooks.attach, "dfu:model=tarrow;spc:model=ossary,state=2,app=3.20");
    const auto spc = Printer(2).spc;
    ASSERT_TRUE(spc);
    const std::string location = spc->Location();

    DownloadOnSpcFace(*spc, ImageWith(sim::ImageAction::SwitchSpcToDfu, ""));
    const auto dfu = Printer(2).dfu;
    ASSERT_TRUE(dfu);
    platform::usb::WaitForUsbBus();
    EXPECT_TRUE(hooks.settled());
    EXPECT_EQ(Faces(), "D+ D+");
    EXPECT_EQ(DfuPaths().size(), 2u);
    EXPECT_EQ(dfu->Face(), sim::PrinterFace::DfuMode);
    EXPECT_EQ(dfu->Config().model, "ossary");
    EXPECT_EQ(dfu->Location(), location);
    EXPECT_EQ(dfu->Config().appVersion, "3.20");

    Do(hooks.unplug, "2");
    EXPECT_EQ(Faces(), "D+ D-");
    EXPECT_EQ(DfuPaths().size(), 1u);
    Do(hooks.replug, "2");
    EXPECT_EQ(Faces(), "D+ D+");

    // And back: the image names no version, so the application the printer had stays.
    std::string path;
    for (const auto& p : DfuPaths()) {
        USB_DEVICE_DESCRIPTOR dd{};
        ASSERT_TRUE(Call(p, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, &dd, sizeof(dd)));
        if (dd.idProduct == 0x0504)  // the Ossary in DFU mode
            path = p;
    }
    ASSERT_FALSE(path.empty());
    DownloadThroughVtusb(path, ImageWith(sim::ImageAction::SwitchDfuToSpc, ""));
    ASSERT_TRUE(Call(path, IOCTL_DFU_RESET_PORT, nullptr, 0, nullptr, 0));
    platform::usb::WaitForUsbBus();
    EXPECT_EQ(Faces(), "D+ S+");
    const auto back = Printer(2).spc;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Location(), location);
    EXPECT_EQ(back->State(), 2);  // the BSP goes on running, in upgrade idle
    EXPECT_EQ(back->Images().appVersion, "3.20");
    EXPECT_EQ(back->ConfigurationString(), "Ossary BSP v12 2010-07-01");
}

// History and result records follow a printer by its serial number: it is the same on its SPC and
// DFU faces, every printer has its own (count=N ones too), and a `--sim` key may set it.
TEST_F(SimulatedMachine, APrinterKeepsItsSerialNumberOnEveryFaceAndNoTwoShareOne)
{
    Do(hooks.attach, "spc:model=pelling,state=2,count=2;dfu:model=tarrow,serial=FLEET-7,count=2;"
                     "spc:model=ossary,serial=SHOP42;dfu:model=venmoor");
    std::vector<std::string> serials;
    for (std::size_t n = 1; n <= 6; ++n) serials.push_back(SerialShown(Printer(n)));
    EXPECT_EQ(serials[2], "FLEET-7");
    EXPECT_EQ(serials[3], "FLEET-7-2");
    EXPECT_EQ(serials[4], "SHOP42");
    EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), serials.size());
    for (const auto& serial : serials) EXPECT_FALSE(serial.empty());

    // To the DFU face and back: the same serial number all the way.
    DownloadOnSpcFace(*Printer(1).spc, ImageWith(sim::ImageAction::SwitchSpcToDfu, ""));
    platform::usb::WaitForUsbBus();
    ASSERT_TRUE(Printer(1).dfu);
    EXPECT_EQ(SerialShown(Printer(1)), serials[0]);
    std::string path;
    for (const auto& p : DfuPaths()) {
        USB_DEVICE_DESCRIPTOR dd{};
        ASSERT_TRUE(Call(p, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, &dd, sizeof(dd)));
        if (dd.idProduct == 0x0304) path = p;  // the only Pelling in DFU mode
    }
    ASSERT_FALSE(path.empty());
    DownloadThroughVtusb(path, ImageWith(sim::ImageAction::SwitchDfuToSpc, ""));
    ASSERT_TRUE(Call(path, IOCTL_DFU_RESET_PORT, nullptr, 0, nullptr, 0));
    platform::usb::WaitForUsbBus();
    ASSERT_TRUE(Printer(1).spc);
    EXPECT_EQ(SerialShown(Printer(1)), serials[0]);
}

TEST_F(SimulatedMachine, APrinterPulledOutWhileItSwitchesComesBackOnItsNewFace)
{
    Do(hooks.attach, "spc:model=pelling,state=2");
    auto spc = Printer(1).spc;
    ASSERT_TRUE(spc);
    // The script pulls the printer out just as the image takes effect.
    spc->onLeaveForDfu = [inner = spc->onLeaveForDfu](sim::SimSpcPrinter& p, const sim::SimDfuConfig& dfu) {
        std::string error;
        EXPECT_TRUE(platform::ui::RegisteredSimulator().unplug("1", error)) << error;
        inner(p, dfu);
    };
    DownloadOnSpcFace(*spc, ImageWith(sim::ImageAction::SwitchSpcToDfu, ""));
    platform::usb::WaitForUsbBus();
    EXPECT_EQ(Faces(), "D-");
    EXPECT_TRUE(DfuPaths().empty());
    Do(hooks.replug, "1");
    EXPECT_EQ(Faces(), "D+");
    EXPECT_EQ(DfuPaths().size(), 1u);
}

// Faults for the faces a printer has not shown yet: the hook changes the new face's configuration,
// or keeps it off the bus until a replug.
TEST_F(SimulatedMachine, FaceSwitchHooksArmFaultsOnTheNextFace)
{
    int made = 0;
    sim::SetFaceSwitchHooks({[&](sim::SimDfuConfig& c) {
                                 c.faultDownload = 2;  // the second download's first block fails
                                 c.faultStatus = DFU_STATUS_errWRITE;
                                 return ++made > 1;    // the first switch drops off the bus
                             },
                             {}});
    Do(hooks.attach, "spc:model=pelling,state=2;spc:model=pelling,state=2");
    DownloadOnSpcFace(*Printer(1).spc, ImageWith(sim::ImageAction::SwitchSpcToDfu, ""));
    DownloadOnSpcFace(*Printer(2).spc, ImageWith(sim::ImageAction::SwitchSpcToDfu, ""));
    platform::usb::WaitForUsbBus();
    sim::SetFaceSwitchHooks({});
    EXPECT_EQ(Faces(), "D- D+");
    Do(hooks.replug, "1");
    EXPECT_EQ(Faces(), "D+ D+");

    const auto paths = DfuPaths();
    ASSERT_EQ(paths.size(), 2u);
    const auto image = ImageWith(sim::ImageAction::Application, "");
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        DownloadThroughVtusb(path, image);  // the first download goes through
        BYTE buffer[4 + 16] = {0, 0, 16, 0};
        ASSERT_TRUE(Call(path, IOCTL_DFU_DNLOAD, buffer, sizeof buffer, nullptr, 0));
        DFUSTATUS s{};
        ASSERT_TRUE(Call(path, IOCTL_DFU_GETSTATUS, nullptr, 0, &s, sizeof(s)));
        EXPECT_EQ(s.bState, 10);  // dfuERROR
        EXPECT_EQ(s.bStatus, DFU_STATUS_errWRITE);
    }
}

// A --sim fault fires once in the printer's life: after a replug the printer does what it is
// asked, so a scenario can show it recovering; ":always" re-arms the fault whenever it fired.
TEST_F(SimulatedMachine, FaultKeysFireOnceUnlessAlways)
{
    // One attempt at what the fault hits, on printer 1: what came of it.
    const auto spcBlock = [] {
        auto p = Printer(1).spc;
        const UCHAR pipe = sim::BuildSpcDescriptors(p->Config()).endpointOfInterface.at(p->DownloadInterface());
        std::vector<BYTE> block(SPC_BLOCK_OVERHEAD + 32, 0);
        const SPC_MESSAGE_HEADER h{0, 0, 0, 0, static_cast<USHORT>(block.size() - sizeof h)};
        std::memcpy(block.data(), &h, sizeof h);
        block[6] = SPC_CMD_DOWNLOAD_BLOCK;
        ULONG n = 0;
        if (p->BulkOrInterruptTransfer(pipe, block.data(), static_cast<ULONG>(block.size()), n) != USBD_STATUS_SUCCESS)
            return std::string("gone");
        return p->State() == SPC_STATE_READY_FOR_NEXT_BLOCK ? std::string("taken") : "state " + std::to_string(p->State());
    };
    const auto spcCommand = [](UCHAR command) {
        return [command] {
            auto p = Printer(1).spc;
            BYTE message[sizeof(SPC_MESSAGE_HEADER) + 2] = {};
            const SPC_MESSAGE_HEADER c{0, 0, 0, 0, 2};
            std::memcpy(message, &c, sizeof c);
            message[6] = command;
            const USB_DEFAULT_PIPE_SETUP_PACKET setup{0x41, SPC_REQUEST_COMMAND, 0,
                                                      static_cast<USHORT>(p->DownloadInterface()), sizeof message};
            ULONG n = 0;
            p->ControlTransfer(setup, message, n);
            platform::usb::WaitForUsbBus();
            return Faces() == "S+" ? "state " + std::to_string(p->State()) : std::string("gone");
        };
    };
    const auto dfuBlock = [] {
        auto p = Printer(1).dfu;
        return ClassOut(*p, DFU_DNLOAD, 0, Pattern(16, 3)).status == USBD_STATUS_SUCCESS ? std::string("taken")
                                                                                         : std::string("refused");
    };
    const auto dfuManifest = [] {
        auto p = Printer(1).dfu;
        ClassOut(*p, DFU_DNLOAD, 0, Pattern(16, 3));
        GetStatus(*p);
        ClassOut(*p, DFU_DNLOAD, 1);
        const Status s = GetStatus(*p);
        return s.usb == USBD_STATUS_SUCCESS ? "state " + std::to_string(s.bState) : std::string("stalled");
    };
    struct Case {
        const char* spec;
        std::function<std::string()> attempt;
        std::string fault, recovered;
    };
    const Case cases[] = {
        {"spc:model=pelling,state=2,vanish=0", spcBlock, "gone", "taken"},
        {"spc:model=pelling,state=2,error=0", spcBlock, "state 32776", "taken"},
        // A detach taken restarts the printer by itself only long after the test has looked.
        {"spc:model=pelling,restart=16000000,vanish=detach", spcCommand(SPC_CMD_DETACH), "gone", "state 1"},
        {"spc:model=pelling,restart=16000000,reject=0", spcCommand(SPC_CMD_DETACH), "state 0", "state 1"},  // rejected: still run time
        {"dfu:model=pelling,vanish=0", dfuBlock, "refused", "taken"},
        {"dfu:model=pelling,stall=dnload", dfuBlock, "refused", "taken"},
        {"dfu:model=pelling,stall=manifest", dfuManifest, "stalled", "state 7"},
    };
    for (const Case& c : cases) {
        for (const bool always : {false, true}) {
            const std::string spec = std::string(c.spec) + (always ? ":always" : "");
            SCOPED_TRACE(spec);
            sim::ForgetRegisteredPrinters();
            platform::usb::WaitForUsbBus();
            Do(hooks.attach, spec);
            EXPECT_EQ(c.attempt(), c.fault);
            Do(hooks.unplug, "1");
            Do(hooks.replug, "1");
            EXPECT_EQ(c.attempt(), always ? c.fault : c.recovered);
        }
    }
    sim::ForgetRegisteredPrinters();
}

// vanish=detach: the printer takes the detach and leaves the bus.
TEST_F(SimulatedMachine, AnSpcPrinterThatVanishesAtDetachLeavesTheBus)
{
    Do(hooks.attach, "spc:model=pelling,vanish=detach");
    auto spc = Printer(1).spc;
    ASSERT_TRUE(spc);
    BYTE command[sizeof(SPC_MESSAGE_HEADER) + 2] = {};
    const SPC_MESSAGE_HEADER c{0, 0, 0, 0, 2};
    std::memcpy(command, &c, sizeof c);
    command[6] = SPC_CMD_DETACH;
    const USB_DEFAULT_PIPE_SETUP_PACKET setup{0x41, SPC_REQUEST_COMMAND, 0, static_cast<USHORT>(spc->DownloadInterface()),
                                              sizeof command};
    ULONG n = 0;
    spc->ControlTransfer(setup, command, n);
    platform::usb::WaitForUsbBus();
    EXPECT_EQ(Faces(), "S-");
    EXPECT_EQ(spc->State(), SPC_STATE_NORMAL_RUNTIME);  // it never took the detach
}

}  // namespace

// store=FILE: a printer that outlives the process, as the tools meet a real printer again on their
// next run. The state comes back from the file; identity and fault keys still come from the --sim text.
TEST_F(SimulatedMachine, AStoredPrinterComesBackAsItLeftInTheNextRun)
{
    const std::string folder = ::testing::TempDir() + "kestrun-store-" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    const std::string file = folder + "/printer.sim";
    const auto read = [&] {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    };

    Do(hooks.attach, "dfu:model=venmoor,serial=P4711,store=" + file);
    EXPECT_EQ(read(), "");  // nothing changed yet, nothing written
    const std::string path = DfuPaths().at(0);
    DownloadThroughVtusb(path, ImageWith(sim::ImageAction::SwitchDfuToSpc, "3.50"));
    ASSERT_TRUE(Call(path, IOCTL_DFU_CYCLE_PORT, nullptr, 0, nullptr, 0));
    platform::usb::WaitForUsbBus();
    // Written when the face changed, not only at the end: a killed run still leaves the printer.
    EXPECT_EQ(read().rfind("spc:model=venmoor,state=2,", 0), 0u) << read();
    EXPECT_NE(read().find(",app=3.50,"), std::string::npos) << read();
    sim::ForgetRegisteredPrinters();
    platform::usb::WaitForUsbBus();

    // The next run names another application and face: the stored printer wins, the --sim text's delay
    // (not part of the state) still applies.
    Do(hooks.attach, "dfu:model=venmoor,app=9.99,mode=runtime,delay=5,store=" + file);
    ASSERT_EQ(Faces(), "S+");
    const auto spc = Printer(1).spc;
    EXPECT_EQ(spc->Images().appVersion, "3.50");
    EXPECT_EQ(spc->Images().serial, "P4711");
    EXPECT_EQ(spc->State(), SPC_STATE_UPGRADE_IDLE);
    EXPECT_EQ(spc->Config().blockDelayMs, 5u);
    sim::ForgetRegisteredPrinters();
    platform::usb::WaitForUsbBus();

    std::ofstream(folder + "/damaged.sim") << "hello\n";
    std::ofstream(folder + "/unknown.sim") << "spc:model=nosuch\n";
    const struct {
        std::string spec;
        std::string error;
    } wrong[] = {
        {"spc;dfu:count=2,store=" + file, "--sim device 2: store: one printer per file (count must be 1)"},
        {"dfu:store=", "--sim device 1: store: expected a file name"},
        {"dfu:store=" + folder + "/damaged.sim",
         "--sim device 1: store: \"" + folder + "/damaged.sim\" does not hold one stored printer"},
        {"dfu:store=" + folder, "--sim device 1: store: cannot read \"" + folder + "\""},
        {"dfu:colour=red,store=" + folder + "/new.sim", "--sim device 1: unknown key \"colour\""},
        {"dfu:store=" + folder + "/unknown.sim",
         "--sim device 1: stored in " + folder + "/unknown.sim: model: unknown printer model \"nosuch\""},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.spec);
        std::string error;
        EXPECT_FALSE(hooks.attach(w.spec, error));
        EXPECT_EQ(error.rfind(w.error, 0), 0u) << error;
    }
    platform::usb::WaitForUsbBus();
    EXPECT_EQ(Faces(), "");
    std::system(("rm -rf '" + folder + "'").c_str());
}

// Everything a printer keeps across a power cycle survives the stored text, on either face.
TEST(PrinterStore, TheStoredTextGivesBackThePrinterItWasMadeFrom)
{
    const auto same = [](const sim::PrinterImages& a, const sim::PrinterImages& b) {
        return a.serial == b.serial && a.bootVersion == b.bootVersion && a.bootDate == b.bootDate &&
               a.bspVersion == b.bspVersion && a.bspDate == b.bspDate && a.appVersion == b.appVersion &&
               a.appDate == b.appDate && a.bootStaged == b.bootStaged && a.stagedBootVersion == b.stagedBootVersion &&
               a.stagedBootDate == b.stagedBootDate && a.upgradeKey == b.upgradeKey &&
               a.serialFlashErased == b.serialFlashErased && a.userSettingsErased == b.userSettingsErased &&
               a.loaderFace == b.loaderFace;
    };
    for (const char* spec : {"dfu:model=tarrow,mode=runtime", "dfu:model=ossary,mode=boot,serial=X1",
                             "dfu:model=quellin,staged=12,stageddate=2011-02-03,key=1,userset=erased,serialflash=erased",
                             "spc:model=pelling,state=2,bsp=,detachto=dfu", "spc:model=dornell,app=7.7,serial=S 9"}) {
        SCOPED_TRACE(spec);
        std::vector<sim::SimDeviceSpec> made, back;
        std::string error;
        ASSERT_TRUE(sim::ParseSimDevices(spec, made, error)) << error;
        std::string text;
        if (const auto* dfu = std::get_if<sim::SimDfuConfig>(&made[0]))
            text = sim::DfuStateSpec(*dfu);
        else {
            const auto& spc = std::get<sim::SimSpcSpec>(made[0]);
            text = sim::SpcStateSpec(spc.model, spc.images, !spc.state || *spc.state == 0);
        }
        ASSERT_TRUE(sim::ParseSimDevices(text, back, error)) << text << ": " << error;
        if (const auto* dfu = std::get_if<sim::SimDfuConfig>(&made[0])) {
            const auto& again = std::get<sim::SimDfuConfig>(back[0]);
            EXPECT_TRUE(same(*dfu, again)) << text;
            EXPECT_EQ(dfu->face, again.face);
            EXPECT_EQ(dfu->model, again.model);
        } else {
            const auto& spc = std::get<sim::SimSpcSpec>(made[0]);
            const auto& again = std::get<sim::SimSpcSpec>(back[0]);
            EXPECT_TRUE(same(spc.images, again.images)) << text;
            EXPECT_EQ(spc.state.value_or(0), again.state.value_or(0));
            EXPECT_EQ(spc.model, again.model);
        }
    }
}
