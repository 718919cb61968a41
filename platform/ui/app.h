#pragma once
// The application object with its profile, and the GUI session behind it.
#include <memory>
#include <string>

#include "platform/ui/wnd.h"
#include "platform/win/cstring.h"

namespace platform {
class IniFile;
}

class CWinApp {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    // Runs the GUI thread's loop until the main window closes or the application quits.
    virtual int Run();

    // The profile is the INI file <ConfigFolder()>/<application name>.ini; the key is kept as the
    // design names it but does not change where the file lives.
    void SetRegistryKey(LPCSTR key);
    void LoadStdProfileSettings(UINT maxMru = 4);
    CString GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR fallback = nullptr);
    BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value);
    UINT GetProfileInt(LPCSTR section, LPCSTR entry, int fallback);
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value);
    std::string ProfilePath() const;

    const char* m_pszAppName;
    CString m_strRegistryKey;
    CWnd* m_pMainWnd = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;

private:
    platform::IniFile& Profile();
    CWinApp* m_previous = nullptr;  // an application object made while another lives (tests)
    CString m_strAppName;
    std::unique_ptr<platform::IniFile> m_profile;
};

// The module whose resources are looked up first (resources are registered tables here, so the
// handle is kept for the design's save-and-restore sequence).
void* AfxGetResourceHandle();
void AfxSetResourceHandle(void* module);

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// Caption: the application's name.
int AfxMessageBox(LPCSTR text, UINT type = 0, UINT helpId = 0);

namespace platform::ui {

// The GUI toolkit for the life of the object, on the calling thread (which becomes the window
// thread). headless: no display is needed (offscreen rendering).
class GuiSession {
public:
    GuiSession(int& argc, char** argv, bool headless);
    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;
};

// The loaded module (executable or shared library) that contains address.
void* ModuleOf(const void* address);

bool IsGuiThread();
// Runs fn on the GUI thread while the caller waits (at once when called there or without a GUI).
void RunOnGuiThread(const std::function<void()>& fn);
bool GuiRunning();
// Ends the GUI loop (from any thread) with the given status.
void QuitGui(int status);
// SIGINT and SIGTERM end the GUI loop like QuitGui(128 + signal), so shutdown runs as usual; a
// second one while shutting down ends the process at once with that status.
void QuitOnTerminationSignals();
// Handles GUI events until pred() holds or timeoutMs of real time passed; true when pred held.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Handles the GUI events that are ready now.
void PumpPending();
// Calls fn on the GUI thread after ms of real time (0: as soon as the loop runs); from any thread.
void RunLater(int ms, std::function<void()> fn);

// The usual start of a framework program: the GUI session, InitInstance, Run, ExitInstance.
// Whether a window can be shown: the toolkit aborts the process when its platform has no display
// to connect to, so the program asks first. Platforms that need none (offscreen) always can.
bool DisplayAvailable();
// A failed InitInstance ends with status 1 (or the status set with SetExitStatus).
int AfxWinMain(CWinApp& app, int argc, char** argv, bool headless);
void SetExitStatus(int status);

}  // namespace platform::ui
