// The hidraw back end against an emulated hidraw node (umockdev) answered by a simulated HID
// device: found, described and used through the same HID calls the Brantor library makes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/win/devio/devio.h"
#include "platform/win/hid/hidraw.h"
#include "platform/win/hid/hidraw_emulation.h"
#include "platform/win/hid/hidsdi.h"
#include "sim/hid/sim_hid_device.h"

namespace {

TEST(Hidraw, AnEmulatedDeviceIsFoundDescribedAndAnswersReports)
{
    std::string why;
    if (!platform::hid::HidrawEmulation::Available(why))
        GTEST_SKIP() << "no emulated hidraw device (this machine has no /dev/uhid either): " << why;
    sim::SimHidConfig config;
    config.vendorId = 0x3E2A;
    config.productId = 0x0A11;
    config.inputLength = 9;
    config.outputLength = 17;
    config.featureLength = 5;
    auto device = sim::SimHidDevice::Create(config);
    device->Attach();  // the simulated device answers only while plugged in
    std::vector<std::string> paths;
    {
        platform::hid::HidrawEmulation emulation(device);
        paths = platform::hid::AttachHidrawDevices();
        ASSERT_EQ(paths.size(), 1u);
        HANDLE h = CreateFileA(paths[0].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);

        HIDD_ATTRIBUTES attributes{sizeof(HIDD_ATTRIBUTES), 0, 0, 0};
        ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
        EXPECT_EQ(attributes.VendorID, 0x3E2A);
        EXPECT_EQ(attributes.ProductID, 0x0A11);
        // The capabilities come from the report descriptor the node's sysfs record holds.
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
        HIDP_CAPS caps{};
        EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
        HidD_FreePreparsedData(preparsed);
        EXPECT_EQ(caps.InputReportByteLength, 9);
        EXPECT_EQ(caps.OutputReportByteLength, 17);
        EXPECT_EQ(caps.FeatureReportByteLength, 5);
        wchar_t text[64] = {};
        ASSERT_TRUE(HidD_GetProductString(h, text, sizeof(text)));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Sim HID Device");
        ASSERT_TRUE(HidD_GetSerialNumberString(h, text, sizeof(text)));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"0001");

        // Output and feature reports reach the device; its input report comes back.
        BYTE output[17] = {0x00, 0x01, 0x09, 0x05};
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, output, sizeof(output), &n, nullptr));
        EXPECT_EQ(n, sizeof(output));
        BYTE feature[5] = {0x00, 0xFE, 0xED};
        ASSERT_TRUE(HidD_SetFeature(h, feature, sizeof(feature)));
        ASSERT_EQ(device->Written().size(), 1u);
        EXPECT_EQ(device->Written()[0], std::vector<BYTE>(output, output + sizeof(output)));
        ASSERT_EQ(device->Features().size(), 1u);
        EXPECT_EQ(device->Features()[0], std::vector<BYTE>(feature, feature + sizeof(feature)));

        const std::vector<BYTE> input{0x00, 0x06, 0xAB, 0xCD, 0, 0, 0, 0, 0x42};
        device->SendInput(input);
        BYTE got[9] = {};
        ASSERT_TRUE(ReadFile(h, got, sizeof(got), &n, nullptr));
        EXPECT_EQ(std::vector<BYTE>(got, got + n), input);
        CloseHandle(h);
    }
    // The emulated node went with the emulation; the back end's reader ends, then the device goes.
    platform::hid::DetachHidrawDevices();
    device->Detach();
}

// The Brantor library takes the machine's HID devices when it is loaded, without its user asking,
// and lets them go when it is unloaded.
TEST(Hidraw, TheLibraryTakesTheDevicesPresentWhenItLoads)
{
    std::string why;
    if (!platform::hid::HidrawEmulation::Available(why))
        GTEST_SKIP() << "no emulated hidraw device (this machine has no /dev/uhid either): " << why;
    sim::SimHidConfig config;
    config.vendorId = 0x3E2A;
    config.productId = 0x0A12;
    auto device = sim::SimHidDevice::Create(config);
    device->Attach();
    platform::hid::HidrawEmulation emulation(device);
    const auto listed = [] {
        GUID hid{};
        HidD_GetHidGuid(&hid);
        return platform::PresentDeviceInterfaces(hid).size();
    };
    const std::size_t before = listed();
    void* library = ::dlopen(KESTRUN_BRANTOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    EXPECT_EQ(listed(), before + 1);
    ::dlclose(library);
    EXPECT_EQ(listed(), before);
}

}  // namespace
