#pragma once
// "Select FIRMWARE": the technician's choice of firmware file, checked by extension and
// classified, kept in the panel's state record for the downloads and workflows.
#include "dfu/panel_services.h"

class CFirmwareSelection {
public:
    explicit CFirmwareSelection(IPanel& panel) : m_panel(panel) {}
    void OnSelectFirmware();

private:
    IPanel& m_panel;
};
