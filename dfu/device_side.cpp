#include "dfu/device_side.h"

#include <algorithm>
#include <iterator>

#include "dfu/device_records.h"

namespace {

// Product ids of the run-time faces and of the DFU-mode faces of the known printers.
constexpr WORD kRuntimeIds[] = {0x0203, 0x0208, 0x0308, 0x0408, 0x0508};
constexpr WORD kDfuModeIds[] = {0x0204, 0x0304, 0x0404, 0x0504};
constexpr BYTE kProtocolRuntime = 1;
constexpr BYTE kProtocolDfuMode = 2;

bool In(const WORD* first, const WORD* last, WORD id) { return std::find(first, last, id) != last; }

}  // namespace

bool IsApplicationSideDevice(const DEVICEINFO& device)
{
    const WORD pid = DeviceDescOf(device).idProduct;
    if (In(std::begin(kRuntimeIds), std::end(kRuntimeIds), pid)) return true;
    if (In(std::begin(kDfuModeIds), std::end(kDfuModeIds), pid)) return false;
    return DfuDescOf(device).InterfaceDescriptor.bInterfaceProtocol == kProtocolRuntime;
}

bool IsDfuSideDevice(const DEVICEINFO& device)
{
    const WORD pid = DeviceDescOf(device).idProduct;
    if (In(std::begin(kDfuModeIds), std::end(kDfuModeIds), pid)) return true;
    if (In(std::begin(kRuntimeIds), std::end(kRuntimeIds), pid)) return false;
    return DfuDescOf(device).InterfaceDescriptor.bInterfaceProtocol == kProtocolDfuMode;
}
