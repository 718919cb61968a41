#pragma once
// "Select FIRMWARE": the technician's choice of firmware file, checked by extension and
// classified, kept in the engine's state record for the downloads and workflows.
#include "dfu/engine_state.h"
#include "dfu/panel_services.h"

class CFirmwareSelection {
public:
    CFirmwareSelection(EngineState& state, IPanel& panel) : m_state(state), m_panel(panel) {}
    void OnSelectFirmware();

private:
    EngineState& m_state;
    IPanel& m_panel;
};
