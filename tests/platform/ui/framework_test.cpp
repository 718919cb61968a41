// The window framework: prompter policy and threading, text conversion, dialogs and keys,
// menus, gradients, timers on the scaled clock, the profile.
#include <gtest/gtest.h>

#include <QImage>

#include <fstream>

#include "platform/ui/automation.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/menu.h"
#include "platform/ui/prompter.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/resource.h"
#include "platform/win/clock.h"
#include "platform/win/profile.h"
#include "platform/win/thread.h"
#include "tests/panel/gui_test_env.h"

namespace {
using namespace platform::ui;

// The test dialog holds one edit control with this id, starting with the text "start", plus an OK
// button.
constexpr UINT kTestDialog = 4000;
constexpr UINT kEdit = 4001;
const DialogTemplate kTemplate{kTestDialog, "Test", "MS Sans Serif", 8, 100, 40, 0,
                               {{kEdit, ControlKind::Edit, "start", 5, 5, 60, 12, WS_VISIBLE},
                                {static_cast<UINT>(IDOK), ControlKind::PushButton, "OK", 70, 5, 25, 14, WS_VISIBLE}}};
// Static object whose construction registers kTemplate, so the CDialog(kTestDialog) objects below
// can find it.
const ResourceRegistration kRegistration({&kTemplate}, {});

TEST(Prompter, PolicyQueueAndForcedAnswers)
{
    ScriptedPrompter p;
    struct Case {
        UINT type;
        std::optional<int> forced;
        int expected;
    };
    // With no forced answer each type gets its cautious default: OK for MB_OK, Cancel where there
    // is one, otherwise No. A forced answer is used only when the type offers that button.
    const Case cases[] = {
        {MB_OK, std::nullopt, IDOK},          {MB_OKCANCEL, std::nullopt, IDCANCEL}, {MB_YESNO, std::nullopt, IDNO},
        {MB_YESNOCANCEL, std::nullopt, IDCANCEL}, {MB_RETRYCANCEL, std::nullopt, IDCANCEL},
        {MB_YESNO, IDYES, IDYES},             {MB_OK, IDYES, IDOK},  // a forced answer that does not fit is not used
        {MB_OKCANCEL, IDOK, IDOK},
    };
    for (const Case& c : cases) {
        p.SetForcedAnswer(c.forced);
        EXPECT_EQ(p.MessageBox({"Caption", "Text", c.type}), c.expected) << c.type;
    }
    // Queued answers are taken first, in order; once the queue is empty the forced answer applies
    // again.
    p.SetForcedAnswer(IDNO);
    p.QueueAnswer(IDYES);
    p.QueueAnswer(IDCANCEL);
    EXPECT_EQ(p.MessageBox({"A", "first", MB_YESNO}), IDYES);
    EXPECT_EQ(p.MessageBox({"B", "second", MB_YESNOCANCEL}), IDCANCEL);
    EXPECT_EQ(p.MessageBox({"C", "third", MB_YESNO}), IDNO);
    auto requests = p.Requests();
    // Every MessageBox call is recorded: the 8 table cases plus the 3 calls above make 11.
    ASSERT_EQ(requests.size(), std::size(cases) + 3);
    EXPECT_EQ(requests.back().caption, "C");
    EXPECT_EQ(requests.back().text, "third");

    std::string path;
    p.QueueFile("/tmp/a.dfu");
    // An empty queued file name counts as a cancel, as does an empty queue.
    p.QueueFile("");
    EXPECT_TRUE(p.ChooseFile({}, path));
    EXPECT_EQ(path, "/tmp/a.dfu");
    EXPECT_FALSE(p.ChooseFile({}, path));
    EXPECT_FALSE(p.ChooseFile({}, path));  // nothing queued: cancelled
}

// A box asked from a worker is answered on the window thread; the worker waits, the window
// thread's timers go on meanwhile.
class BlockingPrompter : public Prompter {
public:
    // Records which thread it runs on and starts a 10 ms timer on the dialog. It then pumps
    // messages until TickWindow has counted three ticks, and answers IDYES only if it saw them.
    int MessageBox(const MessageBoxRequest&) override
    {
        thread = GetCurrentThreadId();
        int ticks = 0;
        CWnd* w = window;
        w->SetTimer(1, 10);
        // The predicate copies seen into ticks, so the decision below uses the last count that was
        // observed.
        PumpUntil([&] { return (ticks = seen) >= 3; });
        w->KillTimer(1);
        return ticks >= 3 ? IDYES : IDNO;
    }
    bool ChooseFile(const FileDialogRequest&, std::string&) override { return false; }
    DWORD thread = 0;
    CWnd* window = nullptr;
    int seen = 0;
};

// Counts every timer message into a counter owned by the test.
class TickWindow : public CDialog {
public:
    explicit TickWindow(int& counter) : CDialog(kTestDialog), m_counter(counter) {}

protected:
    void OnTimer(UINT_PTR) override { ++m_counter; }

private:
    int& m_counter;
};

TEST(Prompter, BoxFromAWorkerRunsOnTheWindowThreadWhileTimersRun)
{
    auto prompter = std::make_shared<BlockingPrompter>();
    TickWindow window(prompter->seen);
    ASSERT_TRUE(window.Create(kTestDialog));
    prompter->window = &window;
    SetPrompter(prompter);
    int answer = 0;
    HANDLE worker = platform::StartThread([&] {
        // ShowMessageBox is called on the worker; the expectation below needs the prompter to run
        // on this thread.
        answer = ShowMessageBox("text", "caption", MB_YESNO);
        return DWORD{0};
    });
    // This thread must keep pumping, otherwise the prompter's call marshalled from the worker
    // could never run.
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
    CloseHandle(worker);
    EXPECT_EQ(prompter->thread, GetCurrentThreadId());
    EXPECT_EQ(answer, IDYES);
    // Resets the global prompter so later tests do not use this one.
    SetPrompter(nullptr);
}

TEST(Text, Windows1252SurvivesTheToolkitBoundary)
{
    const std::string text = "\x80 caf\xE9 \x93quoted\x94 \x9F";
    EXPECT_EQ(FromQt(ToQt(text)), text);
    // Byte 0x80 converts to U+20AC, so the conversion follows the code page rather than Latin-1.
    EXPECT_EQ(ToQt(std::string("\x80")), QString(QChar(0x20AC)));
    EXPECT_EQ(FromQt(QString(QChar(0x4E2D))), "?");  // not in the code page
    CDialog dlg(kTestDialog);
    ASSERT_TRUE(dlg.Create(kTestDialog));
    // The same bytes must also survive a round trip through a real edit control.
    dlg.SetDlgItemText(kEdit, text.c_str());
    CString back;
    dlg.GetDlgItemText(kEdit, back);
    EXPECT_EQ(back.str(), text);
}

// The base dialog ends on Enter with OK and on Escape with Cancel (the panel overrides both).
TEST(Dialog, EnterAndEscapeEndAModalDialogWithOkAndCancel)
{
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        CDialog dlg(kTestDialog);
        // DoModal blocks, so the key press is scheduled to run from inside its message loop, aimed
        // at whatever modal dialog is then active.
        RunLater(0, [&] { PressKey(ActiveModalDialog(), key); });
        EXPECT_EQ(dlg.DoModal(), key == VK_RETURN ? IDOK : IDCANCEL);
        EXPECT_EQ(ActiveModalDialog(), nullptr);
    }
}

