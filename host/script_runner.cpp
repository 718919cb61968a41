/*
 * Runs parsed script steps one at a time against the running GUI. Each step starts from a RunLater
 * callback and ends in Next, Fail or QuitGui. Steps that must wait for something (a control, a
 * trace line, a message box, a printer state, a settled simulator) poll again every kRetryMs until
 * a real-time limit is reached. A trace listener set up in the constructor stores every trace line
 * under m_mutex; wait steps scan those lines from m_cursor, and a generation number lets a
 * finished wait ignore callbacks still queued for it. Once the run fails or quits, m_done stops
 * all further work.
 */
#include "host/script_runner.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "panel/device_listing.h"
#include "platform/ui/app.h"
#include "platform/ui/automation.h"
#include "platform/ui/backend_hooks.h"

namespace {
// Limits of the script are in real time: they guard the run against a hang and do not take part
// in the product's own timing.
long long NowMs()
{
    using namespace std::chrono;
    // steady_clock cannot jump when the wall clock is changed, so elapsed-time comparisons stay
    // correct.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// This fixed limit covers only finding controls and selecting rows; the other waits use
// m_timeoutSeconds, which a timeout step can change.
constexpr int kFindLimitMs = 5000;  // how long press/type look for their control
constexpr int kRetryMs = 20;
}  // namespace

ScriptRunner::ScriptRunner(std::vector<ScriptStep> steps, std::shared_ptr<platform::ui::ScriptedPrompter> prompter,
                           bool quitAtEnd)
    : m_steps(std::move(steps)), m_prompter(std::move(prompter)), m_quitAtEnd(quitAtEnd)
{
    // Lines are recorded from the start, so a wait also sees a line written before it began.
    m_listener = platform::ui::AddTraceListener([this](const std::string& line) {
        // m_mutex guards the stored lines and the wait state (m_waiting, m_waitGeneration,
        // m_cursor), which both this listener and the step code read and write.
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        if (m_waiting) {
            // The check is queued rather than run here, and the captured generation lets the
            // queued check skip itself if this wait has already ended or a newer wait has started.
            unsigned generation = m_waitGeneration;
            platform::ui::RunLater(0, [this, generation] {
                bool current;
                {
                    std::lock_guard again(m_mutex);
                    current = m_waiting && generation == m_waitGeneration;
                }
                if (current) CheckWait(false);
            });
        }
    });
}

// Removes the listener so it cannot call into a runner that no longer exists.
ScriptRunner::~ScriptRunner() { platform::ui::RemoveTraceListener(m_listener); }

void ScriptRunner::Start()
{
    // The printers attached at start are listed on workers after the panel shows: the first step
    // sees them listed, as a technician does.
    platform::ui::RunLater(0, [this] { NextWhenSettled(NowMs(), false); });
}

// m_index is advanced here, but the step itself runs from a new RunLater call rather than nested
// inside the current one.
void ScriptRunner::Next()
{
    ++m_index;
    platform::ui::RunLater(0, [this] { RunStep(); });
}

void ScriptRunner::Fail(const std::string& why)
{
    // Only the first failure is reported; later failures from queued retries, or timers that fire
    // after the run has ended, return here.
    if (m_done) return;
    m_done = true;
    const ScriptStep& step = m_steps[m_index];
    // The platform names controls by number; the script's reader knows the name written.
    bool named = !step.name.empty() && !(step.name[0] >= '0' && step.name[0] <= '9');
    std::cerr << "KESTRUN script: line " << step.line << ": " << why << (named ? " (" + step.name + ")" : std::string())
              << std::endl;
    platform::ui::QuitGui(kFailureStatus);
}

void ScriptRunner::Retry(const std::string& error, long long startedMs)
{
    // The limit runs from the first attempt, so after more than 5000 ms the most recent error from
    // the platform is reported.
    if (NowMs() - startedMs > kFindLimitMs) {
        Fail(error);
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs] {
        if (m_done) return;
        // Retry is reached only from Press and Type steps, so anything that is not Press is
        // treated here as Type.
        const ScriptStep& step = m_steps[m_index];
        std::string e = step.kind == ScriptStep::Kind::Press ? platform::ui::PressControl(step.id)
                                                             : platform::ui::TypeIntoControl(step.id, step.text);
        if (e.empty())
            Next();
        else
            Retry(e, startedMs);
    });
}

