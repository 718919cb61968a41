// What the simulated printer shows on the bus: descriptors of each face and model, strings, and
// the run-time face's detach into DFU mode.
#include <gtest/gtest.h>

#include <cstring>

#include "dfu_wire.h"
#include "platform/win/clock.h"
#include "sim/dfu/printer_models.h"

using namespace simtest;

namespace {

// Sends a standard device-to-host GET_DESCRIPTOR with the type in the high byte of wValue and the
// index in the low byte; only string requests carry a language ID in wIndex.
Reply GetDescriptor(sim::SimDfuPrinter& p, std::uint8_t type, std::uint8_t index, std::uint16_t length)
{
    return Control(p, 0x80, USB_REQUEST_GET_DESCRIPTOR, static_cast<std::uint16_t>(type << 8 | index),
                   type == USB_STRING_DESCRIPTOR_TYPE ? USB_LANGUAGE_ID_EN_US : 0, {}, length);
}

// Skips the 2-byte header and keeps the low byte of each UTF-16 unit, which gives the right text
// only for ASCII; the i + 1 bound drops a trailing odd byte.
std::string StringOf(const Reply& r)
{
    std::string s;
    for (std::size_t i = 2; i + 1 < r.data.size(); i += 2)
        s += static_cast<char>(r.data[i]);
    return s;
}

TEST(SimDfuFaces, EveryModelShowsItsIdsAndADfuInterfaceOnBothFaces)
{
    for (const auto& m : sim::PrinterModels()) {
        for (auto face : {sim::PrinterFace::DfuMode, sim::PrinterFace::DfuRuntime}) {
            SCOPED_TRACE(std::string(m.key) + (face == sim::PrinterFace::DfuMode ? " dfu" : " runtime"));
            auto c = Model(m.key);
            c.face = face;
            sim::SimDfuPrinter p(c);
            const Reply dd = GetDescriptor(p, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18);
            ASSERT_EQ(dd.data.size(), 18u);
            USB_DEVICE_DESCRIPTOR d;
            std::memcpy(&d, dd.data.data(), 18);
            EXPECT_EQ(d.idVendor, sim::SIM_PRINTER_VENDOR_ID);
            EXPECT_EQ(d.idProduct, face == sim::PrinterFace::DfuMode ? m.dfuPid : m.runtimePid);
            EXPECT_EQ(d.bcdDevice, m.bcdDevice);

            const Reply cd = GetDescriptor(p, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 255);
            // 27 bytes is the configuration, interface and functional descriptors, each 9 bytes
            // long.
            ASSERT_EQ(cd.data.size(), 27u);
            EXPECT_EQ(cd.data[2], 27);  // wTotalLength
            // The interface descriptor follows the 9-byte configuration descriptor.
            const USB_INTERFACE_DESCRIPTOR* i = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(&cd.data[9]);
            EXPECT_EQ(i->bInterfaceClass, 0xFE);
            EXPECT_EQ(i->bInterfaceSubClass, 0x01);
            EXPECT_EQ(i->bInterfaceProtocol, face == sim::PrinterFace::DfuMode ? 2 : 1);
            // The functional descriptor starts at offset 18, so its type byte is at 19 and its
            // wTransferSize is at 23–24.
            EXPECT_EQ(cd.data[19], USB_DFU_FUNCTIONAL_DESCRIPTOR_TYPE);
            EXPECT_EQ(cd.data[23] | cd.data[24] << 8, 4096);  // wTransferSize

            const std::string iface = StringOf(GetDescriptor(p, USB_STRING_DESCRIPTOR_TYPE, i->iInterface, 255));
            EXPECT_EQ(iface, p.InterfaceString());
            // Every model's interface string begins with the model's name.
            EXPECT_EQ(iface.find(m.name), 0u);
        }
    }
}

TEST(SimDfuFaces, InterfaceStringsCarryTheImageAndItsVersion)
{
    auto c = Model("tarrow");
    EXPECT_EQ(sim::SimDfuPrinter(c).InterfaceString(), "Tarrow DFU v08");  // no capital B on a Tarrow BSP
    // With no BSP version the string names the boot image; the run-time face names the application
    // version; a configured interfaceString overrides both.
    c.bspVersion.clear();
    EXPECT_EQ(sim::SimDfuPrinter(c).InterfaceString(), "Tarrow BOOT v01");
    c.face = sim::PrinterFace::DfuRuntime;
    EXPECT_EQ(sim::SimDfuPrinter(c).InterfaceString(), "Tarrow RUN v1.20");
    c.interfaceString = "custom";
    EXPECT_EQ(sim::SimDfuPrinter(c).InterfaceString(), "custom");
}

TEST(SimDfuFaces, ConfigurationVariants)
{
    auto c = Model("ossary");
    c.functionalDescriptor = false;
    const auto plain = sim::SimDfuPrinter(c).ConfigurationDescriptor();
    // Without the functional descriptor, only the 9-byte configuration and 9-byte interface
    // descriptors remain.
    EXPECT_EQ(plain.size(), 18u);
    // The loop walks the descriptors by their bLength bytes and checks that none has the
    // functional type.
    for (std::size_t k = 0; k + 1 < plain.size(); k += plain[k])
        EXPECT_NE(plain[k + 1], USB_DFU_FUNCTIONAL_DESCRIPTOR_TYPE);

    c.functionalDescriptor = true;
    // 273 extra bytes added to the 27 standard ones make a 300-byte configuration.
    c.extraConfigBytes = 300 - 27;
    sim::SimDfuPrinter p(c);
    const Reply head = GetDescriptor(p, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 255);
    EXPECT_EQ(head.data.size(), 255u);  // the device sends what was asked, no more
    EXPECT_EQ(head.data[2] | head.data[3] << 8, 300);
    const auto whole = p.ConfigurationDescriptor();
    ASSERT_EQ(whole.size(), 300u);
    std::size_t k = 0;
    // The walk stops at any bLength below 2, which also keeps a zero length from looping forever.
    while (k < whole.size() && whole[k] >= 2)
        k += whole[k];
    EXPECT_EQ(k, whole.size());  // the extra descriptors chain to the exact end
}

TEST(SimDfuFaces, UnknownStandardAndVendorRequestsStall)
{
    sim::SimDfuPrinter p(Model("pelling"));
    // String index 9 does not exist, and a device qualifier descriptor is not supported.
    EXPECT_EQ(GetDescriptor(p, USB_STRING_DESCRIPTOR_TYPE, 9, 255).status, USBD_STATUS_STALL_PID);
    EXPECT_EQ(GetDescriptor(p, USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE, 0, 10).status, USBD_STATUS_STALL_PID);
    // 0xC0 is a vendor request; 0xA1 with request 3 is GETSTATUS sent to an interface the device
    // does not have.
    EXPECT_EQ(Control(p, 0xC0, 1, 0, 0, {}, 4).status, USBD_STATUS_STALL_PID);
    EXPECT_EQ(Control(p, 0xA1, 3, 0, 1, {}, 6).status, USBD_STATUS_STALL_PID);  // DFU request to interface 1
    const Reply lang = GetDescriptor(p, USB_STRING_DESCRIPTOR_TYPE, 0, 255);
    // String 0 lists the supported languages: a 4-byte descriptor with US English, 0x0409.
    EXPECT_EQ(lang.data, (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
}

class RuntimeFace : public ::testing::Test {
protected:
    void SetUp() override { platform::SetTimeScale(1000); }
    void TearDown() override { platform::SetTimeScale(1); }
    static sim::SimDfuConfig Runtime(std::uint8_t attrs)
    {
        auto c = Model("venmoor");
        c.face = sim::PrinterFace::DfuRuntime;
        c.attributes = attrs;
        // The functional descriptor's wDetachTimeOut of 500 caps any longer timeout asked for in
        // DETACH.
        c.detachTimeout = 500;
        return c;
    }
};

TEST_F(RuntimeFace, DetachThenResetWithinTheTimeOutEntersDfuMode)
{
    platform::SetTimeScale(1);  // the reset must come within the 500 ms window, also under sanitizers
    // Attributes 0x03 lack the will-detach bit, so the printer waits in appDETACH for a bus reset.
    sim::SimDfuPrinter p(Runtime(0x03));
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_appIDLE));
    EXPECT_EQ(ClassOut(p, DFU_DETACH, 1000).status, 0);
    EXPECT_EQ(GetStatus(p).bState, static_cast<std::uint8_t>(DFU_STATE_appDETACH));
    EXPECT_EQ(p.ResetPort(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(p.Face(), sim::PrinterFace::DfuMode);
    EXPECT_EQ(p.ProductId(), 0x0404);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_dfuIDLE));
    // The switch to DFU mode counts as one re-enumeration.
    EXPECT_EQ(p.Enumerations(), 1u);
}

TEST_F(RuntimeFace, DetachTimeOutIsTheShorterOfRequestAndDescriptor)
{
    sim::SimDfuPrinter p(Runtime(0x03));
    ASSERT_EQ(ClassOut(p, DFU_DETACH, 5000).status, 0);
    Sleep(1000);  // wDetachTimeOut 500 wins over the 5000 asked
    // Once the window has expired, the printer has returned to appIDLE, and a later reset leaves
    // it on the run-time face.
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_appIDLE));
    p.ResetPort();
    EXPECT_EQ(p.Face(), sim::PrinterFace::DfuRuntime);
}

