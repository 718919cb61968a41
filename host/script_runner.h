#pragma once
// Runs an automation script on the window thread, one step after the other, while the program
// goes on as usual (modal dialogs included: steps keep running inside their loops).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/script.h"
#include "platform/ui/prompter.h"

class CWnd;

class ScriptRunner {
public:
    // A failed step prints "KESTRUN script: line N: ..." and ends the program with this status.
    static constexpr int kFailureStatus = 3;

    ScriptRunner(std::vector<ScriptStep> steps, std::shared_ptr<platform::ui::ScriptedPrompter> prompter,
                 bool quitAtEnd);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    void Start();

private:
    void RunStep();
    std::string RunSimulatorStep(const ScriptStep& step);
    void Next();
    void Fail(const std::string& why);
    void Retry(const std::string& error, long long startedMs);
    void CheckWait(bool lastChance);
    void NextWhenSettled(long long startedMs, bool advance = true);
    std::string CheckTrace(const ScriptStep& step);
    std::string CheckFile(const ScriptStep& step) const;
    std::string CheckNoBox(const ScriptStep& step) const;
    void WaitForBox(long long startedMs);
    void WaitForPrinter(long long startedMs);
    std::string SelectDevices(const std::string& what);
    void SelectWhenListed(long long startedMs);
    // expect-lamp, expect-text, expect-no-file: what differs now, empty once the step holds.
    std::string CheckState(const ScriptStep& step) const;
    void WaitForState(long long startedMs);

    std::vector<ScriptStep> m_steps;
    std::shared_ptr<platform::ui::ScriptedPrompter> m_prompter;
    bool m_quitAtEnd;
    std::size_t m_index = 0;
    int m_timeoutSeconds = 30;
    bool m_done = false;
    std::size_t m_boxCursor = 0;  // the message boxes a wait-box has passed

    std::mutex m_mutex;  // guards the fields below (trace lines come from any thread)
    std::vector<std::string> m_lines;
    std::size_t m_cursor = 0;     // after the line that satisfied the last wait
    std::size_t m_waitFrom = 0;   // where the last wait began to look
    bool m_waited = false;
    bool m_waiting = false;
    unsigned m_waitGeneration = 0;
    int m_listener = 0;
};
