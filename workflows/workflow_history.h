#pragma once
// A run's line in the update history (dfu/download_history.h): what the run came to, on which
// printer, with the chosen file and the printer's state before and after, as one flat object.
#include <string>

#include "workflows/workflow_outcome.h"

std::string WorkflowHistoryLine(const WorkflowOutcome& outcome);
// False when the line could not be written (the run is not affected).
bool AppendWorkflowHistory(const WorkflowOutcome& outcome);
