// A printer's life through its boot loader, BSP and application: what each image does on either
// face, where an SPC detach brings each model, the strings the host reads its images from, the
// boot loader's two-stage update and the erase command block. The faces are driven straight
// through their backends; a face switch plugs the other face on the USB host.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>

#include "contracts/erase_command.h"
#include "contracts/image_family.h"
#include "contracts/spc_protocol.h"
#include "dfu_wire.h"
#include "platform/usb/usb_host.h"
#include "platform/win/clock.h"
#include "sim/dfu/image_outcome.h"
#include "sim/dfu/sim_attach.h"
#include "sim/markers/image_marker.h"
#include "sim/spc/sim_spc_attach.h"
#include "sim/spc/spc_descriptors.h"

using namespace simtest;

namespace {

using sim::DeliveredOver;
using sim::ImageEffect;
using sim::PrinterPlace;

// ---------------------------------------------------------------- helpers

std::vector<std::uint8_t> MarkedImage(sim::ImageAction action, const char* version, const char* date = "")
{
    // With 64-byte blocks, bytes 0 to 63 go in block 0, so a marker spliced in at offset 50 begins
    // near the end of that block.
    std::vector<std::uint8_t> image = Pattern(300, 9);
    const std::string marker = *sim::EncodeImageMarker({action, version, date});
    image.insert(image.begin() + 50, marker.begin(), marker.end());  // straddles two 64-byte blocks
    return image;
}

// Adler-32, except that both sums start at 0 instead of the usual a = 1. For the bytes {1, 2}: a
// goes 1 then 3, b goes 1 then 4, and the result is 0x00040003.
std::uint32_t AdlerFromZero(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t a = 0, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    // Least significant byte first: 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The block as the host builds it from the layout: C0 DE FA DE, A9, 1, kind, code, target, check.
std::vector<std::uint8_t> EraseBlock(std::uint32_t target)
{
    std::vector<std::uint8_t> b(ERASE_COMMAND_LENGTH, 0);
    const std::uint8_t head[] = {0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0x01, 0x00};
    std::memcpy(b.data(), head, sizeof head);
    PutLe32(&b[ERASE_OFS_CODE], ERASE_COMMAND_CODE);
    PutLe32(&b[ERASE_OFS_TARGET], target);
    // The block starts all zero, so reserved bytes stay clear. The check is computed last, after
    // code and target are in place. Any checked byte changed afterwards needs the check computed
    // again, as the recheck lambda below does.
    PutLe32(&b[ERASE_OFS_CHECK], AdlerFromZero(b.data(), ERASE_CHECKED_LENGTH));
    return b;
}

// Blocks of 64 bytes, each followed by GETSTATUS; the zero-length block; GETSTATUS (dfuMANIFEST);
// GETSTATUS again, which ends the manifestation of a tolerant printer in dfuIDLE.
void DownloadOverDfu(sim::SimDfuPrinter& p, const std::vector<std::uint8_t>& image)
{
    // ASSERT_EQ in a void helper returns only from the helper, so the calling test carries on and
    // fails on its own later checks. No loop polls through dfuDNBUSY, so the printer must answer
    // dfuDNLOAD-IDLE at the first GETSTATUS after each block.
    std::uint16_t n = 0;
    for (std::size_t off = 0; off < image.size(); off += 64, ++n) {
        const auto end = std::min(image.size(), off + 64);
        ASSERT_EQ(ClassOut(p, DFU_DNLOAD, n, {image.begin() + off, image.begin() + end}).status, USBD_STATUS_SUCCESS);
        ASSERT_EQ(GetStatus(p).bState, DFU_STATE_dfuDNLOAD_IDLE);
    }
    ASSERT_EQ(ClassOut(p, DFU_DNLOAD, n).status, USBD_STATUS_SUCCESS);
    // GETSTATE only reads the state here; the GETSTATUS after it is what moves the printer from
    // dfuMANIFEST-SYNC to dfuMANIFEST.
    ASSERT_EQ(GetState(p), DFU_STATE_dfuMANIFEST_SYNC);
    ASSERT_EQ(GetStatus(p).bState, DFU_STATE_dfuMANIFEST);
    ASSERT_EQ(GetStatus(p).bState, DFU_STATE_dfuIDLE);
}

// One interface command on the SPC face: header, command byte, parameter.
USBD_STATUS SpcCommand(sim::SimSpcPrinter& p, unsigned interfaceNumber, std::uint8_t command)
{
    // The header's last field, 2, counts the two bytes after the header. The command goes in byte
    // 6, and the parameter byte after it stays zero.
    std::uint8_t message[sizeof(SPC_MESSAGE_HEADER) + 2] = {};
    const SPC_MESSAGE_HEADER h{0, 0, 0, 0, 2};
    std::memcpy(message, &h, sizeof h);
    message[6] = command;
    // 0x41 is a vendor request from host to interface, and wIndex names the interface the command
    // is for.
    const USB_DEFAULT_PIPE_SETUP_PACKET setup{0x41, SPC_REQUEST_COMMAND, 0, static_cast<USHORT>(interfaceNumber),
                                              sizeof message};
    ULONG n = 0;
    return p.ControlTransfer(setup, message, n);
}

// The SPC download in upgrade idle: the image in one block, Download complete, the port reset.
void DownloadOverSpc(sim::SimSpcPrinter& p, const std::vector<std::uint8_t>& image)
{
    ASSERT_EQ(p.State(), SPC_STATE_UPGRADE_IDLE);
    p.SetConfiguration(1);  // as the host does once the printer has enumerated again
    // The bulk pipe comes from the descriptors the printer builds for its own configuration, so
    // the helper follows whatever endpoint the model gives its download interface.
    const UCHAR pipe = sim::BuildSpcDescriptors(p.Config()).endpointOfInterface.at(p.DownloadInterface());
    // The block is zero-filled before the image is copied behind SPC_BLOCK_OVERHEAD bytes. The
    // header's length counts everything after the header, and byte 7, the block number, stays 0
    // because the whole image goes in one block.
    std::vector<std::uint8_t> block(SPC_BLOCK_OVERHEAD + image.size(), 0);
    const SPC_MESSAGE_HEADER h{0, 0, 0, 0, static_cast<USHORT>(block.size() - sizeof h)};
    std::memcpy(block.data(), &h, sizeof h);
    block[6] = SPC_CMD_DOWNLOAD_BLOCK;
    std::copy(image.begin(), image.end(), block.begin() + SPC_BLOCK_OVERHEAD);
    ULONG n = 0;
    ASSERT_EQ(p.BulkOrInterruptTransfer(pipe, block.data(), static_cast<ULONG>(block.size()), n), USBD_STATUS_SUCCESS);
    ASSERT_EQ(p.State(), SPC_STATE_READY_FOR_NEXT_BLOCK);
    // Download complete leaves the printer waiting for a USB reset, so the port reset that follows
    // is where the downloaded image is acted on.
    ASSERT_EQ(SpcCommand(p, p.DownloadInterface(), SPC_CMD_DOWNLOAD_COMPLETE), USBD_STATUS_SUCCESS);
    ASSERT_EQ(p.State(), SPC_STATE_WAIT_USB_RESET);
    ASSERT_EQ(p.ResetPort(), USBD_STATUS_SUCCESS);
}

std::string ConfigurationStringOnTheWire(sim::SimSpcPrinter& p)
{
    std::uint8_t d[256] = {};
    // This is a standard GET_DESCRIPTOR for a string. wValue holds the descriptor type in its high
    // byte and the index in its low byte, and wIndex holds the language ID 0x0409.
    const USB_DEFAULT_PIPE_SETUP_PACKET setup{0x80, USB_REQUEST_GET_DESCRIPTOR,
                                              static_cast<USHORT>(USB_STRING_DESCRIPTOR_TYPE << 8 | sim::SPC_STRING_CONFIGURATION),
                                              0x0409, sizeof d};
    ULONG n = 0;
    // A stall becomes a readable string, so the comparison fails with a message instead of the
    // test ending.
    if (p.ControlTransfer(setup, d, n) != USBD_STATUS_SUCCESS) return "(stalled)";
    std::string text;
    // After a length byte and a type byte the text is UTF-16LE. Taking the low byte of each pair
    // from offset 2 gives ASCII text, and the i + 1 < n bound drops a trailing odd byte.
    for (ULONG i = 2; i + 1 < n; i += 2) text += static_cast<char>(d[i]);
    return text;
}

sim::SimSpcConfig SpcConfig(const char* model)
{
    sim::SimSpcConfig c;
    c.model = model;
    sim::SimDfuConfig images;
    sim::MakeModelConfig(model, images);
    // Assigning to the PrinterImages base copies the model's image versions and dates from the
    // same table the DFU face uses, so both faces of a model start with the same images.
    static_cast<sim::PrinterImages&>(c) = images;
    return c;
}

// The printers on the host: plugged through the attach layer, whose default handlers switch
// faces; everything leaves the host at the end and its hotplug thread stops.
class PrinterLife : public ::testing::Test {
protected:
    void SetUp() override { platform::SetTimeScale(1000); }
    void TearDown() override
    {
        // The printers are unplugged before WaitIdle, so their removals are processed before the
        // host is shut down.
        sim::UnplugAllPrinters();
        sim::UnplugAllSpcPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
        platform::usb::UsbHost::Instance().Shutdown();
        platform::SetTimeScale(1);
    }

    // Whether 'done' came true within a generous real time: the printer's own timer runs on its
    // own thread.
    static bool Eventually(const std::function<bool()>& done)
    {
        // The deadline is on std::chrono::steady_clock, so it stays 20 real seconds whatever time
        // scale the printers run at.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            Sleep(1000);  // 1 ms at this time scale
        }
        return true;
    }
};

// ---------------------------------------------------------------- what an image does

TEST(ImageOutcome, EachImageLandsWhereThePrinterTakesItOnEitherFace)
{
    // These are the images and the place expected after ApplyImageOutcome. An empty version means
    // that image is gone, as the BSP is after a boot image goes to the boot loader alone.
    struct Expected {
        PrinterPlace place;
        const char* boot;
        const char* bsp;
        const char* app;
        const char* staged;  // "" none
        bool userSettingsErased;
        bool serialFlashErased;
    };
    struct Case {
        const char* name;
        ImageEffect effect;
        bool marked;
        const char* version;
        const char* date;
        DeliveredOver over;
        bool bspFlushed;
        Expected want;
    };
    const auto D = DeliveredOver::Dfu;
    const auto S = DeliveredOver::Spc;
    const Case cases[] = {
        {"application over DFU", ImageEffect::Application, true, "PEL APP 5.10", "2011-03-01", D, false,
         {PrinterPlace::DfuRuntime, "01", "08", "PEL APP 5.10", "", false, false}},
        {"application over SPC", ImageEffect::Application, true, "7.77", "", S, false,
         {PrinterPlace::SpcRuntime, "01", "08", "7.77", "", false, false}},
        {"unmarked image over DFU", ImageEffect::Application, false, "", "", D, false,
         {PrinterPlace::DfuRuntime, "01", "08", "new", "", false, false}},
        {"unmarked image over SPC is only written", ImageEffect::Application, false, "", "", S, false,
         {PrinterPlace::SpcRuntime, "01", "08", "1.20", "", false, false}},
        {"BSP over DFU reads as its two digits", ImageEffect::Bsp, true, "R4 BSP v10", "2010-04-27", D, false,
         {PrinterPlace::DfuMode, "01", "10", "1.20", "", false, false}},
        {"BSP over SPC in boot mode", ImageEffect::Bsp, true, "R4 BSP v10", "2010-04-27", S, true,
         {PrinterPlace::SpcUpgradeIdle, "01", "10", "1.20", "", false, false}},
        {"boot image while the BSP runs, over DFU", ImageEffect::BootLoader, true, "TRW Boot v10", "2010-04-15", D,
         false, {PrinterPlace::SpcRuntime, "01", "08", "1.20", "10", false, false}},
        {"boot image while the BSP runs, over SPC", ImageEffect::BootLoader, true, "TRW Boot v10", "2010-04-15", S,
         false, {PrinterPlace::SpcRuntime, "01", "08", "1.20", "10", false, false}},
        {"boot image to the boot loader alone", ImageEffect::BootLoader, true, "TRW Boot v10", "", D, true,
         {PrinterPlace::DfuMode, "10", "", "1.20", "", false, false}},
        {"BSP flush over SPC", ImageEffect::FlushBsp, true, "", "", S, false,
         {PrinterPlace::DfuMode, "01", "", "1.20", "", false, false}},
        {"temporary user-settings firmware", ImageEffect::EraseUserSettings, true, "", "", D, false,
         {PrinterPlace::DfuRuntime, "01", "08", "1.20", "", true, false}},
        {"switch to SPC lands in upgrade idle", ImageEffect::SwitchToSpc, true, "", "", D, false,
         {PrinterPlace::SpcUpgradeIdle, "01", "08", "1.20", "", false, false}},
        {"switch to DFU", ImageEffect::SwitchToDfu, true, "", "", S, false,
         {PrinterPlace::DfuMode, "01", "08", "1.20", "", false, false}},
        {"serial flash erase command", ImageEffect::EraseSerialFlashCommand, true, "", "", D, false,
         {PrinterPlace::DfuMode, "01", "08", "1.20", "", false, true}},
        {"user-settings erase command", ImageEffect::EraseUserSettingsCommand, true, "", "", D, false,
         {PrinterPlace::DfuMode, "01", "08", "1.20", "", true, false}},
        {"an erase command means nothing on the SPC face", ImageEffect::EraseUserSettingsCommand, true, "", "", S,
         false, {PrinterPlace::SpcRuntime, "01", "08", "1.20", "", false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the tarrow model's images, boot 01, BSP 08 and application 1.20,
        // as the unchanged fields in the table show.
        sim::PrinterImages images = Model("tarrow");
        // A cleared BSP version is how these cases model a printer whose BSP has been flushed,
        // with only the boot loader left.
        if (c.bspFlushed) images.bspVersion.clear();
        sim::ImageOutcome outcome;
        outcome.effect = c.effect;
        outcome.marked = c.marked;
        outcome.version = c.version;
        outcome.date = c.date;
        // ApplyImageOutcome returns where the printer lands and also changes images in place; the
        // checks after it read the changed images.
        EXPECT_EQ(sim::ApplyImageOutcome(outcome, images, c.over), c.want.place);
        EXPECT_EQ(images.bootVersion, c.want.boot);
        EXPECT_EQ(images.bspVersion, c.want.bsp);
        EXPECT_EQ(images.appVersion, c.want.app);
        // A non-empty staged version must come with bootStaged set. For example, a boot image
        // while the BSP runs stages 10 and leaves boot at 01.
        EXPECT_EQ(images.bootStaged, *c.want.staged != '\0');
        EXPECT_EQ(images.stagedBootVersion, c.want.staged);
        EXPECT_EQ(images.userSettingsErased, c.want.userSettingsErased);
        EXPECT_EQ(images.serialFlashErased, c.want.serialFlashErased);
        // The BSP date is checked only for BSP images, and the application date only for a marked
        // application that carried a date, because no other case gives a date to compare.
        if (c.effect == ImageEffect::Bsp) {
            EXPECT_EQ(images.bspDate, c.date);
        }
        if (c.effect == ImageEffect::Application && c.marked && *c.date) {
            EXPECT_EQ(images.appDate, c.date);
        }
    }
}

TEST(ImageOutcome, OnlyTheExactEraseCommandBlockIsACommand)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        bool command;
        ImageEffect effect;
    };
    // Each change that alters checked bytes recomputes the check afterwards, so the block fails on
    // that field alone. The wrong-check case flips a check bit and does not recompute.
    const auto recheck = [](std::vector<std::uint8_t>& b) {
        PutLe32(&b[ERASE_OFS_CHECK], AdlerFromZero(b.data(), ERASE_CHECKED_LENGTH));
    };
    // The one-byte-longer case leaves every field and the check valid, so the total length alone
    // must equal ERASE_COMMAND_LENGTH.
    const Case cases[] = {
        {"serial flash", [](auto&) {}, true, ImageEffect::EraseSerialFlashCommand},
        {"user settings", [&](auto& b) { PutLe32(&b[ERASE_OFS_TARGET], ERASE_TARGET_USER_SETTINGS); recheck(b); }, true,
         ImageEffect::EraseUserSettingsCommand},
        {"wrong check", [](auto& b) { b[ERASE_OFS_CHECK] ^= 1; }, false, {}},
        {"image header marker 0xF9", [&](auto& b) { b[ERASE_OFS_MARKER] = 0xF9; recheck(b); }, false, {}},
        {"another command code", [&](auto& b) { b[ERASE_OFS_CODE] ^= 0x20; recheck(b); }, false, {}},
        {"unknown target", [&](auto& b) { PutLe32(&b[ERASE_OFS_TARGET], 0x000207C0); recheck(b); }, false, {}},
        {"reserved byte set", [&](auto& b) { b[20] = 1; recheck(b); }, false, {}},
        {"one byte longer", [](auto& b) { b.push_back(0); }, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid serial-flash erase block and makes one change to it.
        auto block = EraseBlock(ERASE_TARGET_SERIAL_FLASH);
        c.change(block);
        // effect starts as Application, so a true result is seen to overwrite it; it is compared
        // only when the block is a command.
        ImageEffect effect = ImageEffect::Application;
        EXPECT_EQ(sim::IsEraseCommand(block.data(), block.size(), effect), c.command);
        if (c.command) {
            EXPECT_EQ(effect, c.effect);
        }
        // DecideImageOutcome on the whole block must agree with IsEraseCommand: the outcome is an
        // erase effect exactly when the block is accepted as a command.
        const auto outcome = sim::DecideImageOutcome(block);
        EXPECT_EQ(outcome.effect == ImageEffect::EraseSerialFlashCommand ||
                      outcome.effect == ImageEffect::EraseUserSettingsCommand,
                  c.command);
    }
}

TEST(ImageOutcome, TheTriggerInstallsAStagedBootLoaderOnlyWithTheKey)
{
    const struct {
        bool staged;
        bool key;
        bool installed;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "staged " << c.staged << ", key " << c.key);
        sim::PrinterImages images = Model("tarrow");
        images.bootStaged = c.staged;
        images.stagedBootVersion = "10";
        images.stagedBootDate = "2010-04-15";
        images.upgradeKey = c.key;
        EXPECT_EQ(sim::TriggerBootUpdate(images), c.installed);
        // Unless the staged 10 is installed, the model's own boot version and date stay.
        EXPECT_EQ(images.bootVersion, c.installed ? "10" : "01");
        EXPECT_EQ(images.bootDate, c.installed ? "2010-04-15" : "2009-06-02");
        EXPECT_EQ(images.bspVersion, c.installed ? "" : "08");  // the new loader runs alone
        // bootStaged clears only when the install happened; without the key a staged loader stays
        // staged.
        EXPECT_EQ(images.bootStaged, c.staged && !c.installed);
    }
}

// ---------------------------------------------------------------- the strings the host reads

TEST(PrinterStrings, DfuInterfaceStringsKeepTheModelsFormatWhateverTheImageSays)
{
    struct Case {
        const char* name;
        const char* model;
        bool bspFlushed;
        sim::ImageAction action;
        const char* version;
        const char* text;
    };
    // The string keeps the model's name and format and takes only the two digits after the v in
    // the image version. So R4 BSP v10 reads as v10, and PEL BSP v11 build 7 reads as v11. A flush
    // shows the boot loader's own version.
    const Case cases[] = {
        {"Tarrow BSP image", "tarrow", false, sim::ImageAction::Bsp, "R4 BSP v10", "Tarrow DFU v10"},
        {"Tarrow BSP v09", "tarrow", false, sim::ImageAction::Bsp, "BSP v09", "Tarrow DFU v09"},
        {"Pelling BSP with more text", "pelling", false, sim::ImageAction::Bsp, "PEL BSP v11 build 7", "Pelling DFU v11"},
        {"boot loader alone takes a boot image", "tarrow", true, sim::ImageAction::BootLoader, "TRW Boot v10",
         "Tarrow BOOT v10"},
        {"flush leaves the boot loader", "tarrow", false, sim::ImageAction::FlushBsp, "", "Tarrow BOOT v01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Model(c.model);
        config.transferSize = 64;
        // With the BSP cleared, the boot loader alone takes the image, which is the only case here
        // where a boot image lands on the DFU face.
        if (c.bspFlushed) config.bspVersion.clear();
        sim::SimDfuPrinter p(config);
        DownloadOverDfu(p, MarkedImage(c.action, c.version));
        // The interface string is read after a port reset, when the printer enumerates again with
        // its new images.
        ASSERT_EQ(p.ResetPort(), USBD_STATUS_SUCCESS);
        EXPECT_EQ(p.Face(), sim::PrinterFace::DfuMode);
        EXPECT_EQ(p.InterfaceString(), c.text);
        // A BSP string never carries the capital B a Tarrow's boot loader is told by.
        if (c.action == sim::ImageAction::Bsp) {
            EXPECT_EQ(p.InterfaceString().find('B'), std::string::npos);
        }
    }
}

TEST_F(PrinterLife, TheSpcConfigurationStringFollowsTheImageThatRuns)
{
    struct Case {
        const char* name;
        std::uint16_t state;
        std::function<void(sim::SimSpcConfig&)> change;
        const char* text;
    };
    // In run time the string is R with the application version and date. In upgrade idle it shows
    // the BSP version and date, or BOOT when there is no BSP. A configured string replaces all of
    // these.
    const Case cases[] = {
        {"application in run time", SPC_STATE_NORMAL_RUNTIME, [](auto&) {}, "Tarrow R1.20 2011-03-14"},
        {"application with its own date", SPC_STATE_NORMAL_RUNTIME,
         [](auto& c) { c.appVersion = "5.01"; c.appDate = "2012-06-30"; }, "Tarrow R5.01 2012-06-30"},
        {"old BSP in upgrade idle", SPC_STATE_UPGRADE_IDLE, [](auto& c) { c.bspDate = "2010-01-05"; },
         "Tarrow BSP v08 2010-01-05"},
        {"current BSP in upgrade idle", SPC_STATE_UPGRADE_IDLE, [](auto& c) { c.bspVersion = "10"; c.bspDate = "2010-04-27"; },
         "Tarrow BSP v10 2010-04-27"},
        {"boot loader alone", SPC_STATE_UPGRADE_IDLE, [](auto& c) { c.bspVersion.clear(); c.bootDate = "2011-01-01"; },
         "Tarrow BOOT v01 2009-12-18"},
        {"a fixed string stays", SPC_STATE_UPGRADE_IDLE, [](auto& c) { c.configuration = "Custom 2010-05-05"; },
         "Custom 2010-05-05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = SpcConfig("tarrow");
        config.state = c.state;
        c.change(config);
        // The printer is made and set present directly, without plugging it through the host.
        auto p = sim::MakeSpcPrinter(config);
        ASSERT_TRUE(p);
        p->SetPresent(true);
        EXPECT_EQ(p->ConfigurationString(), c.text);
        // The getter and the string descriptor read over the wire must give the same text, so the
        // descriptor encoding is checked too.
        EXPECT_EQ(ConfigurationStringOnTheWire(*p), c.text);
    }
}

// ---------------------------------------------------------------- the SPC detach

TEST_F(PrinterLife, AfterAnSpcDetachThePrinterComesBackByItselfWhereItsModelSays)
{
    struct Case {
        const char* name;
        const char* model;
        std::function<void(sim::SimSpcConfig&)> change;
        bool dfuFace;
        const char* text;  // interface string (DFU face) or configuration string (SPC face)
    };
    const Case cases[] = {
        {"Tarrow: DFU mode, BSP", "tarrow", [](auto&) {}, true, "Tarrow DFU v08"},
        {"Pelling: upgrade idle, BSP", "pelling", [](auto&) {}, false, "Pelling BSP v10 2010-05-10"},
        {"Venmoor: upgrade idle, BSP", "venmoor", [](auto&) {}, false, "Venmoor BSP v11 2010-06-01"},
        {"Pelling told to come up on DFU", "pelling", [](auto& c) { c.loaderFace = sim::LoaderFace::Dfu; }, true,
         "Pelling DFU v10"},
        {"Pelling without BSP: the boot loader", "pelling", [](auto& c) { c.bspVersion.clear(); }, false,
         "Pelling BOOT v02 2009-12-18"},
        {"Tarrow without BSP: DFU boot mode", "tarrow", [](auto& c) { c.bspVersion.clear(); }, true, "Tarrow BOOT v01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = SpcConfig(c.model);
        // 1 s of real time: long enough that the answer to the detach is read before the restart
        // on a loaded machine or under a sanitizer, short enough to wait for.
        config.detachRestartMs = 1'000'000;
        c.change(config);
        // PlugSpcPrinter attaches through the host, so whichever face returns after the restart
        // shows in AttachedPrinters or AttachedSpcPrinters.
        auto spc = sim::PlugSpcPrinter(config);
        ASSERT_TRUE(spc);
        // The location is read before the detach, so the face that returns can be matched to the
        // same port.
        const std::string location = spc->Location();
        ASSERT_EQ(SpcCommand(*spc, spc->DownloadInterface(), SPC_CMD_DETACH), USBD_STATUS_SUCCESS);
        EXPECT_EQ(spc->State(), SPC_STATE_DETACH_RECEIVED);
        if (c.dfuFace) {
            // The DFU face is polled for because the restart runs on the printer's own timer
            // thread. Once it is there, the SPC face must have left the host.
            ASSERT_TRUE(Eventually([] { return !sim::AttachedPrinters().empty(); }));
            const auto dfu = sim::AttachedPrinters().front();
            EXPECT_EQ(dfu->Face(), sim::PrinterFace::DfuMode);
            EXPECT_EQ(dfu->State(), DFU_STATE_dfuIDLE);
            EXPECT_EQ(dfu->InterfaceString(), c.text);
            EXPECT_EQ(dfu->Location(), location);
            // The application version set on the SPC configuration must be the one the DFU face
            // reports.
            EXPECT_EQ(dfu->Config().appVersion, config.appVersion);
            EXPECT_TRUE(sim::AttachedSpcPrinters().empty());
        } else {
            // Off the bus while it restarts, then back on the same face.
            EXPECT_TRUE(Eventually([&] {
                return spc->State() == SPC_STATE_UPGRADE_IDLE && sim::AttachedSpcPrinters().size() == 1;
            }));
            EXPECT_EQ(spc->ConfigurationString(), c.text);
            EXPECT_TRUE(sim::AttachedPrinters().empty());
        }
        // Each case unplugs everything and waits for the host, so the next case starts with no
        // printers attached.
        sim::UnplugAllPrinters();
        sim::UnplugAllSpcPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
    }
}

TEST_F(PrinterLife, AResetAfterTheDetachKeepsThePrinterOnItsSpcFaceForTheDownload)
{
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "stuck after detach" : "reset in time");
        auto config = SpcConfig("tarrow");  // a model that would come up on DFU by itself
        config.detachRestartMs = 1'000'000;  // 1 s of real time: the reset comes well before
        config.stuckAfterDetach = stuck;
        auto spc = sim::PlugSpcPrinter(config);
        ASSERT_EQ(SpcCommand(*spc, spc->DownloadInterface(), SPC_CMD_DETACH), USBD_STATUS_SUCCESS);
        // Only the printer that is not stuck gets the reset, which puts it in upgrade idle. The
        // stuck one is left to its restart timer, which must not move it.
        if (!stuck) {
            ASSERT_EQ(spc->ResetPort(), USBD_STATUS_SUCCESS);
            EXPECT_EQ(spc->State(), SPC_STATE_UPGRADE_IDLE);
        }
        // At this time scale that is 1.5 s of real time, half a second past the configured
        // restart.
        Sleep(1'500'000);  // past the restart time
        EXPECT_EQ(spc->State(), stuck ? SPC_STATE_DETACH_RECEIVED : SPC_STATE_UPGRADE_IDLE);
        EXPECT_TRUE(sim::AttachedPrinters().empty());
        EXPECT_EQ(sim::AttachedSpcPrinters().size(), 1u);
        sim::UnplugAllSpcPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
    }
}

// ---------------------------------------------------------------- images over the faces

TEST_F(PrinterLife, ASwitchImageOverDfuBringsTheSpcFaceUpInUpgradeIdle)
{
    auto config = Model("pelling");
    config.transferSize = 64;
    // With LeaveForSpc given to PlugPrinter, the port reset after the switch image is where the
    // SPC face appears on the host and the DFU face leaves it.
    auto dfu = sim::PlugPrinter(config, sim::LeaveForSpc);
    DownloadOverDfu(*dfu, MarkedImage(sim::ImageAction::SwitchDfuToSpc, ""));
    ASSERT_EQ(dfu->ResetPort(), USBD_STATUS_SUCCESS);
    const auto spc = sim::AttachedSpcPrinters();
    ASSERT_EQ(spc.size(), 1u);
    EXPECT_EQ(spc[0]->State(), SPC_STATE_UPGRADE_IDLE);
    // The SPC face comes up in upgrade idle, showing the model's BSP string and ready for an SPC
    // download.
    EXPECT_EQ(spc[0]->ConfigurationString(), "Pelling BSP v10 2010-05-10");
}

TEST_F(PrinterLife, TheBootLoaderIsStagedThenInstalledByTheTriggerWhenTheKeyIsFitted)
{
    for (const bool overDfu : {false, true}) {
        for (const bool key : {true, false}) {
            SCOPED_TRACE(testing::Message() << (overDfu ? "delivered over DFU" : "delivered over SPC")
                                            << (key ? ", key fitted" : ", no key"));
            // The same marked boot image is delivered over both faces, so the staging that follows
            // must not depend on the route.
            const auto bootImage = MarkedImage(sim::ImageAction::BootLoader, "TRW Boot v10", "2010-04-15");
            if (overDfu) {
                auto config = Model("tarrow");
                config.transferSize = 64;
                config.upgradeKey = key;
                auto dfu = sim::PlugPrinter(config, sim::LeaveForSpc);
                DownloadOverDfu(*dfu, bootImage);
                ASSERT_EQ(dfu->ResetPort(), USBD_STATUS_SUCCESS);
            } else {
                auto config = SpcConfig("tarrow");
                config.state = SPC_STATE_UPGRADE_IDLE;
                config.upgradeKey = key;
                auto spc = sim::PlugSpcPrinter(config);
                DownloadOverSpc(*spc, bootImage);
            }
            // Staged: the application runs again on the SPC face, its boot loader unchanged.
            auto spcFaces = sim::AttachedSpcPrinters();
            ASSERT_EQ(spcFaces.size(), 1u);
            auto spc = spcFaces[0];
            EXPECT_EQ(spc->State(), SPC_STATE_NORMAL_RUNTIME);
            EXPECT_EQ(spc->ConfigurationString(), "Tarrow R1.20 2011-03-14");
            EXPECT_TRUE(spc->Images().bootStaged);
            EXPECT_EQ(spc->Images().bootVersion, "01");
            EXPECT_TRUE(sim::AttachedPrinters().empty());

            // The host's SendFeatureCommand(0, 0, 1, 2).
            ASSERT_EQ(SpcCommand(*spc, 2, 1), USBD_STATUS_SUCCESS);
            // With the key fitted, the staged loader is installed and the printer comes back on
            // DFU alone. Without the key, the trigger changes nothing and the SPC face stays in
            // run time.
            if (key) {
                EXPECT_TRUE(sim::AttachedSpcPrinters().empty());
                const auto dfu = sim::AttachedPrinters();
                ASSERT_EQ(dfu.size(), 1u);
                EXPECT_EQ(dfu[0]->Face(), sim::PrinterFace::DfuMode);
                // BOOT v10 with no BSP shown: the installed loader runs alone, and the staged flag
                // has been cleared.
                EXPECT_EQ(dfu[0]->InterfaceString(), "Tarrow BOOT v10");
                EXPECT_EQ(dfu[0]->ProductId(), 0x0204);
                EXPECT_FALSE(dfu[0]->Config().bootStaged);
            } else {
                EXPECT_EQ(sim::AttachedSpcPrinters().size(), 1u);
                EXPECT_EQ(spc->State(), SPC_STATE_NORMAL_RUNTIME);
                EXPECT_TRUE(spc->Images().bootStaged);
                EXPECT_TRUE(sim::AttachedPrinters().empty());
            }
            sim::UnplugAllPrinters();
            sim::UnplugAllSpcPrinters();
            platform::usb::UsbHost::Instance().WaitIdle();
        }
    }
}

TEST_F(PrinterLife, TheSpcFaceTakesABspInBootModeAndAFlush)
{
    auto config = SpcConfig("pelling");
    config.state = SPC_STATE_UPGRADE_IDLE;
    // With the BSP cleared, the SPC face is the boot loader, as its configuration string shows.
    config.bspVersion.clear();
    auto spc = sim::PlugSpcPrinter(config);
    EXPECT_EQ(spc->ConfigurationString(), "Pelling BOOT v02 2009-12-18");

    DownloadOverSpc(*spc, MarkedImage(sim::ImageAction::Bsp, "R4 BSP v10", "2010-04-27"));
    EXPECT_EQ(spc->State(), SPC_STATE_UPGRADE_IDLE);  // the new BSP runs, ready for the next download
    EXPECT_EQ(spc->ConfigurationString(), "Pelling BSP v10 2010-04-27");

    // A flush removes the BSP again, and the printer leaves the SPC face for the DFU boot loader.
    DownloadOverSpc(*spc, MarkedImage(sim::ImageAction::FlushBsp, ""));
    const auto dfu = sim::AttachedPrinters();
    ASSERT_EQ(dfu.size(), 1u);
    EXPECT_TRUE(sim::AttachedSpcPrinters().empty());
    EXPECT_EQ(dfu[0]->InterfaceString(), "Pelling BOOT v02");
}

TEST_F(PrinterLife, TheEraseCommandBlockGoesThroughManifestationAndErases)
{
    struct Case {
        const char* name;
        std::uint32_t target;
        bool bootLoaderOnly;
        bool flash;
        bool settings;
    };
    const Case cases[] = {
        {"serial flash", ERASE_TARGET_SERIAL_FLASH, false, true, false},
        {"user settings", ERASE_TARGET_USER_SETTINGS, false, false, true},
        {"serial flash under the boot loader", ERASE_TARGET_SERIAL_FLASH, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Model("pelling");
        if (c.bootLoaderOnly) config.bspVersion.clear();
        sim::SimDfuPrinter p(config);
        const auto flashBefore = p.Flash();
        DownloadOverDfu(p, EraseBlock(c.target));
        // The erase is checked after a port cycle that follows manifestation; Config then reports
        // which erase flag was set.
        ASSERT_EQ(p.CyclePort(), USBD_STATUS_SUCCESS);
        const auto after = p.Config();
        EXPECT_EQ(after.serialFlashErased, c.flash);
        EXPECT_EQ(after.userSettingsErased, c.settings);
        EXPECT_EQ(p.Face(), sim::PrinterFace::DfuMode);  // the loader that erased goes on
        EXPECT_EQ(p.State(), DFU_STATE_dfuIDLE);
        EXPECT_EQ(p.Flash(), flashBefore);  // a command is not an image
        // The application version stays the model's, so an erase command replaces no image.
        EXPECT_EQ(after.appVersion, "2.10");
    }
}

// A loader checks the family marker (byte 4) of every image against its model's family and
// refuses the other family's on the block that brings the marker in; an image whose byte 4 is no
// family's is not the check's business. The host's command blocks in front of an image (flash
// chip, SHA image: always 0xF9) are not the image: its own marker behind them counts. The erase
// command block is an image of its own (0xA9). The first block is kept short, so the refusal is
// seen to wait for the marker.
TEST_F(PrinterLife, ALoaderRefusesAnImageOfTheOtherFamilyOnTheBlockThatCarriesTheMarker)
{
    enum class Front { None, HostCommand, EraseCommandOnly };
    struct Case {
        const char* model;
        std::uint8_t marker;
        Front front;
        bool refused;
    };
    // Models get both refused and accepted rows. A marker that belongs to no family, such as 0x00
    // or 0x3D, is let through.
    const Case cases[] = {
        {"tarrow", FAMILY_MARKER_TARROW, Front::None, false},
        {"tarrow", FAMILY_MARKER_PELLING, Front::None, true},
        {"tarrow", 0x00, Front::None, false},
        {"pelling", FAMILY_MARKER_PELLING, Front::None, false},
        {"pelling", FAMILY_MARKER_TARROW, Front::None, true},
        {"pelling", 0x3D, Front::None, false},
        {"pelling-old", FAMILY_MARKER_TARROW, Front::None, true},
        {"pelling-old", FAMILY_MARKER_PELLING, Front::None, false},
        {"dornell", FAMILY_MARKER_TARROW, Front::None, true},
        {"tarrowplus", FAMILY_MARKER_TARROW, Front::None, true},
        {"tarrowplus", FAMILY_MARKER_PELLING, Front::None, false},
        {"venmoor", FAMILY_MARKER_TARROW, Front::None, true},
        {"pelling", FAMILY_MARKER_PELLING, Front::HostCommand, false},
        {"pelling", FAMILY_MARKER_TARROW, Front::HostCommand, true},
        {"tarrow", FAMILY_MARKER_TARROW, Front::HostCommand, false},
        {"tarrow", FAMILY_MARKER_PELLING, Front::HostCommand, true},
        {"tarrow", 0, Front::EraseCommandOnly, true},
        {"quellin", 0, Front::EraseCommandOnly, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " takes marker " + std::to_string(c.marker) + " front " +
                     std::to_string(static_cast<int>(c.front)));
        // The family marker is written at byte 4 after the image marker is spliced in at 50, so
        // the splice does not move it.
        auto image = MarkedImage(sim::ImageAction::Application, "APP 9.99");
        image[FAMILY_MARKER_OFFSET] = c.marker;
        if (c.front == Front::HostCommand) {
            // A flash-chip block as the host builds it: image-header layout, 0xF9, kind 0x0001.
            std::vector<std::uint8_t> command(ERASE_COMMAND_LENGTH, 0);
            const std::uint8_t head[] = {0xC0, 0xDE, 0xFA, 0xDE, 0xF9, 0x01, 0x01, 0x00, 'K', 'C', 'M', 'D'};
            std::memcpy(command.data(), head, sizeof head);
            // The check is computed over the same span as the erase block's. Only the 0xF9 marker
            // and the bytes after the kind set this block apart from an erase command.
            PutLe32(&command[ERASE_OFS_CHECK], AdlerFromZero(command.data(), ERASE_CHECKED_LENGTH));
            // Put in front of the image, the command block pushes the image's own family marker
            // from byte 4 to ERASE_COMMAND_LENGTH + 4.
            image.insert(image.begin(), command.begin(), command.end());
        } else if (c.front == Front::EraseCommandOnly) {
            // The erase block on its own is the image, with 0xA9 at byte 4.
            image = EraseBlock(ERASE_TARGET_USER_SETTINGS);
        }
        // Block 0 holds only three bytes, so byte 4 arrives in block 1 and a refusal cannot come
        // before then.
        const std::vector<std::uint8_t> head(image.begin(), image.begin() + 3);
        const std::vector<std::uint8_t> rest(image.begin() + 3, image.end());

        sim::SimDfuPrinter dfu(Model(c.model));
        ASSERT_EQ(ClassOut(dfu, DFU_DNLOAD, 0, head).status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(GetStatus(dfu).bState, DFU_STATE_dfuDNLOAD_IDLE);
        ASSERT_EQ(ClassOut(dfu, DFU_DNLOAD, 1, rest).status, USBD_STATUS_SUCCESS);
        const Status status = GetStatus(dfu);
        // A refusal shows at the GETSTATUS after block 1, as dfuERROR with errTARGET.
        EXPECT_EQ(status.bState, c.refused ? DFU_STATE_dfuERROR : DFU_STATE_dfuDNLOAD_IDLE);
        EXPECT_EQ(status.bStatus, c.refused ? DFU_STATUS_errTARGET : DFU_STATUS_OK);

        // The same two parts then go to the SPC face in upgrade idle as two numbered bulk blocks.
        auto config = SpcConfig(c.model);
        config.state = SPC_STATE_UPGRADE_IDLE;
        auto spc = sim::PlugSpcPrinter(config);
        spc->SetConfiguration(1);
        const UCHAR pipe = sim::BuildSpcDescriptors(spc->Config()).endpointOfInterface.at(spc->DownloadInterface());
        std::uint16_t number = 0;
        for (const auto* part : {&head, &rest}) {
            std::vector<std::uint8_t> block(SPC_BLOCK_OVERHEAD + part->size(), 0);
            const SPC_MESSAGE_HEADER h{0, 0, 0, 0, static_cast<USHORT>(block.size() - sizeof h)};
            std::memcpy(block.data(), &h, sizeof h);
            block[6] = SPC_CMD_DOWNLOAD_BLOCK;
            // Byte 7 holds the block number: 0 for the head, 1 for the rest.
            block[7] = static_cast<std::uint8_t>(number++);
            std::copy(part->begin(), part->end(), block.begin() + SPC_BLOCK_OVERHEAD);
            ULONG n = 0;
            ASSERT_EQ(spc->BulkOrInterruptTransfer(pipe, block.data(), static_cast<ULONG>(block.size()), n),
                      USBD_STATUS_SUCCESS);
            // The head alone is never refused; after it the SPC face must be ready for the next
            // block.
            if (part == &head) {
                EXPECT_EQ(spc->State(), SPC_STATE_READY_FOR_NEXT_BLOCK);
            }
        }
        // A refusal leaves SPC_ERROR_INVALID_FILE in the state field. Both possible values are
        // cast to unsigned so they compare against the same type.
        const auto expected = c.refused ? static_cast<unsigned>(SPC_ERROR_INVALID_FILE)
                                        : static_cast<unsigned>(SPC_STATE_READY_FOR_NEXT_BLOCK);
        EXPECT_EQ(static_cast<unsigned>(spc->State()), expected);
        sim::UnplugAllSpcPrinters();
        platform::usb::UsbHost::Instance().WaitIdle();
    }
}

}  // namespace
