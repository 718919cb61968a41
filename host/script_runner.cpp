#include "host/script_runner.h"

#include <chrono>
#include <iostream>

#include "platform/ui/app.h"
#include "platform/ui/automation.h"
#include "platform/ui/backend_hooks.h"

namespace {
// Limits of the script are in real time: they guard the run against a hang and do not take part
// in the product's own timing.
long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int kFindLimitMs = 5000;  // how long press/type look for their control
constexpr int kRetryMs = 20;
}  // namespace

ScriptRunner::ScriptRunner(std::vector<ScriptStep> steps, std::shared_ptr<platform::ui::ScriptedPrompter> prompter,
                           bool quitAtEnd)
    : m_steps(std::move(steps)), m_prompter(std::move(prompter)), m_quitAtEnd(quitAtEnd)
{
    // Lines are recorded from the start, so a wait also sees a line written before it began.
    m_listener = platform::ui::AddTraceListener([this](const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        if (m_waiting) {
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

ScriptRunner::~ScriptRunner() { platform::ui::RemoveTraceListener(m_listener); }

void ScriptRunner::Start()
{
    platform::ui::RunLater(0, [this] { RunStep(); });
}

void ScriptRunner::Next()
{
    ++m_index;
    platform::ui::RunLater(0, [this] { RunStep(); });
}

void ScriptRunner::Fail(const std::string& why)
{
    if (m_done) return;
    m_done = true;
    std::cerr << "KESTRUN script: line " << m_steps[m_index].line << ": " << why << std::endl;
    platform::ui::QuitGui(kFailureStatus);
}

void ScriptRunner::Retry(const std::string& error, long long startedMs)
{
    if (NowMs() - startedMs > kFindLimitMs) {
        Fail(error);
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs] {
        if (m_done) return;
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
        for (int a : step.answers) m_prompter->QueueAnswer(a);
        break;
    case ScriptStep::Kind::File:
        m_prompter->QueueFile(step.text);
        break;
    case ScriptStep::Kind::Note:
        if (!platform::ui::WriteTraceNote(step.text)) error = "there is no trace to write a note to";
        break;
    case ScriptStep::Kind::Timeout:
        m_timeoutSeconds = step.number;
        break;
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
    case ScriptStep::Kind::Quit:
        m_done = true;
        platform::ui::QuitGui(step.number);
        return;
    case ScriptStep::Kind::Wait: {
        unsigned generation;
        {
            std::lock_guard lock(m_mutex);
            m_waiting = true;
            generation = ++m_waitGeneration;
        }
        platform::ui::RunLater(m_timeoutSeconds * 1000, [this, generation] {
            bool current;
            {
                std::lock_guard lock(m_mutex);
                current = m_waiting && generation == m_waitGeneration;
            }
            if (current) CheckWait(true);
        });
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

void ScriptRunner::NextWhenSettled(long long startedMs)
{
    if (m_done) return;
    platform::ui::SimulatorHooks sim = platform::ui::RegisteredSimulator();
    if (!sim.settled || sim.settled()) {
        Next();
        return;
    }
    if (NowMs() - startedMs > m_timeoutSeconds * 1000LL) {
        Fail("the device change did not reach the panel within " + std::to_string(m_timeoutSeconds) + " s");
        return;
    }
    platform::ui::RunLater(kRetryMs, [this, startedMs] { NextWhenSettled(startedMs); });
}

void ScriptRunner::CheckWait(bool lastChance)
{
    const ScriptStep& step = m_steps[m_index];
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = m_cursor; i < m_lines.size(); ++i) {
            if (m_lines[i].find(step.text) != std::string::npos) {
                m_cursor = i + 1;
                found = true;
                break;
            }
        }
        if (found || lastChance) m_waiting = false;
    }
    if (found)
        Next();
    else if (lastChance)
        Fail("no trace line containing \"" + step.text + "\" within " + std::to_string(m_timeoutSeconds) + " s");
}
