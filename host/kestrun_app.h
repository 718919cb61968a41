/*
 * Declares the application object that main builds from the parsed options and an optional
 * scripted prompter. InitInstance runs PrepareScript, then the plug-in load, then KeepResults,
 * then StartAutomation, in that order.
 */
#pragma once
// The KESTRUN application: single instance, frame, plug-in, and the automation around them.
#include <memory>

#include "host/options.h"
#include "host/script_runner.h"
#include "platform/ui/app.h"

class CKESTRUNApp : public CWinApp {
public:
    static constexpr const char* kMutexName = "KESTRUNMutex";

    CKESTRUNApp(HostOptions options, std::shared_ptr<platform::ui::ScriptedPrompter> prompter);
    ~CKESTRUNApp() override;

    BOOL InitInstance() override;

    // The application never closes this handle; the mutex stays owned until the process ends.
    HANDLE m_hMutex = nullptr;

private:
    bool PrepareScript();
    void StartAutomation();
    bool KeepResults();

    HostOptions m_options;
    std::shared_ptr<platform::ui::ScriptedPrompter> m_prompter;
    std::unique_ptr<ScriptRunner> m_runner;
    int m_traceListener = 0;
};
