// Opens the software loopback device, writes one report and prints what the notification
// window received.
#include <cstdio>

#include "hid/loopback_device.h"

int main()
{
    HWND window = platform::CreateMessageWindow([](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message != WM_HID_REPORT_RECEIVED) return 0;
        auto* info = reinterpret_cast<const _HID_REPORT_INFO*>(wParam);
        std::printf("window received 0x%04X: report ID 0x%02X, data length %lu, data", message, info->pReport[0],
                    static_cast<unsigned long>(info->dwDataLength));
        for (int i = 1; i <= 4; ++i) std::printf(" %02X", info->pReport[i]);
        std::printf(" ...\n");
        return 0;
    });

    CHIDLoopbackDevice device(window);
    std::printf("%s, %s, %s (vendor 0x%04X, product 0x%04X, version 0x%04X)\n", device.GetManufacturerString(),
                device.GetProductString(), device.GetSerialNumberString(), device.GetVendorID(), device.GetProductID(),
                device.GetVersion());

    BYTE report[64] = {0x07, 0xDE, 0xAD, 0xBE, 0xEF};
    device.WriteReport(report);  // not reading yet: nothing comes back
    device.ReadReports();
    device.WriteReport(report);  // sent synchronously: handled when this returns
    device.CancelReadReports();
    DestroyWindow(window);
    return 0;
}
