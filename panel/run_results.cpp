/*
 * Keeps finished runs as a JSON array and rewrites the whole file after each change, all under one
 * mutex so calls from any thread see the same list. SetFile chooses the file and writes it at
 * once; Record appends a run, rewrites the file and, only after releasing the lock, announces the
 * run unless Close has been called.
 */
#include "panel/run_results.h"

#include <cstdio>

#include "dfu/json_text.h"
#include "platform/win/whole_file.h"

namespace {

std::string Hex4(WORD v)
{
    char s[12];
    // "%04x" pads to four lowercase digits, so 0x4b8 gives "0x04b8"; twelve bytes hold the six
    // characters and the NUL.
    std::snprintf(s, sizeof s, "0x%04x", v);
    return s;
}

// Empty text is written as JSON null rather than an empty string.
std::string OrNull(const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); }

std::string PrinterJson(const std::optional<PrinterSnapshot>& p)
{
    if (!p) return "null";
    return "{\"model\":" + JsonString(p->model) + ",\"vid\":" + JsonString(Hex4(p->vid)) + ",\"pid\":" +
           JsonString(Hex4(p->pid)) + ",\"serial\":" + JsonString(p->serial) + ",\"path\":" +
           JsonString(p->path) + "}";
}

std::string StateJson(const std::optional<PrinterSnapshot>& p)
{
    if (!p) return "null";
    return "{\"face\":" + JsonString(p->face) + ",\"image\":" + JsonString(p->image) + ",\"versions\":" +
           JsonString(p->versions) + "}";
}

}  // namespace

bool CRunResults::SetFile(const std::string& path)
{
    std::lock_guard lock(m_lock);
    m_path = path;
    // An empty record is written at once as "[]", so the result tells whether the file can be
    // written.
    return WriteLocked();
}

bool CRunResults::Active() const
{
    std::lock_guard lock(m_lock);
    return !m_path.empty();
}

void CRunResults::Record(const WorkflowOutcome& outcome)
{
    bool tell = false;
    {
        std::lock_guard lock(m_lock);
        if (m_path.empty()) return;
        m_done.push_back(outcome);
        WriteLocked();
        tell = !m_closed;
    }
    // Called outside the lock, so the callback may call back into this object without waiting on
    // it.
    if (tell && announce) announce("Run recorded: " + outcome.workflow + " " + WorkflowResultName(outcome.result));
}

void CRunResults::Close()
{
    std::lock_guard lock(m_lock);
    // Runs recorded after this are still written but no longer announced.
    m_closed = true;
    if (!m_path.empty()) WriteLocked();
}

std::string CRunResults::Json() const
{
    std::lock_guard lock(m_lock);
    return JsonLocked();
}

std::string CRunResults::JsonLocked() const
{
    std::string out = "[";
    for (std::size_t i = 0; i < m_done.size(); ++i) {
        const WorkflowOutcome& e = m_done[i];
        out += i ? ",\n " : "\n ";
        // The outcome's texts are plain UTF-8 already.
        out += "{\"run\":" + JsonString(e.workflow) + ",\"printer\":" + PrinterJson(e.before) + ",\"before\":" +
               StateJson(e.before) + ",\"after\":" + StateJson(e.after) + ",\"file\":" + OrNull(e.file) +
               ",\"sha256\":" + OrNull(e.sha256) + ",\"result\":" + JsonString(WorkflowResultName(e.result)) +
               ",\"message\":" + JsonString(e.message) + ",\"question\":" + OrNull(e.question) + ",\"start\":" +
               JsonString(e.started) + ",\"end\":" + JsonString(e.ended) + "}";
    }
    // One run comes out as "[\n {...}\n]\n"; none as "[]\n".
    out += m_done.empty() ? "]\n" : "\n]\n";
    return out;
}

bool CRunResults::WriteLocked() const { return platform::ReplaceFileWhole(m_path, JsonLocked()); }