std::string ScriptRunner::RunSimulatorStep(const ScriptStep& step)
{
    platform::ui::SimulatorHooks sim = platform::ui::RegisteredSimulator();
    // This is called only for Plug, Unplug and Replug, so any other kind is treated here as
    // Replug.
    auto hook = step.kind == ScriptStep::Kind::Plug     ? sim.attach
                : step.kind == ScriptStep::Kind::Unplug ? sim.unplug
                                                        : sim.replug;
    if (!hook) return "no device simulator is built in";
    std::string error;
    return hook(step.text, error) ? std::string() : error;
}

void ScriptRunner::RunStep()
{
    if (m_done) return;
    // Running past the last step quits with status 0 only when m_quitAtEnd is set; otherwise the
    // GUI stays open with the run marked done.
    if (m_index >= m_steps.size()) {
        m_done = true;
        if (m_quitAtEnd) platform::ui::QuitGui(0);
        return;
    }
    const ScriptStep& step = m_steps[m_index];
    std::string error;
    switch (step.kind) {
    case ScriptStep::Kind::Press:
    case ScriptStep::Kind::Type:
        // The control may belong to a dialog that is still opening: look for it a little while.
        error = step.kind == ScriptStep::Kind::Press ? platform::ui::PressControl(step.id)
                                                     : platform::ui::TypeIntoControl(step.id, step.text);
        if (!error.empty()) {
            Retry(error, NowMs());
            return;
        }
        break;
    case ScriptStep::Kind::Menu:
        error = platform::ui::ChooseMenuCommand(step.id);
        break;
    case ScriptStep::Kind::Answer:
        // Every answer is queued in order, before any message box has been shown, so it is ready
        // when the box appears.
        for (int a : step.answers) m_prompter->QueueAnswer(a);
        break;
    case ScriptStep::Kind::File:
        m_prompter->QueueFile(step.text);
        break;
    case ScriptStep::Kind::Note:
        if (!platform::ui::WriteTraceNote(step.text)) error = "there is no trace to write a note to";
        break;
    case ScriptStep::Kind::Timeout:
        // A new time-out applies only to waits that start after this step.
        m_timeoutSeconds = static_cast<int>(step.number);
        break;
    case ScriptStep::Kind::Expect:
    case ScriptStep::Kind::ExpectNone:
        // These checks run once against the lines recorded so far; they never wait.
        error = CheckTrace(step);
        break;
    case ScriptStep::Kind::ExpectFile:
        error = CheckFile(step);
        break;
    case ScriptStep::Kind::ExpectNoBox:
        error = CheckNoBox(step);
        break;
    case ScriptStep::Kind::WaitBox:
        // Steps that wait advance on their own through Next or Fail, so this returns without
        // reaching the common ending.
        WaitForBox(NowMs());
        return;
    case ScriptStep::Kind::ExpectPrinter:
        WaitForPrinter(NowMs());
        return;
    case ScriptStep::Kind::ExpectLamp:
    case ScriptStep::Kind::ExpectText:
    case ScriptStep::Kind::ExpectNoFile:
        WaitForState(NowMs());
        return;
    case ScriptStep::Kind::Screenshot:
        error = platform::ui::SaveScreenshot(AfxGetMainWnd(), step.text);
        break;
    case ScriptStep::Kind::Plug:
    case ScriptStep::Kind::Unplug:
    case ScriptStep::Kind::Replug:
        error = RunSimulatorStep(step);
        if (error.empty()) {
            // The next step sees the panel as it is after the change, not before it.
            NextWhenSettled(NowMs());
            return;
        }
        break;
    case ScriptStep::Kind::Select:
        SelectWhenListed(NowMs());
        return;
    case ScriptStep::Kind::Quit:
        // m_done is set before quitting so that any timers still queued stop at their m_done
        // checks.
        m_done = true;
        platform::ui::QuitGui(static_cast<int>(step.number));
        return;
    case ScriptStep::Kind::Wait: {
        unsigned generation;
        {
            std::lock_guard lock(m_mutex);
            m_waiting = true;
            m_waited = true;
            // The wait scans from the current cursor, and m_waitFrom records that start for a
            // later expect-none; m_waited switches expect-none from the whole trace to this range.
            m_waitFrom = m_cursor;
            generation = ++m_waitGeneration;
        }
        // The last-chance check fires once the time-out has elapsed; if the wait has already
        // matched, m_waiting is false and the check does nothing.
        platform::ui::RunLater(m_timeoutSeconds * 1000, [this, generation] {
            bool current;
            {
                std::lock_guard lock(m_mutex);
                current = m_waiting && generation == m_waitGeneration;
            }
            if (current) CheckWait(true);
        });
        // An immediate check finds a matching line that was recorded before the wait began.
        CheckWait(false);
        return;
    }
    }
    if (!error.empty()) {
        Fail(error);
        return;
    }
    Next();
}

