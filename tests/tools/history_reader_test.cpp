// The update history's lines as the engine writes them (downloads and runs) and as `history`
// reads them back: the chosen file, its digest and the printer on every line, old lines still
// read, and the rows chosen by serial number and by day.
#include <gtest/gtest.h>

#include "dfu/download_history.h"
#include "tools/kestrun-dfu/history_reader.h"
#include "workflows/workflow_history.h"

namespace {

using kdfu::HistoryEntry;

// Flags the test when the reader rejects the line, but still returns the entry so that the
// caller's own checks report as well.
HistoryEntry Parsed(const std::string& line)
{
    HistoryEntry e;
    EXPECT_TRUE(kdfu::ParseHistoryLine(line, e)) << line;
    return e;
}

TEST(HistoryLines, ADownloadNamesTheChosenFileTheCopySentAndThePrinter)
{
    DownloadOutcome o;
    // file is the copy that was sent and chosen is the file that was picked; the line keeps both,
    // chosen as file and the copy as sent.
    o.file = "/tmp/fw/PellingApp-tmp.dfu";
    o.chosen = "/srv/fw/Pr\xC3\xBC" "f App.dfu";
    o.sha256 = "ab12";
    o.serial = "SIM0001";
    // No model is set on the outcome, yet the line must carry model pelling, checked below.
    o.pid = 0x0304;
    o.bcd = 1;
    o.versions = "Pelling DFU v10";
    o.text = "Failed to download block (3)\r\n";
    const HistoryEntry e = Parsed(DownloadHistoryLine(o));
    EXPECT_EQ(e.Get("kind"), "download");
    EXPECT_EQ(e.Get("file"), o.chosen);
    EXPECT_EQ(e.Get("sent"), "/tmp/fw/PellingApp-tmp.dfu");
    EXPECT_EQ(e.Get("sha256"), "ab12");
    EXPECT_EQ(e.Get("serial"), "SIM0001");
    EXPECT_EQ(e.Get("model"), "pelling");
    EXPECT_EQ(e.Get("versionsBefore"), "Pelling DFU v10");
    EXPECT_EQ(e.Get("outcome"), "failed");
    // The trailing \r\n of the text reads back as a single \n.
    EXPECT_EQ(e.Get("message"), "Failed to download block (3)\n");

    // Without a run, the file as given is the chosen one: made absolute, no "sent", its own digest.
    DownloadOutcome plain;
    plain.file = "relative/missing.dfu";
    plain.ok = true;
    const HistoryEntry p = Parsed(DownloadHistoryLine(plain));
    // The relative path comes back absolute, which the leading slash shows.
    EXPECT_EQ(p.Get("file").front(), '/');
    EXPECT_EQ(p.fields.count("sent"), 0u);
    EXPECT_EQ(p.Get("outcome"), "ok");
}

// Builds a run whose printer goes from its SPC face running the application to its DFU face with
// the BSP; callers vary only the serial and the result, and only a Refused run carries a question.
WorkflowOutcome RunOf(const std::string& serial, WorkflowResult result)
{
    WorkflowOutcome o;
    o.workflow = "full-upgrade";
    o.result = result;
    o.message = "Boot/BSP update cancelled.\nYour printer was not updated.";
    o.question = result == WorkflowResult::Refused ? "Continue?" : "";
    o.file = "/srv/fw/TarrowApp.dfu";
    o.sha256 = "cd34";
    PrinterSnapshot p;
    p.model = "tarrow";
    p.vid = 0x3E2A;
    p.pid = 0x0204;
    p.serial = serial;
    p.face = "spc";
    p.image = "app";
    p.versions = "Tarrow R1.20";
    // before gets the current p, so the edits to p that follow reach only after.
    o.before = p;
    p.face = "dfu";
    p.image = "bsp";
    p.versions = "Tarrow DFU v08";
    o.after = p;
    return o;
}

TEST(HistoryLines, ARunRecordsItsOutcomeWithThePrinterBeforeAndAfter)
{
    const HistoryEntry e = Parsed(WorkflowHistoryLine(RunOf("T-1", WorkflowResult::Refused)));
    EXPECT_EQ(e.Get("kind"), "workflow");
    EXPECT_EQ(e.Get("run"), "full-upgrade");
    EXPECT_EQ(e.Get("file"), "/srv/fw/TarrowApp.dfu");
    EXPECT_EQ(e.Get("sha256"), "cd34");
    EXPECT_EQ(e.Get("serial"), "T-1");
    EXPECT_EQ(e.Get("model"), "tarrow");
    EXPECT_EQ(e.Get("faceBefore"), "spc");
    EXPECT_EQ(e.Get("versionsBefore"), "Tarrow R1.20");
    EXPECT_EQ(e.Get("faceAfter"), "dfu");
    EXPECT_EQ(e.Get("imageAfter"), "bsp");
    EXPECT_EQ(e.Get("versionsAfter"), "Tarrow DFU v08");
    EXPECT_EQ(e.Get("result"), "refused");
    EXPECT_EQ(e.Get("message"), "Boot/BSP update cancelled.\nYour printer was not updated.");
    EXPECT_EQ(e.Get("question"), "Continue?");

    // A printer nobody saw afterwards: its state after is null, the line still one flat object.
    WorkflowOutcome gone = RunOf("T-1", WorkflowResult::Failed);
    // With after cleared, faceAfter reads back as the text null rather than being left out.
    gone.after.reset();
    EXPECT_EQ(Parsed(WorkflowHistoryLine(gone)).Get("faceAfter"), "null");
}

TEST(HistoryTable, RowsForDownloadsRunsAndLinesOfOlderVersions)
{
    // The first line is in the older form, with ok and result instead of kind and outcome, and it
    // must still make a row.
    const std::vector<HistoryEntry> entries = {
        // As written before the run lines existed.
        Parsed(R"x({"time":"2026-12-01T10:00:00.000Z","file":"/srv/a.dfu","path":"p","name":"n","serial":"S1",)x"
               R"x("vid":"0x3e2a","pid":"0x0304","bcd":"0x0001","bytes":10,"blocks":1,"blockSize":64,"seconds":0.001,)x"
               R"x("ok":false,"result":"0x12340005","text":"Failed to download block (1)"})x"),
        Parsed(WorkflowHistoryLine(RunOf("T-1", WorkflowResult::Refused))),
        Parsed(WorkflowHistoryLine(RunOf("T-1", WorkflowResult::Ok))),
    };
    const std::string table = kdfu::HistoryTable(entries);
    std::vector<std::string> rows;
    // Splits the table at each newline; any text after the last newline is not taken as a row.
    for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(table.substr(at, end - at));
    // rows[0] comes before the entries, whose rows follow in input order.
    ASSERT_EQ(rows.size(), 4u) << table;
    EXPECT_NE(rows[1].find(" FAILED "), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("/srv/a.dfu: Failed to download block (1)"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(" REFUSED "), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("full-upgrade /srv/fw/TarrowApp.dfu: Boot/BSP update cancelled."), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find(" ok "), std::string::npos) << rows[3];
    // An ok run shows its versions before and after, joined by an arrow, along with its model.
    EXPECT_NE(rows[3].find("[Tarrow R1.20 -> Tarrow DFU v08]"), std::string::npos) << rows[3];
    EXPECT_NE(rows[3].find(" tarrow "), std::string::npos) << rows[3];
}

TEST(HistoryFilter, BySerialAndByDayBothEndsIncluded)
{
    // Builds a minimal line that has only time, serial and ok.
    const auto line = [](const char* time, const char* serial) {
        return Parsed(std::string(R"({"time":")") + time + R"(","serial":")" + serial + R"(","ok":true})");
    };
    // a is the last millisecond of the day before the boundary day, b is that day's first
    // millisecond and c is noon on the following day, so since and until are each tested at both
    // edges of one day.
    const HistoryEntry a = line("2026-12-01T23:59:59.999Z", "S1"), b = line("2026-12-02T00:00:00.000Z", "S2"),
                       c = line("2026-12-03T12:00:00.000Z", "S1");
    struct Case {
        // Filter fields in order are serial, since and until, and an empty field does not filter.
        kdfu::HistoryFilter filter;
        bool a, b, c;
    } cases[] = {
        {{}, true, true, true},
        {{"S1", "", ""}, true, false, true},
        {{"", "2026-12-02", ""}, false, true, true},
        {{"", "", "2026-12-02"}, true, true, false},
        {{"", "2026-12-02", "2026-12-02"}, false, true, false},
        {{"S1", "2026-12-02", ""}, false, false, true},
        {{"S3", "", ""}, false, false, false},
    };
    // Since and until on the same day keep only b, so both ends are inclusive; an unknown serial
    // matches nothing.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.filter.serial + " " + k.filter.since + ".." + k.filter.until);
        EXPECT_EQ(kdfu::HistoryMatches(a, k.filter), k.a);
        EXPECT_EQ(kdfu::HistoryMatches(b, k.filter), k.b);
        EXPECT_EQ(kdfu::HistoryMatches(c, k.filter), k.c);
    }
    // A day must be a four-digit year with a two-digit month and day, must exist in the calendar
    // (a 29th of February only in a leap year), and must have nothing after it.
    for (const char* day : {"2026-12-02", "2024-02-29"}) EXPECT_TRUE(kdfu::IsHistoryDay(day)) << day;
    for (const char* day : {"2026-2-02", "2026-13-01", "2026-02-29", "2026-12-32", "20261202", "2026-12-02T"})
        EXPECT_FALSE(kdfu::IsHistoryDay(day)) << day;
}

}  // namespace
