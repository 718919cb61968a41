// The technician's tool over the whole chain: its command line, what it lists and dumps of a
// simulated printer, both output forms, and Halvex's string conversion on the way.
#include <cstring>

#include "tests/support/dfu_chain_fixture.h"
#include "dfuif/halvex.h"
#include "tools/kestrun-dfu/commands.h"
#include "tools/kestrun-dfu/options.h"
#include "tools/kestrun-dfu/report.h"

using namespace simtest;

namespace {

// Builds a real argv for ParseOptions. args is taken by value so that its strings can be handed
// out as mutable char pointers, and they stay alive for the whole call.
bool Parse(std::vector<std::string> args, kdfu::Options& o, std::string& error)
{
    // ParseOptions reads argv the way main receives it, so the program name must sit at index 0
    // and the first real word at index 1.
    args.insert(args.begin(), "kestrun-dfu");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return kdfu::ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(KestrunDfuOptions, CommandsOptionsAndMistakes)
{
    kdfu::Options o;
    std::string error;
    // Options and commands mix freely. "detach 250" takes the following number as its argument,
    // while the second "detach" is followed by "state", not a number, so it keeps the default.
    ASSERT_TRUE(Parse({"--json", "--sim", "dfu;dfu", "--device", "1", "detach", "250", "detach", "state"}, o, error)) << error;
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.sim, "dfu;dfu");
    EXPECT_EQ(o.device, 1);
    ASSERT_EQ(o.commands.size(), 3u);
    EXPECT_EQ(o.commands[0].argument, 250u);
    EXPECT_EQ(o.commands[1].argument, 1000u);  // the default time-out
    EXPECT_EQ(o.commands[2].name, "state");

    // Each bad command line is paired with the exact message it must produce. A fresh Options per
    // case keeps one case's partial parse from leaking into the next.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } wrong[] = {
        {{}, "no command given"},
        {{"lst"}, "unknown command \"lst\""},
        {{"--sim"}, "--sim needs a spec"},
        {{"--device", "8", "list"}, "--device needs an index from 0 to 7, got \"8\""},
        {{"detach", "70000"}, "detach needs a number from 0 to 65535, got \"70000\""},
        {{"--time-scale", "0.5", "list"}, "--time-scale needs a number of at least 1, got \"0.5\""},
        {{"--verbose", "list"}, "unknown option \"--verbose\""},
    };
    for (const auto& w : wrong) {
        kdfu::Options options;
        EXPECT_FALSE(Parse(w.args, options, error));
        EXPECT_EQ(error, w.error);
    }
}

// One tree of fields is built once and rendered both ways, so any difference between the forms
// comes from the renderers alone.
TEST(KestrunDfuReport, TextAndJsonCarryTheSameTree)
{
    kdfu::Report r;
    r.Text("command", "list");
    r.BeginArray("devices");
    r.BeginItem();
    r.Text("name", "A \"quoted\" \\ name\x93", platform::NonUtf8::Windows1252);  // a device's string: Windows-1252
    r.Text("file", "Pr\xC3\xBC" "f\xFF.dfu");                                       // a file's name: its bytes
    // The last argument fixes the digit count, so 0x304 prints as 0x0304 in both forms.
    r.Hex("pid", 0x304, 4);
    r.Bool("dfu", true);
    r.EndItem();
    r.EndArray();
    // Both forms in UTF-8: the code page's “ as U+201C, the name's stray byte visible as \xff.
    EXPECT_EQ(r.AsText(), "command: list\ndevices: 1\n  [0]:\n    name: A \"quoted\" \\ name\u201C\n    file: Pr\u00FCf\\xff.dfu\n"
                          "    pid: 0x0304\n    dfu: yes\n");
    // In JSON the quote and backslash are escaped again, and so is the backslash of the file
    // name's \xff marker. That shows the marker is literal text rather than a raw byte.
    EXPECT_EQ(r.AsJson(), "{\"command\":\"list\",\"devices\":[{\"name\":\"A \\\"quoted\\\" \\\\ name\u201C\",\"file\":\"Pr\u00FCf\\\\xff.dfu\","
                          "\"pid\":\"0x0304\",\"dfu\":true}]}\n");
}

// An empty subclass only gives these tests their own suite name over the DfuChain fixture.
class KestrunDfuChain : public DfuChain {};