TEST(Dialog, CommandsFromAWorkerRunOnTheWindowThread)
{
    CDialog dlg(kTestDialog);
    ASSERT_TRUE(dlg.Create(kTestDialog));
    CString seen;
    // Both calls are made from the worker; the result must still match what was written.
    HANDLE worker = platform::StartThread([&] {
        dlg.SetDlgItemText(kEdit, "from worker");
        dlg.GetDlgItemText(kEdit, seen);
        return DWORD{0};
    });
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
    CloseHandle(worker);
    EXPECT_EQ(seen, CString("from worker"));
}

class DestroyCounter : public CDialog {
public:
    explicit DestroyCounter(int& destroyed) : CDialog(kTestDialog), m_destroyed(destroyed) {}

protected:
    void OnDestroy() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

// A modeless dialog embedded in a frame goes with the frame's window and hears of it, while the
// object lives on; an object that is itself destroyed hears nothing (it is half gone by then).
TEST(Dialog, EmbeddedDialogHearsOfItsWindowGoingWithTheFrame)
{
    int destroyed = 0;
    // The dialog object outlives the frame; only its window goes when the frame is deleted.
    DestroyCounter dlg(destroyed);
    ASSERT_TRUE(dlg.Create(kTestDialog));
    auto* frame = new CFrameWnd;
    ASSERT_TRUE(frame->LoadFrame(0, WS_OVERLAPPEDWINDOW));
    dlg.SetParent(frame);
    EXPECT_EQ(destroyed, 0);
    delete frame;
    EXPECT_EQ(destroyed, 1);

    int alone = 0;
    {
        // Destroying the dialog object itself must not deliver OnDestroy.
        DestroyCounter other(alone);
        ASSERT_TRUE(other.Create(kTestDialog));
    }
    EXPECT_EQ(alone, 0);
}

TEST(Menu, ItemsByPositionAndCommandPopupsAndChecks)
{
    CMenu bar;
    bar.CreateMenu();
    CMenu popup;
    popup.CreatePopupMenu();
    popup.AppendMenu(MF_STRING, 11, "Eleven");
    popup.AppendMenu(MF_SEPARATOR);
    popup.AppendMenu(MF_STRING | MF_GRAYED, 12, "Twelve");
    // The popup is passed by handle; after the append the bar holds it, and popup.Detach drops it
    // from the wrapper.
    ASSERT_TRUE(bar.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(popup.m_hMenu), "Options"));
    popup.Detach();
    ASSERT_EQ(bar.GetMenuItemCount(), 1u);
    CString text;
    bar.GetMenuString(0, text, MF_BYPOSITION);
    EXPECT_EQ(text, CString("Options"));
    CMenu* sub = bar.GetSubMenu(0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetMenuItemCount(), 3u);
    // Lookups by command search inside the popup, so the bar finds items 11 and 12 without naming
    // the submenu.
    EXPECT_EQ(bar.GetMenuState(12, MF_BYCOMMAND), MF_GRAYED);
    // CheckMenuItem returns the previous state, which was unchecked.
    EXPECT_EQ(bar.CheckMenuItem(11, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(bar.GetMenuState(11, MF_BYCOMMAND), MF_CHECKED);
    EXPECT_EQ(bar.GetMenuState(99, MF_BYCOMMAND), MF_ERROR);
    EXPECT_TRUE(bar.RemoveMenu(0, MF_BYPOSITION));
    EXPECT_EQ(bar.GetMenuItemCount(), 0u);
    // Removing the popup from the bar also removes its items from lookups by command.
    EXPECT_EQ(bar.GetMenuState(11, MF_BYCOMMAND), MF_ERROR);
}

// Each edge takes the colour of the vertex lying on it, whichever of the two is named first.
TEST(Gdi, VerticalGradientRunsFromTheTopVertexToTheBottomOne)
{
    for (bool swapped : {false, true}) {
        QImage image(20, 100, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            Painter bridge{painter};
            CDC dc(&bridge);
            // Colour channels are 16-bit: 0x7000 at the top reads back as 0x70 in 8 bits and
            // 0xFFFF as 0xFF, within a tolerance of 3.
            TRIVERTEX v[2] = {{0, 0, 0x7000, 0x7000, 0x7000, 0}, {20, 100, 0xFFFF, 0xFFFF, 0xFFFF, 0}};
            // Both vertex orders must give the same top-to-bottom ramp.
            GRADIENT_RECT r = swapped ? GRADIENT_RECT{1, 0} : GRADIENT_RECT{0, 1};
            ASSERT_TRUE(GradientFill(&dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V));
        }
        EXPECT_NEAR(qRed(image.pixel(10, 0)), 0x70, 3);
        EXPECT_NEAR(qRed(image.pixel(10, 99)), 0xFF, 3);
        EXPECT_LT(qRed(image.pixel(10, 30)), qRed(image.pixel(10, 70)));
    }
}

TEST(Timers, IntervalsRunOnTheScaledClock)
{
    int ticks = 0;
    TickWindow window(ticks);
    ASSERT_TRUE(window.Create(kTestDialog));
    // The timer runs on the scaled clock: five 200 ms ticks must take at least 1000 - 20 = 980 ms
    // of scaled time. The scale is reset to 1 before the expectations, so a failure cannot leave
    // it changed.
    platform::SetTimeScale(4);
    std::uint64_t start = platform::ScaledNowMs();
    window.SetTimer(7, 200);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 5; }));
    std::uint64_t scaled = platform::ScaledNowMs() - start;
    window.KillTimer(7);
    platform::SetTimeScale(1);
    EXPECT_GE(scaled, 5u * 200u - 20u);
    int after = ticks;
    // Pumps for a while with a predicate that never holds, giving a killed timer the chance to
    // fire if it were still running.
    PumpUntil([] { return false; }, 120);
    EXPECT_EQ(ticks, after);  // killed timers stay quiet
}