void ScriptRunner::NextWhenSettled(long long startedMs, bool advance)
{
    if (m_done) return;
    platform::ui::SimulatorHooks sim = platform::ui::RegisteredSimulator();
    // A simulator without a settled hook counts as settled at once.
    if (!sim.settled || sim.settled()) {
        if (advance)
            Next();
        else
            RunStep();
        return;
    }
    if (NowMs() - startedMs > m_timeoutSeconds * 1000LL) {
        Fail("the device change did not reach the panel within " + std::to_string(m_timeoutSeconds) + " s");
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs, advance] { NextWhenSettled(startedMs, advance); });
}

void ScriptRunner::CheckWait(bool lastChance)
{
    const ScriptStep& step = m_steps[m_index];
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        // A match moves the cursor past the matched line, so the same line cannot satisfy a second
        // wait. With lines ["a", "b ok", "c ok"] and cursor 0, one wait for "ok" stops at index 1,
        // and the next wait for "ok" stops at index 2.
        for (std::size_t i = m_cursor; i < m_lines.size(); ++i) {
            if (m_lines[i].find(step.text) != std::string::npos) {
                m_cursor = i + 1;
                found = true;
                break;
            }
        }
        // m_waiting is cleared on a match or at the time-out, which makes any checks still queued
        // for this wait do nothing.
        if (found || lastChance) m_waiting = false;
    }
    if (found)
        Next();
    else if (lastChance)
        Fail("no trace line containing \"" + step.text + "\" within " + std::to_string(m_timeoutSeconds) + " s");
}

std::string ScriptRunner::CheckTrace(const ScriptStep& step)
{
    std::lock_guard lock(m_mutex);
    if (step.kind == ScriptStep::Kind::Expect) {
        for (const std::string& line : m_lines)
            if (line.find(step.text) != std::string::npos) return {};
        return "no trace line so far contains \"" + step.text + "\"";
    }
    // The lines the last wait passed over, its own included; before any wait, the whole trace.
    std::size_t from = m_waited ? m_waitFrom : 0;
    std::size_t to = m_waited ? m_cursor : m_lines.size();
    for (std::size_t i = from; i < to; ++i)
        if (m_lines[i].find(step.text) != std::string::npos)
            return "trace line \"" + m_lines[i] + "\" contains \"" + step.text + "\"";
    return {};
}

std::string ScriptRunner::CheckFile(const ScriptStep& step) const
{
    std::error_code ec;
    // The error_code overload covers a missing file and any other failure to get the size, such as
    // a folder; both are reported as "no file".
    auto size = std::filesystem::file_size(step.text, ec);
    if (ec) return "no file " + step.text;
    // The size is a lower bound: "expect-file out.bin 0" only requires the file to exist.
    if (size < static_cast<std::uintmax_t>(step.number))
        return step.text + " holds " + std::to_string(size) + " bytes, fewer than " + std::to_string(step.number);
    return {};
}

namespace {
std::string BoxLine(const platform::ui::MessageBoxRequest& box) { return box.caption + ": " + box.text; }
}  // namespace

std::string ScriptRunner::CheckNoBox(const ScriptStep& step) const
{
    // Without a prompter no box can have been recorded, so the check passes; WaitForBox fails in
    // the same situation instead.
    if (!m_prompter) return {};
    for (const auto& box : m_prompter->Requests())
        if (BoxLine(box).find(step.text) != std::string::npos) return "a message box was shown: " + BoxLine(box);
    return {};
}

// The prompter only records boxes, it does not announce them: look again every little while.
void ScriptRunner::WaitForBox(long long startedMs)
{
    if (m_done) return;
    const ScriptStep& step = m_steps[m_index];
    if (!m_prompter) {
        Fail("no message boxes are recorded in this run");
        return;
    }
    // auto deduces a value type, so the loop works on its own list of requests.
    auto boxes = m_prompter->Requests();
    // m_boxCursor moves past each matched box, so every wait-box consumes a different box;
    // CheckNoBox, by contrast, always looks at every box.
    for (std::size_t i = m_boxCursor; i < boxes.size(); ++i) {
        if (BoxLine(boxes[i]).find(step.text) != std::string::npos) {
            m_boxCursor = i + 1;
            Next();
            return;
        }
    }
    if (NowMs() - startedMs > m_timeoutSeconds * 1000LL) {
        Fail("no message box containing \"" + step.text + "\" within " + std::to_string(m_timeoutSeconds) + " s");
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs] { WaitForBox(startedMs); });
}

