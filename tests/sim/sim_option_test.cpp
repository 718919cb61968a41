// The --sim spec text: what each key sets and what a wrong spec says.
#include <gtest/gtest.h>

#include "sim/dfu/sim_option.h"

namespace {

TEST(SimSpec, KeysSetTheConfiguration)
{
    std::vector<sim::SimDfuConfig> c;
    std::string error;
    // Three items produce four configs, because count=2 on the second item repeats it.
    ASSERT_TRUE(sim::ParseSimSpec(
        "dfu:transfer=0x800,model=tarrow,attrs=0x0f,iface=Tarrow BOOT v03,ep0=8,busy=3,poll=250,func=0,extra=100;"
        "dfu:mode=runtime,pid=0x1234,count=2;dfu",
        c, error))
        << error;
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].model, "tarrow");
    // The product id and bcdDevice are not in the spec, so they come from the tarrow model or the
    // parser's defaults.
    EXPECT_EQ(c[0].dfuProductId, 0x0204);
    EXPECT_EQ(c[0].bcdDevice, 2);
    EXPECT_EQ(c[0].transferSize, 0x800);
    EXPECT_EQ(c[0].attributes, 0x0F);
    EXPECT_EQ(c[0].interfaceString, "Tarrow BOOT v03");
    EXPECT_EQ(c[0].maxPacketSize0, 8);
    // "busy" sets the busy poll count and "poll" the poll timeout, both parsed as decimal.
    EXPECT_EQ(c[0].busyPolls, 3u);
    EXPECT_EQ(c[0].pollTimeout, 250u);
    // "func=0" drops the functional descriptor.
    EXPECT_FALSE(c[0].functionalDescriptor);
    EXPECT_EQ(c[0].extraConfigBytes, 100);
    EXPECT_EQ(c[1].face, sim::PrinterFace::DfuRuntime);
    EXPECT_EQ(c[1].runtimeProductId, 0x1234);  // pid sets the id of the face shown
    // pid left the DFU-mode product id at its default, since the runtime face is the one shown.
    EXPECT_EQ(c[1].dfuProductId, 0x0304);
    // The copy made by count=2 keeps the pid given to the item.
    EXPECT_EQ(c[2].runtimeProductId, 0x1234);
    EXPECT_EQ(c[3].model, "pelling");
    // A bare "dfu" defaults to model "pelling" and the DFU-mode face.
    EXPECT_EQ(c[3].face, sim::PrinterFace::DfuMode);

    ASSERT_TRUE(sim::ParseSimSpec("dfu:mode=boot,model=tarrow", c, error));
    // Boot mode has no BSP, which matches the error case refusing "mode=boot,bsp=09".
    EXPECT_TRUE(c[0].bspVersion.empty());

    // The stall value is REQUEST[:COUNT]: "getstatus:3" stalls three times, and "abort" with no
    // count stalls once. Without the vanish key, vanishBlock stays at -1.
    ASSERT_TRUE(sim::ParseSimSpec("dfu:stall=getstatus:3,vanish=7;dfu:stall=abort", c, error)) << error;
    EXPECT_EQ(c[0].stallRequest, DFU_GETSTATUS);
    EXPECT_EQ(c[0].stallCount, 3u);
    EXPECT_EQ(c[0].vanishBlock, 7);
    EXPECT_EQ(c[1].stallRequest, DFU_ABORT);
    EXPECT_EQ(c[1].stallCount, 1u);
    EXPECT_EQ(c[1].vanishBlock, -1);
}

TEST(SimSpec, WrongSpecsNameTheDeviceAndTheFault)
{
    const struct {
        // std::string members let the 51-character serial cases be built with concatenation.
        std::string spec;
        std::string error;
    } cases[] = {
        {"", "empty --sim spec"},
        {"hid", "--sim device 1: unknown device kind \"hid\" (expected \"dfu\")"},
        {"dfu;dfu:colour=red", "--sim device 2: unknown key \"colour\""},
        {"dfu:transfer=70000", "--sim device 1: transfer: expected a number from 0 to 65535, got \"70000\""},
        {"dfu:transfer=-1", "--sim device 1: transfer: expected a number from 0 to 65535, got \"-1\""},
        {"dfu:transfer=12ab", "--sim device 1: transfer: expected a number from 0 to 65535, got \"12ab\""},
        {"dfu:mode=spc", "--sim device 1: mode: expected dfu, boot or runtime, got \"spc\""},
        {"dfu:transfer", "--sim device 1: expected KEY=VALUE, got \"transfer\""},
        {"dfu:count=9", "--sim device 1: count: expected a number from 0 to 8, got \"9\""},
        {"dfu:mode=boot,bsp=09", "--sim device 1: bsp: a printer in mode boot has no BSP"},
        {"dfu:serial=", "--sim device 1: serial: expected 1 to 50 printable characters, got \"\""},
        {"dfu:serial=" + std::string(51, 'S'),
         "--sim device 1: serial: expected 1 to 50 printable characters, got \"" + std::string(51, 'S') + "\""},
        {"dfu:stall=reset", "--sim device 1: stall: expected REQUEST[:COUNT][:always] with REQUEST one of detach, dnload, "
                            "upload, getstatus, clrstatus, getstate, abort, manifest, got \"reset\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        std::vector<sim::SimDfuConfig> configs;
        std::string error;
        EXPECT_FALSE(sim::ParseSimSpec(c.spec, configs, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(configs.empty());
    }
    std::vector<sim::SimDfuConfig> configs;
    std::string error;
    // Only the prefix is compared, because the list of known models continues after "tarrow".
    EXPECT_FALSE(sim::ParseSimSpec("dfu:model=zebra", configs, error));
    EXPECT_EQ(error.rfind("--sim device 1: model: unknown printer model \"zebra\" (known: tarrow", 0), 0u) << error;
}

}  // namespace