TEST(Profile, DamagedFileIsReportedOnceAndReadAsFarAsItGoes)
{
    std::vector<std::string> reports;
    platform::SetDiagnosticSink([&](const std::string& s) { reports.push_back(s); });
    CWinApp* previous = AfxGetApp();
    {
        CWinApp app("KESTRUN-damaged");
        // The file is written before any read. It has a line outside any section and a section
        // header left unclosed, with a valid key between them.
        std::ofstream(app.ProfilePath()) << "garbage without section\n[Advanced]\nPasswordString=kept\n[broken\n";
        EXPECT_EQ(app.GetProfileString("Advanced", "PasswordString"), CString("kept"));
        EXPECT_EQ(app.GetProfileString("Advanced", "Missing", "fallback"), CString("fallback"));
        // A value that is not a number reads back as the default, 7.
        EXPECT_EQ(app.GetProfileInt("Advanced", "PasswordString", 7), 7u);
        EXPECT_TRUE(app.WriteProfileInt("Numbers", "Count", 42));
        EXPECT_EQ(app.GetProfileInt("Numbers", "Count", 0), 42u);
    }
    // Several reads of the damaged file produce only one diagnostic.
    EXPECT_EQ(reports.size(), 1u);
    // Destroying the scoped app restores the previous global app.
    EXPECT_EQ(AfxGetApp(), previous);
    platform::SetDiagnosticSink(nullptr);
}

}  // namespace
