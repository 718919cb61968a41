#include "host/kestrun_app.h"

#include <cstdio>
#include <iostream>

#include "host/main_frame.h"
#include "host/plugin_loader.h"
#include "host/resource.h"
#include "panel/run_results.h"
#include "platform/ui/automation.h"
#include "platform/ui/prompter.h"
#include "platform/win/error.h"
#include "platform/win/utf8_text.h"
#include "platform/win/process.h"

CKESTRUNApp::CKESTRUNApp(HostOptions options, std::shared_ptr<platform::ui::ScriptedPrompter> prompter)
    : CWinApp("KESTRUN"), m_options(std::move(options)), m_prompter(std::move(prompter))
{
}

CKESTRUNApp::~CKESTRUNApp()
{
    m_runner.reset();
    if (m_traceListener) platform::ui::RemoveTraceListener(m_traceListener);
}

BOOL CKESTRUNApp::InitInstance()
{
    platform::ui::QuitOnTerminationSignals();
    // Held for the life of the process; the system lets go of it when the process ends.
    m_hMutex = CreateMutexA(nullptr, TRUE, kMutexName);
    DWORD error = GetLastError();
    if (error != ERROR_SUCCESS) {
        AfxMessageBox(error == ERROR_ALREADY_EXISTS ? "Another KESTRUN instance is already running."
                                                    : "KESTRUN - Failed to create mutex.");
        return FALSE;
    }

    SetRegistryKey("Local AppWizard-Generated Applications");
    LoadStdProfileSettings(4);

    auto* frame = new CMainFrame;
    if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) {
        delete frame;
        return FALSE;
    }
    m_pMainWnd = frame;
    frame->ShowWindow(m_nCmdShow);
    frame->UpdateWindow();

    if (m_options.traceStdout) {
        m_traceListener = platform::ui::AddTraceListener([](const std::string& text) {
            const std::string line = platform::ToUtf8(text, platform::NonUtf8::Windows1252);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        });
    }

    // The script listens from before the panel exists: its first wait also sees the lines the
    // panel writes while it comes up (the device list of printers already attached).
    if (!PrepareScript()) return TRUE;

    std::string failure = LoadPlugin(frame);
    if (!failure.empty()) {
        AfxMessageBox(failure.c_str(), MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    if (!KeepResults()) return TRUE;
    StartAutomation();
    return TRUE;
}

// The panel keeps the record; the program only tells it where.
bool CKESTRUNApp::KeepResults()
{
    if (m_options.resultJson.empty()) return true;
    CWnd* panel = platform::ui::CommandWindow();
    if (panel && panel->SendMessage(WM_RESULT_FILE, 0, reinterpret_cast<LPARAM>(m_options.resultJson.c_str())) == 1)
        return true;
    std::cerr << "KESTRUN: --result-json " << m_options.resultJson << ": the file cannot be written" << std::endl;
    platform::ui::QuitGui(2);
    return false;
}

bool CKESTRUNApp::PrepareScript()
{
    if (m_options.script.empty()) return true;
    std::string text;
    std::vector<ScriptStep> steps;
    std::string error;
    if (ReadScriptFile(m_options.script, text, error) && ParseScript(text, steps, error)) {
        m_runner = std::make_unique<ScriptRunner>(std::move(steps), m_prompter, m_options.headless);
        return true;
    }
    std::cerr << "KESTRUN script " << m_options.script << ": " << error << std::endl;
    platform::ui::QuitGui(ScriptRunner::kFailureStatus);
    return false;
}

void CKESTRUNApp::StartAutomation()
{
    if (!m_options.screenshot.empty()) {
        std::string file = m_options.screenshot;
        platform::ui::RunLater(0, [file] {
            std::string error = platform::ui::SaveScreenshot(AfxGetMainWnd(), file);
            if (error.empty()) return;
            // The picture asked for on the command line was not made: a bad command line.
            std::cerr << "KESTRUN: --screenshot: " << error << std::endl;
            platform::ui::QuitGui(2);
        });
    }
    if (m_runner) m_runner->Start();
}
