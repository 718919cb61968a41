/*
 * Builds the USB descriptor bytes of a simulated DFU printer from its SimDfuConfig and the face it
 * shows: the device descriptor, one configuration, and the string and language descriptors. The
 * SIM_STRING indices written into the device and interface descriptors are the same indices
 * StringText answers for, so the two must agree. MakeModelConfig fills a configuration from the
 * model table before any of the builders use it.
 */
#include "sim/dfu/dfu_descriptors.h"

#include "platform/usb/usb_records.h"
#include "sim/dfu/image_outcome.h"
#include "sim/dfu/printer_models.h"

namespace sim {
namespace {

// Writes the value little-endian, as USB requires: 0x0110 becomes 0x10 and then 0x01.
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x)
{
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

const char* ModelName(const SimDfuConfig& config)
{
    // When the model key is not in the table, the name falls back to "Printer".
    const PrinterModelInfo* m = FindPrinterModel(config.model);
    return m ? m->name : "Printer";
}

}  // namespace

std::vector<std::uint8_t> BuildDeviceDescriptor(const SimDfuConfig& config, PrinterFace face)
{
    std::vector<std::uint8_t> d;
    d.push_back(sizeof(USB_DEVICE_DESCRIPTOR));
    d.push_back(USB_DEVICE_DESCRIPTOR_TYPE);
    Put16(d, 0x0200);
    d.push_back(0);  // class per interface
    d.push_back(0);
    d.push_back(0);
    d.push_back(config.maxPacketSize0);
    Put16(d, config.vendorId);
    // Only the DfuMode face gets the DFU product id; every other face shows the run-time id.
    Put16(d, face == PrinterFace::DfuMode ? config.dfuProductId : config.runtimeProductId);
    Put16(d, config.bcdDevice);
    d.push_back(SIM_STRING_MANUFACTURER);
    d.push_back(SIM_STRING_PRODUCT);
    d.push_back(SIM_STRING_SERIAL);
    d.push_back(1);
    return d;
}

std::vector<std::uint8_t> BuildConfigurationDescriptor(const SimDfuConfig& config, PrinterFace face)
{
    // Bytes 2 and 3 hold the total length as 0 here and are filled in once every descriptor has
    // been appended.
    std::vector<std::uint8_t> d = {
        sizeof(USB_CONFIGURATION_DESCRIPTOR), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, SIM_CONFIGURATION_VALUE, 0,
        USB_CONFIG_BUS_POWERED, 50,
        // interface 0: the DFU interface of the face
        sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, SIM_DFU_INTERFACE_NUMBER, 0, 0,
        USB_DEVICE_CLASS_APPLICATION_SPECIFIC, USB_DFU_INTERFACE_SUBCLASS,
        face == PrinterFace::DfuMode ? USB_DFU_PROTOCOL_DFU_MODE : USB_DFU_PROTOCOL_RUNTIME, SIM_STRING_INTERFACE,
    };
    if (config.functionalDescriptor) {
        // This descriptor is left out when the configuration asks for none, so a test can offer an
        // interface that lacks it. Its last field is the DFU version 1.1.
        d.push_back(sizeof(USB_DFU_FUNCTIONAL_DESCRIPTOR));
        d.push_back(USB_DFU_FUNCTIONAL_DESCRIPTOR_TYPE);
        d.push_back(config.attributes);
        Put16(d, config.detachTimeout);
        Put16(d, config.transferSize);
        Put16(d, 0x0110);
    }
    // Extra vendor descriptors make a configuration as long as a test needs (chunks of 2..200 bytes).
    std::size_t extra = config.extraConfigBytes == 1 ? 2 : config.extraConfigBytes;
    while (extra > 0) {
        std::size_t chunk = extra < 200 ? extra : 200;
        // The chunk is shortened so that no 1-byte remainder is left. For 201 extra bytes, a chunk
        // of 200 would leave 1, so the chunks become 199 and 2.
        if (extra - chunk == 1)
            --chunk;
        d.push_back(static_cast<std::uint8_t>(chunk));
        d.push_back(0x41);
        for (std::size_t i = 2; i < chunk; ++i)
            d.push_back(static_cast<std::uint8_t>(i));
        extra -= chunk;
    }
    // The total length is patched little-endian from the final size.
    d[2] = static_cast<std::uint8_t>(d.size() & 0xFF);
    d[3] = static_cast<std::uint8_t>(d.size() >> 8);
    return d;
}

std::string InterfaceText(const SimDfuConfig& config, PrinterFace face, bool bootLoaderRunning)
{
    // A configured interface string overrides the text on every face and in the boot loader.
    if (!config.interfaceString.empty())
        return config.interfaceString;
    const std::string model = ModelName(config);
    // The run-time face shows the application version whole, while the loader faces pass theirs
    // through LoaderVersionDigits.
    if (face == PrinterFace::DfuRuntime)
        return model + " RUN v" + config.appVersion;
    // The model's own format whatever text the image carried: the host reads the two digits
    // after the first "v", and on a Tarrow any capital "B" as the boot loader.
    if (bootLoaderRunning)
        return model + " BOOT v" + LoaderVersionDigits(config.bootVersion);
    return model + " DFU v" + LoaderVersionDigits(config.bspVersion);
}

std::string StringText(const SimDfuConfig& config, PrinterFace face, bool bootLoaderRunning, std::uint8_t index)
{
    switch (index) {
    case SIM_STRING_MANUFACTURER:
        return "KESTRUN Simulated Printers";
    case SIM_STRING_PRODUCT:
        return std::string(ModelName(config)) + " Ticket Printer";
    case SIM_STRING_SERIAL:
        return SerialOf(config, config.location);
    case SIM_STRING_INTERFACE:
        return InterfaceText(config, face, bootLoaderRunning);
    default:
        // Any other index gives the empty string.
        return {};
    }
}

std::vector<std::uint8_t> BuildStringDescriptor(const std::string& text)
{
    // Capping the text at 126 characters keeps the length byte at 2 + 2 × 126 = 254; 127
    // characters would need 256, which does not fit in a byte.
    const std::size_t chars = text.size() > 126 ? 126 : text.size();
    std::vector<std::uint8_t> d;
    d.push_back(static_cast<std::uint8_t>(2 + 2 * chars));
    d.push_back(USB_STRING_DESCRIPTOR_TYPE);
    for (std::size_t i = 0; i < chars; ++i) {
        // Each byte becomes one UTF-16LE unit with a zero high byte, so 0xA9 reads as U+00A9.
        d.push_back(static_cast<std::uint8_t>(text[i]));  // 8-bit text: its Latin-1 code point
        d.push_back(0);
    }
    return d;
}

std::vector<std::uint8_t> BuildLanguageDescriptor()
{
    // Four bytes: the two-byte header and one language id, low byte first.
    return {4, USB_STRING_DESCRIPTOR_TYPE, LOBYTE(USB_LANGUAGE_ID_EN_US), HIBYTE(USB_LANGUAGE_ID_EN_US)};
}

std::string SerialOf(const PrinterImages& images, const std::string& location)
{
    // With no serial on the images, the serial is made from the location, so location "1-2" gives
    // "SIM1-2".
    return images.serial.empty() ? "SIM" + location : images.serial;
}

bool MakeModelConfig(const std::string& modelKey, SimDfuConfig& config)
{
    const PrinterModelInfo* m = FindPrinterModel(modelKey);
    if (!m)
        return false;
    // Resetting to defaults first keeps no field from an earlier model or test. An unknown key
    // returns false above and leaves the configuration untouched.
    config = SimDfuConfig{};
    config.model = m->key;
    config.vendorId = SIM_PRINTER_VENDOR_ID;
    config.runtimeProductId = m->runtimePid;
    config.dfuProductId = m->dfuPid;
    config.bcdDevice = m->bcdDevice;
    config.bootVersion = m->bootVersion;
    config.bspVersion = m->bspVersion;
    config.appVersion = m->appVersion;
    config.bootDate = m->bootDate;
    config.bspDate = m->bspDate;
    config.appDate = m->appDate;
    config.loaderFace = m->loaderFace;
    return true;
}

}  // namespace sim
