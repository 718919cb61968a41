/*
 * Turns a workflow result into the lower-case word that the history line writes as its result.
 */
#include "workflows/workflow_outcome.h"

const char* WorkflowResultName(WorkflowResult r)
{
    switch (r) {
    case WorkflowResult::Ok: return "ok";
    case WorkflowResult::Failed: return "failed";
    case WorkflowResult::Refused: return "refused";
    case WorkflowResult::Cancelled: return "cancelled";
    }
    // A value outside the four enumerators reads as "failed", the same as a new outcome's default
    // result.
    return "failed";
}
