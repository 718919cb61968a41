// The trace view: order, whole lines from several threads, no deadlock with the engine's lock, clearing.
#include <set>
#include <string>

#include "platform/ui/automation.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"
#include "tests/panel/panel_fixture.h"

namespace {

// The whole text of the trace view, for checks where exact line ends matter.
std::string Text(CDfuUIWnd& panel) { return panel.TraceView().GetWindowText().str(); }

TEST_F(PanelTest, SixHundredLinesStayInOrderAndTheViewFollowsTheLast)
{
    for (int i = 0; i < 600; ++i) panel->AddTraceLine(CString("line " + std::to_string(i)));
    platform::ui::PumpPending();
    // Each of the 600 lines ends with a line end, so the view counts 601 lines.
    ASSERT_EQ(panel->TraceView().GetLineCount(), 601);  // the last line end opens an empty line
    for (int i = 0; i < 600; ++i) ASSERT_EQ(panel->TraceView().GetLine(i), CString("line " + std::to_string(i)));
    // A scroll limit above zero shows the text overflows; the position at that limit shows the
    // view is at the last line.
    EXPECT_GT(panel->TraceView().GetScrollLimit(SB_VERT), 0);
    EXPECT_EQ(panel->TraceView().GetScrollPos(SB_VERT), panel->TraceView().GetScrollLimit(SB_VERT));
}

TEST_F(PanelTest, LinesFromTwoThreadsArriveWholeAndInEachThreadsOrder)
{
    // Long lines make any interleaving of two writers inside one line visible.
    const std::string padding(120, 'x');
    auto writer = [&](char tag) {
        // tag is copied into the thread; panel and padding are taken by reference and stay alive
        // because both threads are joined below.
        return platform::StartThread([&, tag] {
            for (int i = 0; i < 300; ++i) panel->AddTraceLine(CString(std::string(1, tag) + std::to_string(i) + padding));
            return DWORD{0};
        });
    };
    HANDLE t1 = writer('A');
    HANDLE t2 = writer('B');
    // Lines reach the view as the window thread is pumped; 601 means all 600 lines and the
    // trailing empty line have arrived.
    ASSERT_TRUE(platform::ui::PumpUntil([&] { return panel->TraceView().GetLineCount() >= 601; }));
    EXPECT_EQ(WaitForSingleObject(t1, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t2, 10000), WAIT_OBJECT_0);
    CloseHandle(t1);
    CloseHandle(t2);
    platform::ui::PumpPending();
    int next[2] = {0, 0};
    for (int i = 0; i < 600; ++i) {
        std::string line = panel->TraceView().GetLine(i).str();
        ASSERT_FALSE(line.empty());
        // The first character picks the writer's counter; that writer's lines must appear in
        // increasing order.
        int which = line[0] == 'A' ? 0 : 1;
        ASSERT_EQ(line, std::string(1, line[0]) + std::to_string(next[which]) + padding) << "line " << i;
        ++next[which];
    }
    EXPECT_EQ(next[0], 300);
    EXPECT_EQ(next[1], 300);
    // Every line ends with its own line end.
    std::string text = Text(*panel);
    std::size_t ends = 0;
    // Each match skips past its two characters, so every line end is counted once.
    for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++ends;
    EXPECT_EQ(ends, 600u);
}

// A worker that holds the engine's lock writes trace lines while the window thread waits for that
// lock (as device arrival does): neither may wait for the other.
TEST_F(PanelTest, WriterHoldingTheEngineLockDoesNotWaitForTheWindowThread)
{
    // Manual-reset event, initially unsignalled, set once the worker holds the engine lock.
    HANDLE locked = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE worker = platform::StartThread([&] {
        platform::CsLock lock(panel->State().lock);
        SetEvent(locked);
        for (int i = 0; i < 50; ++i) panel->AddTraceLine(CString("held " + std::to_string(i)));
        return DWORD{0};
    });
    // Only after the worker holds the lock does the window thread block on it; if the worker's
    // AddTraceLine waited for the window thread, both would stall and the 10-second join would
    // fail.
    ASSERT_EQ(WaitForSingleObject(locked, 10000), WAIT_OBJECT_0);
    {
        platform::CsLock windowThreadTakesTheLock(panel->State().lock);
        panel->AddTraceLine("window thread");
    }
    EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
    CloseHandle(worker);
    CloseHandle(locked);
    platform::ui::PumpPending();
    // The window thread could not add its line until the worker released the lock, so the worker's
    // 50 lines come first.
    EXPECT_EQ(panel->TraceView().GetLine(0), CString("held 0"));
    EXPECT_EQ(panel->TraceView().GetLine(49), CString("held 49"));
    EXPECT_EQ(panel->TraceView().GetLine(50), CString("window thread"));
}

TEST_F(PanelTest, ClearWindowLeavesOneBlankThatTheNextLineFollows)
{
    panel->SetAdvancedMode(true);
    panel->AddTraceLine("first");
    panel->AddTraceLine("second");
    Click(IDC_CLEAR_WINDOW);
    platform::ui::PumpPending();
    // After the clear the view holds a single space with no line end, and the next line is
    // appended right after it.
    EXPECT_EQ(Text(*panel), " ");
    panel->AddTraceLine("third");
    platform::ui::PumpPending();
    EXPECT_EQ(Text(*panel), " third\r\n");
    EXPECT_EQ(panel->TraceView().GetLine(0), CString(" third"));
}

TEST_F(PanelTest, TraceListenersSeeEveryLineInOrder)
{
    std::vector<std::string> seen;
    // The check below runs without pumping, so listeners are called during AddTraceLine and
    // WriteTraceNote; the token is what RemoveTraceListener needs.
    int token = platform::ui::AddTraceListener([&](const std::string& line) { seen.push_back(line); });
    panel->AddTraceLine("one");
    panel->AddTraceLine(CString("two"));
    EXPECT_TRUE(platform::ui::WriteTraceNote("note"));
    platform::ui::RemoveTraceListener(token);
    panel->AddTraceLine("after");
    // The line added after removal is not seen.
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "note"}));
}

}  // namespace
