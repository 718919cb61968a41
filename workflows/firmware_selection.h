#pragma once
// "Select FIRMWARE": the technician's choice of firmware file, checked by extension and
// classified, kept in the engine's state record for the downloads and workflows.
#include "dfu/engine_state.h"
#include "dfu/panel_services.h"

#include <memory>

#include "dfu/firmware_choice.h"

// The engine's firmware choice. A path set without a choice (a host or test that set only the
// path) is read now, whole, so the caller still has the bytes in one piece.
std::shared_ptr<const FirmwareChoice> CurrentChoice(EngineState& state);

class CFirmwareSelection {
public:
    CFirmwareSelection(EngineState& state, IPanel& panel) : m_state(state), m_panel(panel) {}
    void OnSelectFirmware();
    // The choice "Select FIRMWARE" makes of a file its dialog gave, for a host that names the file
    // itself (the command line): the same classification, boxes and trace. False after telling why
    // the file was not taken; the previous choice then stays whole.
    bool Choose(const CString& path);

private:
    EngineState& m_state;
    IPanel& m_panel;
};
