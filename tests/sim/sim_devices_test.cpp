// The --sim text with both kinds of printer: what the spc keys set, mixed lists, and what a wrong
// spec says.
#include <gtest/gtest.h>

#include "sim/dfu/sim_attach.h"
#include "sim/dfu/sim_option.h"

namespace {

// Builds one letter per parsed device, 'D' for a SimDfuConfig and 'S' for every other alternative,
// so a single string comparison checks both the order and the kind of each device. A replay spec
// would also read as 'S', which is why the replay test checks d.size() instead.
std::string Kinds(const std::vector<sim::SimDeviceSpec>& devices)
{
    std::string kinds;
    for (const auto& d : devices)
        kinds += std::holds_alternative<sim::SimDfuConfig>(d) ? 'D' : 'S';
    return kinds;
}

// Devices are separated by ';', and each one is written as KIND or KIND:KEY=VALUE,...; count
// repeats a device and count=0 drops it.
TEST(SimDevices, MixedListsKeepTheirOrderAndEachDeviceItsKind)
{
    std::vector<sim::SimDeviceSpec> d;
    std::string error;
    ASSERT_TRUE(sim::ParseSimDevices("dfu:model=tarrow;spc:model=pelling,count=2;dfu:mode=runtime;spc:count=0", d,
                                     error))
        << error;
    // Tracing the spec: the tarrow dfu gives D, "count=2" gives two S from one spc item, the
    // runtime dfu gives D, and "spc:count=0" adds nothing, so the result is "DSSD" and not
    // "DSSDS".
    ASSERT_EQ(Kinds(d), "DSSD");
    EXPECT_EQ(std::get<sim::SimDfuConfig>(d[0]).model, "tarrow");
    // No mode key is given, and a dfu device is expected to come up on its DFU-mode face.
    EXPECT_EQ(std::get<sim::SimDfuConfig>(d[0]).face, sim::PrinterFace::DfuMode);
    EXPECT_EQ(std::get<sim::SimSpcSpec>(d[1]).model, "pelling");
    // The second copy made by count=2 carries the same model as the first.
    EXPECT_EQ(std::get<sim::SimSpcSpec>(d[2]).model, "pelling");
    EXPECT_EQ(std::get<sim::SimDfuConfig>(d[3]).face, sim::PrinterFace::DfuRuntime);
}

TEST(SimDevices, SpcKeysSetTheSpecAndWhatIsNotGivenStaysOpen)
{
    std::vector<sim::SimDeviceSpec> d;
    std::string error;
    // Every spc key is set on the first device, and a bare "spc" follows as the second. Numbers
    // are taken in hex with a 0x prefix or in decimal: block=0x200 is 512 and reject=0x03 is 3.
    ASSERT_TRUE(sim::ParseSimDevices("spc:block=0x200,state=2,app=3.33,delay=250,error=4,vanish=7,reject=0x03,stuck=1,printerclass=1,"
                                     "vid=0x1234,pid=0x0777,bcd=9,model=venmoor;spc",
                                     d, error))
        << error;
    ASSERT_EQ(Kinds(d), "SS");
    const auto& s = std::get<sim::SimSpcSpec>(d[0]);
    EXPECT_EQ(s.model, "venmoor");
    EXPECT_EQ(s.blockSize, 0x200);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.images.appVersion, "3.33");
    EXPECT_EQ(s.blockDelayMs, 250u);
    EXPECT_EQ(s.errorAtBlock, 4);
    EXPECT_EQ(s.vanishAtBlock, 7);
    EXPECT_EQ(s.rejectCommand, 3);
    // "stuck=1" and "printerclass=1" become true flags; the error cases show that these keys
    // accept only 0 or 1.
    EXPECT_TRUE(s.stuckAfterDetach);
    EXPECT_TRUE(s.printerClass);
    EXPECT_EQ(s.vendorId, 0x1234);
    EXPECT_EQ(s.productId, 0x0777);
    EXPECT_EQ(s.bcdDevice, 9);