TEST_F(KestrunDfuChain, ListsASimulatedPrinterAndDumpsItsDescriptors)
{
    std::string error;
    ASSERT_TRUE(sim::AttachSimulatedDevices("dfu:model=tarrow,mode=boot", error)) << error;
    platform::usb::WaitForUsbBus();
    const std::string path = DfuPaths().at(0);

    kdfu::Options options;
    kdfu::Report list;
    ASSERT_TRUE(kdfu::RunCommand({"list"}, options, list));
    // The text form prints an array as its item count, then each item under an [index] line,
    // indented two more spaces.
    EXPECT_EQ(list.AsText(), "command: list\ndevices: 1\n  [0]:\n    path: " + path +
                                 "\n    name: Tarrow Ticket Printer\n    serial: SIMPort_#0001.Hub_#0001\n    vid: 0x3e2a\n    pid: 0x0204\n    bcdDevice: 2\n"
                                 "    interface: Tarrow BOOT v01\n    mode: DFU\n    state: 2\n    stateText: dfuIDLE\n");

    kdfu::Report dump;
    ASSERT_TRUE(kdfu::RunCommand({"descriptors"}, options, dump));
    const std::string text = dump.AsText();
    // The descriptor dump is long, so only chosen lines are checked. Each one is anchored by its
    // two-space indent and trailing newline so it cannot match part of another line.
    for (const char* line : {"  idProduct: 0x0204\n", "  wTotalLength: 27\n", "  bInterfaceProtocol: 2\n",
                             "  string: Tarrow BOOT v01\n", "  wTransferSize: 4096\n", "  manifestationTolerant: yes\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // A command on a device that is not there fails and says so.
    options.device = 3;
    kdfu::Report missing;
    EXPECT_FALSE(kdfu::RunCommand({"state"}, options, missing));
    // The failure still produces a report: the command, then an error naming the asked-for index
    // and how many devices exist.
    EXPECT_EQ(missing.AsText(), "command: state\nerror: no DFU device 3 (1 present)\n");
}

TEST_F(KestrunDfuChain, DetachAndResetMoveARunTimePrinterIntoDfuMode)
{
    // The reset must come within the detach time-out: on the fixture's fast clock 1000 ms would be
    // one real millisecond, which the stall check after DETACH alone may take under a sanitizer.
    platform::SetTimeScale(20);
    auto c = Config("ossary");
    c.face = sim::PrinterFace::DfuRuntime;
    c.detachTimeout = 60000;
    Plug(c);
    kdfu::Options options;
    // The three commands run in order, each with 60000 as its argument. Each must succeed before
    // the next one runs, and the report is printed if one fails.
    for (const char* command : {"detach", "reset", "wait"}) {
        kdfu::Report r;
        EXPECT_TRUE(kdfu::RunCommand({command, 60000}, options, r)) << r.AsText();
    }
    kdfu::Report state;
    ASSERT_TRUE(kdfu::RunCommand({"status"}, options, state));
    EXPECT_NE(state.AsText().find("stateText: dfuIDLE\n"), std::string::npos) << state.AsText();
    USB_DEVICE_DESCRIPTOR dd{};
    // The product id is read straight from the device through the ioctl, not from the tool's own
    // report.
    ASSERT_TRUE(Call(DfuPaths().at(0), IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, &dd, sizeof(dd)));
    EXPECT_EQ(dd.idProduct, 0x0504);
}

TEST_F(KestrunDfuChain, HalvexStringConversionThroughTheChain)
{
    auto c = Config();
    c.interfaceString = "ABCDEFGHIJ";
    Plug(c);
    CHalvex halvex;
    HANDLE h = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(halvex.DFU_Open(DfuPaths().at(0).c_str(), h));
    char text[256];
    // Filling with 'x' makes every byte the conversion did not write visible afterwards.
    std::memset(text, 'x', sizeof(text));
    ASSERT_TRUE(halvex.DFU_GetStringDescriptor(h, 4, 0x0409, text, 255));
    EXPECT_STREQ(text, "ABCDEFGHIJ");
    std::memset(text, 'x', sizeof(text));
    // With a limit of 4 only one character and its terminator come back, and text[2] must still
    // hold the fill byte.
    ASSERT_TRUE(halvex.DFU_GetStringDescriptor(h, 4, 0x0409, text, 4));
    EXPECT_STREQ(text, "A");
    EXPECT_EQ(text[2], 'x');  // nothing written behind the terminator
    halvex.DFU_Close(h);
}

}  // namespace
