// The application object, its profile, and the GUI session.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/ui/app.h"
#include "platform/ui/prompter.h"
#include "platform/ui/qt_bridge.h"
#include "platform/win/profile.h"
#include "platform/win/thread.h"

namespace platform::ui {
namespace {
CWinApp* g_app = nullptr;
std::atomic<bool> g_running{false};
std::atomic<DWORD> g_guiThread{0};
std::atomic<bool> g_wakePending{false};
std::atomic<int> g_exitStatus{-1};
QApplication* g_qapp = nullptr;
HWND g_sessionWindow = nullptr;
int g_signalPipe[2] = {-1, -1};

// Other threads wake the GUI thread through a pipe of ours, and what they hand over (posted
// messages, RunLater calls) travels in queues under our own locks. A call posted into Qt's event
// queue from a worker would carry its captured values through Qt's locks, which ThreadSanitizer
// cannot see (Qt is not instrumented), and each such call was reported as a race; the pipe's
// write and read order the hand-over for it as they do for the kernel.
int g_wakePipe[2] = {-1, -1};
std::mutex g_laterLock;
std::deque<std::pair<int, std::function<void()>>> g_later;  // guarded by g_laterLock

void WakeGui()
{
    if (g_wakePending.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wakePipe[1], &byte, 1);
}

// Runs one call of g_later, in an event of its own: a call that starts a nested loop (a message
// box, a scripted wait) does not hold up the calls behind it, as with Qt's own queue.
void RunOneLater()
{
    std::pair<int, std::function<void()>> call;
    {
        std::lock_guard lock(g_laterLock);
        if (g_later.empty()) return;
        call = std::move(g_later.front());
        g_later.pop_front();
    }
    if (call.first <= 0)
        call.second();
    else
        QTimer::singleShot(call.first, qApp, std::move(call.second));
}

// Takes what other threads handed over. It is posted from the window thread to itself, so no
// value crosses threads inside Qt, and it runs outside the notifier's dispatch: GLib does not
// dispatch a source again while it is being dispatched, so a nested loop inside the notifier's
// own call would never see another wake.
void RunHandedOver()
{
    g_wakePending = false;
    std::size_t calls = 0;
    {
        std::lock_guard lock(g_laterLock);
        calls = g_later.size();
    }
    for (std::size_t i = 0; i < calls; ++i)
        QMetaObject::invokeMethod(qApp, &RunOneLater, Qt::QueuedConnection);
    platform::DispatchPendingMessages();
}

void OnWake()
{
    char bytes[64];
    while (::read(g_wakePipe[0], bytes, sizeof(bytes)) > 0) {
    }
    QMetaObject::invokeMethod(qApp, &RunHandedOver, Qt::QueuedConnection);
}
}  // namespace

void RunOnGuiThread(const std::function<void()>& fn)
{
    if (!g_running || IsGuiThread() || !g_sessionWindow) {
        fn();
        return;
    }
    ::SendMessage(g_sessionWindow, WM_PLATFORM_INVOKE, 0, reinterpret_cast<LPARAM>(&fn));
}

namespace {
// The offscreen platform warns about every window it cannot give size hints to; that says
// nothing useful and would clutter the message-box lines of headless runs.
QtMessageHandler g_previousHandler = nullptr;
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith(QLatin1String("This plugin does not support"))) return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}
}  // namespace

