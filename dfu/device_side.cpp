/*
 * Both tests ask the product table first and fall back to the interface protocol, so the two can
 * disagree with the row's face only where the row is not marked faceById.
 */
#include "dfu/device_side.h"

#include "contracts/printer_products.h"
#include "dfu/device_records.h"

namespace {

constexpr BYTE kProtocolRuntime = 1;
constexpr BYTE kProtocolDfuMode = 2;

// The product table's face for ids that tell it; nullptr where the interface protocol decides.
const PrinterProduct* FaceById(const DEVICEINFO& device)
{
    const PrinterProduct* p = FindPrinterProduct(DeviceDescOf(device).idProduct);
    // An id outside the table or a row without faceById gives nullptr, and the caller falls back
    // to the protocol.
    return p && p->faceById ? p : nullptr;
}

}  // namespace

bool IsApplicationSideDevice(const DEVICEINFO& device)
{
    // A faceById row decides outright: an Unassigned or SpcComposite row makes both tests false,
    // whatever the protocol says.
    if (const PrinterProduct* p = FaceById(device)) return p->face == ProductFace::DfuRunTime;
    return DfuDescOf(device).InterfaceDescriptor.bInterfaceProtocol == kProtocolRuntime;
}

bool IsDfuSideDevice(const DEVICEINFO& device)
{
    if (const PrinterProduct* p = FaceById(device)) return p->face == ProductFace::DfuMode;
    return DfuDescOf(device).InterfaceDescriptor.bInterfaceProtocol == kProtocolDfuMode;
}