TEST_F(RuntimeFace, WillDetachLeavesTheBusByItselfAndRunTimeRejectsDfuModeRequests)
{
    // 0x0B sets the will-detach bit (0x08), so DETACH alone switches the face without a reset.
    sim::SimDfuPrinter p(Runtime(0x0B));
    // A DNLOAD in run-time mode stalls and leaves the state at appIDLE.
    EXPECT_EQ(ClassOut(p, DFU_DNLOAD, 0, Pattern(4, 0)).status, USBD_STATUS_STALL_PID);
    EXPECT_EQ(GetState(p), static_cast<std::uint8_t>(DFU_STATE_appIDLE));
    EXPECT_EQ(ClassOut(p, DFU_DETACH, 100).status, 0);
    EXPECT_EQ(p.Face(), sim::PrinterFace::DfuMode);
    EXPECT_EQ(p.Enumerations(), 1u);
}

TEST_F(RuntimeFace, PlainResetInDfuModeStartsTheApplicationWhenThereIsOne)
{
    auto c = Model("venmoor");
    // The model starts on its DFU-mode face; a reset starts the run-time face only while an
    // application version is configured.
    sim::SimDfuPrinter withApp(c);
    withApp.ResetPort();
    EXPECT_EQ(withApp.Face(), sim::PrinterFace::DfuRuntime);
    c.appVersion.clear();
    sim::SimDfuPrinter withoutApp(c);
    withoutApp.ResetPort();
    EXPECT_EQ(withoutApp.Face(), sim::PrinterFace::DfuMode);
}

}  // namespace