// A printer on its way between faces gets until the time-out to arrive where it is expected.
void ScriptRunner::WaitForPrinter(long long startedMs)
{
    if (m_done) return;
    const ScriptStep& step = m_steps[m_index];
    platform::ui::SimulatorHooks sim = platform::ui::RegisteredSimulator();
    if (!sim.expectPrinter) {
        Fail("no device simulator is built in");
        return;
    }
    std::string error;
    const int result = sim.expectPrinter(step.text, error);
    // Result 0 means the printer matches, 1 means it does not match yet and the check is retried
    // until the time-out, and any other result fails at once with the simulator's error.
    if (result == 0) {
        Next();
        return;
    }
    if (result != 1 || NowMs() - startedMs > m_timeoutSeconds * 1000LL) {
        Fail(error);
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs] { WaitForPrinter(startedMs); });
}

// A printer still arriving (re-enumerating after a reset) gets its row a moment later: look for
// a matching row a little while, as press looks for its control.
void ScriptRunner::SelectWhenListed(long long startedMs)
{
    if (m_done) return;
    const std::string error = SelectDevices(m_steps[m_index].text);
    if (error.empty()) {
        Next();
        return;
    }
    // Like press, selection gets the fixed 5000 ms limit, not the script's time-out.
    if (NowMs() - startedMs > kFindLimitMs) {
        Fail(error);
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs] { SelectWhenListed(startedMs); });
}

// The panel is a plug-in: it is asked by message, on this thread, like any window.
std::string ScriptRunner::SelectDevices(const std::string& what)
{
    // This is the panel that LoadPlugin registers with SetCommandWindow.
    CWnd* panel = platform::ui::CommandWindow();
    if (!panel || !panel->GetSafeHwnd()) return "there is no panel whose device list could be selected";
    DeviceSelectRequest request{what, {}};
    // SendMessage returns only after the panel has handled the message, so pointing it at the
    // request on the stack stays valid, and request.error is filled in by the time it returns.
    panel->SendMessage(WM_SELECT_DEVICES, 0, reinterpret_cast<LPARAM>(&request));
    return request.error;
}

std::string ScriptRunner::CheckState(const ScriptStep& step) const
{
    switch (step.kind) {
    case ScriptStep::Kind::ExpectLamp: {
        // nullopt means there is no lamp to read, which fails differently from a lamp that is in
        // the wrong state.
        const std::optional<bool> lit = platform::ui::BusyLampLit();
        if (!lit) return "there is no busy lamp to look at";
        if (*lit == (step.number != 0)) return {};
        return std::string("the busy lamp is ") + (*lit ? "on" : "off");
    }
    case ScriptStep::Kind::ExpectText: {
        CWnd* window = platform::ui::ForegroundWindow();
        // The control is looked up in whichever window is in the foreground, so a dialog that is
        // open takes the place of the main window.
        CWnd* control = window ? window->GetDlgItem(static_cast<int>(step.id)) : nullptr;
        if (!control) return "no control " + std::to_string(step.id) + " in the active window";
        const std::string shown = control->GetWindowText().GetString();
        // The whole control text must match exactly, not just contain the expected text.
        if (shown == step.text) return {};
        return "control " + std::to_string(step.id) + " shows \"" + shown + "\", expected \"" + step.text + "\"";
    }
    case ScriptStep::Kind::ExpectNoFile: {
        std::error_code ec;
        // When the existence check itself fails, the file counts as absent and the step passes.
        if (!std::filesystem::exists(step.text, ec)) return {};
        return "file " + step.text + " is there";
    }
    // CheckState is called only for the three kinds above, and any other kind passes.
    default: return {};
    }
}

// What a workflow leaves behind (the lamp, a label, a temporary copy) may change just after the
// line a wait found: the step gets until the time-out to hold.
void ScriptRunner::WaitForState(long long startedMs)
{
    if (m_done) return;
    const ScriptStep& step = m_steps[m_index];
    const std::string differs = CheckState(step);
    // The state is polled every kRetryMs until it holds; once m_timeoutSeconds has passed, the
    // last mismatch is reported.
    if (differs.empty()) {
        Next();
        return;
    }
    if (NowMs() - startedMs > m_timeoutSeconds * 1000LL) {
        Fail(differs);
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs] { WaitForState(startedMs); });
}