    // A bare spc leaves everything to the model and the printer's defaults; an explicit 0 is kept.
    const auto& bare = std::get<sim::SimSpcSpec>(d[1]);
    // The bare device gets model "pelling" although no model key was given.
    EXPECT_EQ(bare.model, "pelling");
    // A single check that all six of these keys are unset on the bare device.
    EXPECT_FALSE(bare.blockSize || bare.state || bare.vendorId || bare.productId || bare.bcdDevice || bare.blockDelayMs);
    EXPECT_EQ(bare.images.appVersion, "2.10");  // the model's images
    EXPECT_EQ(bare.images.bspVersion, "10");
    // -1 can only mean "not given", because the error cases reject "error=-1" as outside 0 to
    // 65535.
    EXPECT_EQ(bare.errorAtBlock, -1);
    // "vanish=7" set a block, not detach, so neither device has the detach flag.
    EXPECT_FALSE(s.vanishAtDetach || bare.vanishAtDetach);

    // "vanish" takes either "detach" or a block number. Choosing detach leaves vanishAtBlock at
    // -1, so only one of the two forms is set.
    ASSERT_TRUE(sim::ParseSimDevices("spc:vanish=detach", d, error)) << error;
    EXPECT_TRUE(std::get<sim::SimSpcSpec>(d.back()).vanishAtDetach);
    EXPECT_EQ(std::get<sim::SimSpcSpec>(d.back()).vanishAtBlock, -1);
    EXPECT_EQ(bare.vanishAtBlock, -1);
    EXPECT_EQ(bare.rejectCommand, -1);
    EXPECT_FALSE(bare.stuckAfterDetach || bare.printerClass);
    // After a successful parse the vector holds only the new devices, so d[0] here is the
    // "state=0,block=0" device and not the earlier one.
    ASSERT_TRUE(sim::ParseSimDevices("spc:state=0,block=0", d, error)) << error;
    EXPECT_EQ(std::get<sim::SimSpcSpec>(d[0]).state, 0);
    // An explicit 0 reads back as 0, the same as given, and is not dropped.
    EXPECT_EQ(std::get<sim::SimSpcSpec>(d[0]).blockSize, 0);
}

// The image keys are the same for both kinds and start from the model's images.
TEST(SimDevices, ImageKeysSetThePrintersImagesOnEitherKind)
{
    std::vector<sim::SimDeviceSpec> d;
    std::string error;
    // Empty "bsp=" is accepted, while the error cases refuse empty "boot=" and "app=". "detachto"
    // picks the loader face on both kinds.
    ASSERT_TRUE(sim::ParseSimDevices("spc:model=tarrow,state=2,bsp=,boot=07,bootdate=2009-01-02,key=1,restart=500;"
                                     "dfu:model=pelling,bsp=09,bspdate=2010-01-05,app=2.50,appdate=2012-02-03,detachto=dfu;"
                                     "spc:model=tarrow,detachto=spc",
                                     d, error))
        << error;
    const auto& boot = std::get<sim::SimSpcSpec>(d[0]);
    EXPECT_EQ(boot.images.bootVersion, "07");
    EXPECT_EQ(boot.images.bootDate, "2009-01-02");
    EXPECT_TRUE(boot.images.bspVersion.empty());  // the BSP flushed: the boot loader runs in upgrade idle
    // No app key was given, so "1.20" comes from the tarrow model's images.
    EXPECT_EQ(boot.images.appVersion, "1.20");
    EXPECT_TRUE(boot.images.upgradeKey);
    EXPECT_EQ(boot.images.loaderFace, sim::LoaderFace::Dfu);  // the Tarrow's
    // "restart=500" sets detachRestartMs; the error cases give its range as 0 to 16777215.
    EXPECT_EQ(boot.detachRestartMs, 500u);
    const auto& dfu = std::get<sim::SimDfuConfig>(d[1]);
    EXPECT_EQ(dfu.bspVersion, "09");
    EXPECT_EQ(dfu.bspDate, "2010-01-05");
    EXPECT_EQ(dfu.appVersion, "2.50");
    EXPECT_EQ(dfu.appDate, "2012-02-03");
    // No key was given on the dfu device, so it has no upgrade key.
    EXPECT_FALSE(dfu.upgradeKey);
    EXPECT_EQ(dfu.loaderFace, sim::LoaderFace::Dfu);
    // "detachto=spc" replaces the tarrow model's own Dfu loader face, as shown by d[0].
    EXPECT_EQ(std::get<sim::SimSpcSpec>(d[2]).images.loaderFace, sim::LoaderFace::Spc);
}

