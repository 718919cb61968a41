#include "workflows/workflow_history.h"

#include <cstdio>

#include "dfu/download_history.h"
#include "dfu/json_text.h"
#include "platform/win/systime.h"

namespace {

std::string Hex4(WORD value)
{
    char s[16];
    std::snprintf(s, sizeof s, "\"0x%04x\"", value);
    return s;
}

// The printer's state as flat fields: faceBefore, imageBefore, versionsBefore (or ...After);
// null when there was no printer to see.
std::string StateFields(const std::optional<PrinterSnapshot>& p, const char* when)
{
    const std::string w(when);
    if (!p) return ",\"face" + w + "\":null,\"image" + w + "\":null,\"versions" + w + "\":null";
    return ",\"face" + w + "\":" + JsonString(p->face) + ",\"image" + w + "\":" + JsonString(p->image) + ",\"versions" +
           w + "\":" + JsonString(p->versions, platform::NonUtf8::Windows1252);
}

}  // namespace

std::string WorkflowHistoryLine(const WorkflowOutcome& o)
{
    // The printer is the one the run acted on; one that showed only afterwards is named by that.
    const std::optional<PrinterSnapshot>& who = o.before ? o.before : o.after;
    std::string line = "{\"time\":" + JsonString(platform::UtcTimestamp()) + ",\"kind\":\"workflow\",\"run\":" +
                       JsonString(o.workflow) + ",\"file\":" + JsonString(o.file) + ",\"sha256\":" + JsonString(o.sha256);
    if (who)
        line += ",\"serial\":" + JsonString(who->serial, platform::NonUtf8::Windows1252) + ",\"model\":" +
                JsonString(who->model) + ",\"vid\":" + Hex4(who->vid) + ",\"pid\":" + Hex4(who->pid) + ",\"path\":" +
                JsonString(who->path);
    line += StateFields(o.before, "Before") + StateFields(o.after, "After");
    line += ",\"result\":" + JsonString(WorkflowResultName(o.result)) + ",\"message\":" + JsonString(o.message) +
            ",\"question\":" + JsonString(o.question) + ",\"start\":" + JsonString(o.started) + ",\"end\":" +
            JsonString(o.ended) + "}";
    return line;
}

bool AppendWorkflowHistory(const WorkflowOutcome& outcome) { return AppendHistoryLine(WorkflowHistoryLine(outcome)); }