GuiSession::GuiSession(int& argc, char** argv, bool headless)
{
    g_previousHandler = qInstallMessageHandler(FilterMessages);
    if (headless) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The design's fonts do not exist here; close relatives stand in for them.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    QFont::insertSubstitutions(QStringLiteral("Courier"), {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    g_qapp = new QApplication(argc, argv);
    g_guiThread = GetCurrentThreadId();
    g_sessionWindow = platform::CreateMessageWindow([](HWND, UINT message, WPARAM, LPARAM lParam) -> LRESULT {
        if (message == WM_PLATFORM_INVOKE) (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    });
    g_running = true;
    if (::pipe2(g_wakePipe, O_NONBLOCK | O_CLOEXEC) == 0) {
        auto* notifier = new QSocketNotifier(g_wakePipe[0], QSocketNotifier::Read, g_qapp);
        QObject::connect(notifier, &QSocketNotifier::activated, g_qapp, [] { OnWake(); });
    } else {
        std::perror("KESTRUN: no wake pipe for the window thread");
        std::abort();
    }
    platform::SetQueueWakeHook(WakeGui);
    if (!GetPrompter()) {
        if (headless) {
            auto p = std::make_shared<ScriptedPrompter>();
            p->SetEchoToStderr(true);
            SetPrompter(p);
        } else {
            SetPrompter(MakeGuiPrompter());
        }
    }
}

GuiSession::~GuiSession()
{
    // What other threads still send is handled before the toolkit goes.
    platform::DispatchPendingMessages();
    platform::SetQueueWakeHook(nullptr);
    g_running = false;
    ::DestroyWindow(g_sessionWindow);
    g_sessionWindow = nullptr;
    delete g_qapp;
    g_qapp = nullptr;
    g_guiThread = 0;
    // The notifier went with the application; calls queued after the loop ended are dropped, as
    // Qt dropped its queued events.
    ::close(g_wakePipe[0]);
    ::close(g_wakePipe[1]);
    g_wakePipe[0] = g_wakePipe[1] = -1;
    g_wakePending = false;
    {
        std::lock_guard lock(g_laterLock);
        g_later.clear();
    }
    if (g_signalPipe[0] >= 0) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    qInstallMessageHandler(g_previousHandler);
}

bool IsGuiThread() { return g_running && GetCurrentThreadId() == g_guiThread; }
bool GuiRunning() { return g_running; }

void QuitGui(int status)
{
    g_exitStatus = status;
    RunLater(0, [status] { QCoreApplication::exit(status); });
}

void SetExitStatus(int status) { g_exitStatus = status; }

namespace {
volatile sig_atomic_t g_signalled = 0;

// The first signal asks for the usual shutdown; a second one, while that shutdown has not ended,
// ends the process at once: whoever sends it has given up waiting.
void OnSignal(int signal)
{
    if (g_signalled) ::_exit(128 + signal);
    g_signalled = 1;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
}  // namespace

void QuitOnTerminationSignals()
{
    if (!g_qapp || g_signalPipe[0] >= 0 || ::pipe(g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        unsigned char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) == 1) QuitGui(128 + byte);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void* ModuleOf(const void* address)
{
    Dl_info info{};
    return ::dladdr(address, &info) ? info.dli_fbase : nullptr;
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        platform::DispatchPendingMessages();
    }
    return true;
}

void PumpPending()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    platform::DispatchPendingMessages();
}

void RunLater(int ms, std::function<void()> fn)
{
    if (!g_qapp) return;
    if (ms <= 0 || !IsGuiThread()) {
        // Safe from any thread: queued for the GUI thread's loop.
        {
            std::lock_guard lock(g_laterLock);
            g_later.emplace_back(ms, std::move(fn));
        }
        WakeGui();
        return;
    }
    QTimer::singleShot(ms, qApp, std::move(fn));
}

bool DisplayAvailable()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string qpa = chosen ? chosen : "";
    if (qpa.rfind("xcb", 0) == 0) return set("DISPLAY");
    if (qpa.rfind("wayland", 0) == 0) return set("WAYLAND_DISPLAY");
    if (!qpa.empty()) return true;  // offscreen, vnc, eglfs ...: no display server needed
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int AfxWinMain(CWinApp& app, int argc, char** argv, bool headless)
{
    int status = 0;
    {
        GuiSession session(argc, argv, headless);
        if (!app.InitInstance()) {
            int code = g_exitStatus.load();
            app.ExitInstance();
            status = code > 0 ? code : 1;
        } else {
            status = app.Run();
            int code = g_exitStatus.load();
            if (code >= 0) status = code;
            int exitCode = app.ExitInstance();
            if (status == 0) status = exitCode;
        }
        // Windows go before the toolkit does.
        delete app.m_pMainWnd;
        app.m_pMainWnd = nullptr;
    }
    return status;
}

}  // namespace platform::ui

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(nullptr), m_strAppName(appName ? appName : "")
{
    m_pszAppName = m_strAppName.GetString();
    m_previous = platform::ui::g_app;
    platform::ui::g_app = this;
}

CWinApp::~CWinApp()
{
    if (platform::ui::g_app == this) platform::ui::g_app = m_previous;
}

int CWinApp::Run() { return QApplication::exec(); }

void CWinApp::SetRegistryKey(LPCSTR key) { m_strRegistryKey = key ? key : ""; }

void CWinApp::LoadStdProfileSettings(UINT) { Profile(); }

std::string CWinApp::ProfilePath() const
{
    std::string name = m_strAppName.IsEmpty() ? std::string("KESTRUN") : m_strAppName.str();
    return platform::ConfigFolder() + "/" + name + ".ini";
}

platform::IniFile& CWinApp::Profile()
{
    // Read once; a damaged file is reported by IniFile and read as far as it goes.
    if (!m_profile) m_profile = std::make_unique<platform::IniFile>(ProfilePath());
    return *m_profile;
}

CString CWinApp::GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR fallback)
{
    return CString(Profile().Get(section ? section : "", entry ? entry : "", fallback ? fallback : ""));
}

BOOL CWinApp::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value)
{
    return Profile().Set(section ? section : "", entry ? entry : "", value ? value : "") ? TRUE : FALSE;
}

UINT CWinApp::GetProfileInt(LPCSTR section, LPCSTR entry, int fallback)
{
    std::string v = Profile().Get(section ? section : "", entry ? entry : "");
    if (v.empty()) return static_cast<UINT>(fallback);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<UINT>(n) : static_cast<UINT>(fallback);
}

BOOL CWinApp::WriteProfileInt(LPCSTR section, LPCSTR entry, int value)
{
    return WriteProfileString(section, entry, std::to_string(value).c_str());
}

namespace {
std::atomic<void*> g_resourceHandle{nullptr};
}
void* AfxGetResourceHandle() { return g_resourceHandle; }
void AfxSetResourceHandle(void* module) { g_resourceHandle = module; }

CWinApp* AfxGetApp() { return platform::ui::g_app; }
CWnd* AfxGetMainWnd() { return platform::ui::g_app ? platform::ui::g_app->m_pMainWnd : nullptr; }

int AfxMessageBox(LPCSTR text, UINT type, UINT)
{
    const char* caption = AfxGetApp() && AfxGetApp()->m_pszAppName && *AfxGetApp()->m_pszAppName ? AfxGetApp()->m_pszAppName
                                                                                                  : "KESTRUN";
    return platform::ui::ShowMessageBox(text, caption, type);
}