// Each message starts with the 1-based position of the failing device in the list, then the key,
// then the raw text that was refused.
TEST(SimDevices, WrongSpecsNameTheDeviceAndTheFault)
{
    const struct {
        const char* spec;
        const char* error;
    } cases[] = {
        {"hid", "--sim device 1: unknown device kind \"hid\" (expected \"dfu\" or \"spc\")"},
        {"dfu;spc:colour=red", "--sim device 2: unknown key \"colour\""},
        {"spc:mode=runtime", "--sim device 1: unknown key \"mode\""},  // a dfu key is not an spc key
        {"dfu:block=512", "--sim device 1: unknown key \"block\""},    // nor the other way round
        {"spc:state=1", "--sim device 1: state: expected 0 (run time) or 2 (upgrade idle), got \"1\""},
        {"spc:state=3", "--sim device 1: state: expected 0 (run time) or 2 (upgrade idle), got \"3\""},
        {"spc:block=65536", "--sim device 1: block: expected a number from 0 to 65535, got \"65536\""},
        {"spc:reject=0x100", "--sim device 1: reject: expected a number from 0 to 255, got \"0x100\""},
        {"spc:stuck=2", "--sim device 1: stuck: expected a number from 0 to 1, got \"2\""},
        {"spc:error=-1", "--sim device 1: error: expected a block number from 0 to 65535, got \"-1\""},
        {"spc:vanish=7x", "--sim device 1: vanish: expected detach, or a block number from 0 to 65535, got \"7x\""},
        {"spc:delay=0x1000000", "--sim device 1: delay: expected a number from 0 to 16777215, got \"0x1000000\""},
        {"spc:count=9", "--sim device 1: count: expected a number from 0 to 8, got \"9\""},
        {"dfu:model=tarrow;spc:delay", "--sim device 2: expected KEY=VALUE, got \"delay\""},
        {"spc:bspdate=2010-4-27", "--sim device 1: bspdate: expected a date YYYY-MM-DD, got \"2010-4-27\""},
        {"dfu:appdate=2011-13-01", "--sim device 1: appdate: expected a date YYYY-MM-DD, got \"2011-13-01\""},
        {"spc:key=2", "--sim device 1: key: expected 0 (no upgrade key) or 1 (upgrade key fitted), got \"2\""},
        {"dfu:detachto=usb", "--sim device 1: detachto: expected dfu or spc, got \"usb\""},
        {"spc:boot=", "--sim device 1: boot: a printer always has a boot loader"},
        {"spc:app=", "--sim device 1: app: the SPC face is the application's"},
        {"spc:restart=-5", "--sim device 1: restart: expected a number from 0 to 16777215, got \"-5\""},
    };
    // Every case starts from an empty vector, and a failure must leave it empty even when earlier
    // devices parsed well, as in "dfu;spc:colour=red".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        std::vector<sim::SimDeviceSpec> devices;
        std::string error;
        EXPECT_FALSE(sim::ParseSimDevices(c.spec, devices, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(devices.empty());
    }
    std::vector<sim::SimDeviceSpec> devices;
    std::string error;
    EXPECT_FALSE(sim::ParseSimDevices("dfu;spc:model=zebra", devices, error));
    // Only the prefix is pinned, via rfind at position 0, because the list of known models goes on
    // after "tarrow".
    EXPECT_EQ(error.rfind("--sim device 2: model: unknown printer model \"zebra\" (known: tarrow", 0), 0u) << error;
}

TEST(SimDevices, ProgramsWithoutAnSpcFaceRefuseSpcDevicesAndPlugNothing)
{
    std::vector<sim::SimDfuConfig> configs;
    std::string error;
    // This overload fills only SimDfuConfig entries, so an spc item is refused by its position in
    // the list and not as an unknown kind.
    EXPECT_FALSE(sim::ParseSimSpec("dfu;spc:model=pelling", configs, error));
    EXPECT_EQ(error, "--sim device 2: device kind \"spc\" is not supported here (expected \"dfu\")");
    EXPECT_TRUE(configs.empty());

    // The entry point of kestrun-dfu: nothing reaches the bus, not even the good device before it.
    EXPECT_FALSE(sim::AttachSimulatedDevices("dfu;spc", error));
    EXPECT_EQ(error, "--sim device 2: device kind \"spc\" is not supported here (expected \"dfu\")");
    // The first device was valid, yet nothing is attached: the whole spec is parsed before any
    // printer is plugged.
    EXPECT_TRUE(sim::AttachedPrinters().empty());
}

TEST(SimDevices, AReplayTakesTheWholeFileNameAndItsTimingAndAnUnreadableFilePlugsNothing)
{
    std::vector<sim::SimDeviceSpec> d;
    std::string error;
    // The file name runs up to a trailing ",timing=" key, so the comma inside "/lab/a,b.json"
    // stays part of the name.
    ASSERT_TRUE(sim::ParseSimDevices("replay:/lab/a,b.json,timing=1;dfu;replay:c.json", d, error)) << error;
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(std::get<sim::SimReplaySpec>(d[0]).file, "/lab/a,b.json");
    EXPECT_TRUE(std::get<sim::SimReplaySpec>(d[0]).timing);
    EXPECT_EQ(std::get<sim::SimReplaySpec>(d[2]).file, "c.json");
    // With no timing key, timing is off.
    EXPECT_FALSE(std::get<sim::SimReplaySpec>(d[2]).timing);
    const struct {
        const char* spec;
        const char* error;
    } wrong[] = {
        {"replay:", "--sim device 1: replay needs a recording file (replay:FILE)"},
        {"dfu;replay", "--sim device 2: replay needs a recording file (replay:FILE)"},
        {"replay:x.json,timing=2", "--sim device 1: timing: expected 0 or 1, got \"2\""},
    };
    // The vector d is reused across cases, and each error message is compared exactly.
    for (const auto& c : wrong) {
        EXPECT_FALSE(sim::ParseSimDevices(c.spec, d, error)) << c.spec;
        EXPECT_EQ(error, c.error);
    }
    // kestrun-dfu takes recordings beside DFU printers; a recording it cannot read plugs nothing.
    std::vector<sim::SimDfuConfig> configs;
    std::vector<sim::SimReplaySpec> replays;
    // The overload with a replay vector returns recordings apart from the DFU configs. The
    // three-argument overload on the next check refuses the same spec.
    ASSERT_TRUE(sim::ParseSimSpec("dfu;replay:c.json", configs, replays, error)) << error;
    EXPECT_EQ(configs.size(), 1u);
    ASSERT_EQ(replays.size(), 1u);
    EXPECT_FALSE(sim::ParseSimSpec("dfu;replay:c.json", configs, error));
    // The spec parses, but reading the recording fails, so the error is the path followed by
    // "cannot be read" and no device is plugged, not even the dfu before it.
    EXPECT_FALSE(sim::AttachSimulatedDevices("dfu;replay:/nonexistent/c.json", error));
    EXPECT_EQ(error, "/nonexistent/c.json: cannot be read");
    EXPECT_TRUE(sim::AttachedPrinters().empty());
}

}  // namespace
