// The "Firmware Upload" dialog on the wired panel: the Upload button opens it for the printer in
// the list, its Upload reads the printer's flash back, a reference file is compared byte by byte
// (differing bytes red), and Save As writes the image with the reference's suffix behind it.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "panel/upload_dlg.h"
#include "platform/ui/backend_hooks.h"
#include "platform/win/clock.h"
#include "sim/dfu/sim_attach.h"
#include "sim/system/simulated_system.h"
#include "tests/panel/panel_fixture.h"

namespace {

constexpr int kFlashBytes = 1000;

std::vector<BYTE> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<BYTE>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the dialog showed before it closed.
struct Seen {
    std::string status, compare;
    std::string deviceText;
    std::vector<COLORREF> byteColours;  // of each byte the device view shows, in order
    std::vector<BYTE> uploaded;
};

class UploadDialogTest : public PanelTest {
protected:
    static void SetUpTestSuite() { sim::InstallSimulatedSystem(); }
    static void TearDownTestSuite() { sim::RemoveSimulatedSystem(); }
    void SetUp() override
    {
        PanelTest::SetUp();
        // A folder of this run's own: runs of other builds on the same machine use the same names.
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("kestrun_upload_dlg_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                "_XXXXXX"))
                                  .string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::string error;
        ASSERT_TRUE(platform::ui::RegisteredSimulator().attach("dfu:model=pelling,mode=dfu,flash=" + std::to_string(kFlashBytes), error))
            << error;
        ASSERT_TRUE(platform::ui::PumpUntil([] { return platform::ui::RegisteredSimulator().settled(); }, 60000));
        ASSERT_EQ(panel->DeviceList().GetItemCount(), 1);
        ASSERT_EQ(sim::AttachedPrinters().size(), 1u);
        m_flash = sim::AttachedPrinters()[0]->Flash();
        ASSERT_EQ(m_flash.size(), static_cast<std::size_t>(kFlashBytes));
    }
    void TearDown() override
    {
        std::string error;
        platform::ui::RegisteredSimulator().unplug("all", error);
        platform::ui::PumpUntil([] { return platform::ui::RegisteredSimulator().settled(); }, 60000);
        PanelTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }

    static void Press(CDialog& dlg, UINT id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }

    static std::vector<COLORREF> ByteColours(CRichEditCtrl& view, const std::string& text)
    {
        std::vector<COLORREF> colours;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != ' ' || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) continue;
            colours.push_back(view.GetCharColour(static_cast<long>(i + 1)));
        }
        return colours;
    }

    // Presses the panel's Upload; in the dialog: Upload, then Open with reference (none: not
    // pressed), then Save As into savePath (none: not pressed), then look at it, then closes it.
    Seen RunDialog(const std::string& reference, const std::string& savePath,
                   const std::function<void(CDfuUIUploadDlg&)>& look = nullptr)
    {
        Seen seen;
        bool ran = false;
        WhenModalOpen([&](CDialog& dlg) {
            auto* upload = dynamic_cast<CDfuUIUploadDlg*>(&dlg);
            ran = upload != nullptr;
            if (upload) {
                Press(dlg, IDC_UPLOAD_START);
                const bool ended = platform::ui::PumpUntil([upload] { return upload->Session().WaitForWorker(0); }, 60000);
                if (ended && !reference.empty()) {
                    prompter->QueueFile(reference);
                    Press(dlg, IDC_OPEN_REFERENCE);
                }
                if (ended && !savePath.empty()) {
                    prompter->QueueFile(savePath);
                    Press(dlg, IDC_SAVE_AS);
                }
                CString text;
                dlg.GetDlgItemText(IDC_UPLOAD_STATUS, text);
                seen.status = text.str();
                dlg.GetDlgItemText(IDC_COMPARE_RESULT, text);
                seen.compare = text.str();
                seen.deviceText = upload->m_DeviceView.GetText().str();
                seen.byteColours = ByteColours(upload->m_DeviceView, seen.deviceText);
                const auto& images = upload->Session().Images();
                seen.uploaded.assign(images.DeviceBufferConst(), images.DeviceBufferConst() + images.DeviceLength());
                if (look) look(*upload);
            }
            dlg.EndDialog(IDCANCEL);
        });
        Click(IDC_UPLOAD);
        EXPECT_TRUE(ran) << "the upload dialog did not open";
        return seen;
    }

    std::string Path(const char* name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
    std::vector<BYTE> m_flash;
};

TEST_F(UploadDialogTest, UploadComparesWithTheReferenceAndMarksDifferingBytesRed)
{
    const std::vector<BYTE> suffix{0x01, 0x00, 0x04, 0x03, 0x2a, 0x3e, 0x10, 0x01, 'U', 'F', 'D', 16, 0xde, 0xad, 0xbe, 0xef};
    struct Case {
        const char* name;
        int changedByte;  // -1: the reference holds the flash unchanged; -2: no reference loaded
        const char* compare;
    };
    for (const Case& c : {Case{"same image", -1, "Yes"}, Case{"one byte differs", 37, "No"}, Case{"no reference", -2, "N/A"}}) {
        SCOPED_TRACE(c.name);
        std::string reference;
        if (c.changedByte != -2) {
            auto bytes = m_flash;
            if (c.changedByte >= 0) bytes[static_cast<std::size_t>(c.changedByte)] ^= 0xFF;
            bytes.insert(bytes.end(), suffix.begin(), suffix.end());
            reference = Path("reference.dfu");
            WriteFile(reference, bytes);
        }
        const Seen seen = RunDialog(reference, "");
        EXPECT_EQ(seen.status, "Firmware upload complete");
        EXPECT_EQ(seen.uploaded, m_flash);
        EXPECT_EQ(seen.compare, c.compare);
        // The first page: 576 bytes, " %.2X" each, a line end after every 16th.
        ASSERT_EQ(seen.byteColours.size(), 576u);
        EXPECT_EQ(seen.deviceText.rfind(" 03 0A 11 18", 0), 0u) << seen.deviceText.substr(0, 40);
        for (std::size_t i = 0; i < seen.byteColours.size(); ++i) {
            const COLORREF expected = static_cast<int>(i) == c.changedByte ? kDifferentByteColour : kSameByteColour;
            ASSERT_EQ(seen.byteColours[i], expected) << "byte " << i;
        }
    }
}

TEST_F(UploadDialogTest, SaveAsWritesTheImageWithTheReferenceSuffixOrBare)
{
    const std::vector<BYTE> suffix{0x01, 0x00, 0x04, 0x03, 0x2a, 0x3e, 0x10, 0x01, 'U', 'F', 'D', 16, 1, 2, 3, 4};
    auto referenceBytes = m_flash;
    referenceBytes[0] ^= 0x55;  // the suffix comes from the reference whatever its image holds
    referenceBytes.insert(referenceBytes.end(), suffix.begin(), suffix.end());
    WriteFile(Path("reference.dfu"), referenceBytes);

    RunDialog(Path("reference.dfu"), Path("saved.dfu"));
    auto expected = m_flash;
    expected.insert(expected.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(ReadFile(Path("saved.dfu")), expected);
    auto files = prompter->FileRequests();
    ASSERT_FALSE(files.empty());
    EXPECT_FALSE(files.back().open);
    EXPECT_EQ(files.back().defaultExt, "dfu");
    EXPECT_EQ(files.back().title, "Please select a file to save the old image");
    EXPECT_NE(panel->TraceView().GetText().Find(("File " + Path("saved.dfu") + " is created.").c_str()), -1);

    // Without a reference the image is saved as it came, as a .bin.
    RunDialog("", Path("saved.bin"));
    EXPECT_EQ(ReadFile(Path("saved.bin")), m_flash);
    files = prompter->FileRequests();
    EXPECT_EQ(files.back().defaultExt, "bin");
    EXPECT_EQ(files.back().filter, "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||");
}

// The dialog as the platform's fonts draw it: every line of 16 bytes on one screen line in both
// views, a whole page without a scroll bar of the view's own, and the reference path uncut, even
// a long one; no control runs into another or out of the dialog.
TEST_F(UploadDialogTest, HexLinesAndReferencePathFitTheFontsThePlatformHas)
{
    std::filesystem::path folder = m_dir;
    for (const char* part : {"firmware-releases", "printer-family-pelling", "application-images", "2026-12-RELEASE-CANDIDATE"})
        folder /= part;
    std::filesystem::create_directories(folder);
    auto bytes = m_flash;
    bytes[3] ^= 0xFF;
    const std::vector<BYTE> suffix{0x01, 0x00, 0x04, 0x03, 0x2a, 0x3e, 0x10, 0x01, 'U', 'F', 'D', 16, 0xde, 0xad, 0xbe, 0xef};
    bytes.insert(bytes.end(), suffix.begin(), suffix.end());
    const std::string reference = (folder / "PELLING_APPLICATION_V2.10_WITH_A_LONG_NAME_IN_CAPITALS.DFU").string();
    WriteFile(reference, bytes);

    bool looked = false;
    RunDialog(reference, "", [&](CDfuUIUploadDlg& dlg) {
        looked = true;
        platform::ui::PumpPending();  // laid out as shown
        for (CRichEditCtrl* view : {&dlg.m_ReferenceView, &dlg.m_DeviceView}) {
            SCOPED_TRACE(view == &dlg.m_ReferenceView ? "reference view" : "device view");
            // A page of 36 lines and the empty one after its last line end.
            EXPECT_EQ(view->GetLineCount(), kViewPageLines + 1);
            EXPECT_EQ(view->GetLine(0).GetLength(), 48) << view->GetLine(0).GetString();
            EXPECT_EQ(view->GetDisplayLineCount(), view->GetLineCount()) << "a line of 16 bytes wraps";
            CRect format;
            view->GetRect(format);
            EXPECT_GE(format.Height(), view->GetTextExtent("00").cy * kViewPageLines) << "the page does not show whole";
        }
        // The path as the label shows it: its last 47 characters behind "...", 50 in all.
        CWnd* path = dlg.GetDlgItem(static_cast<int>(IDC_REFERENCE_PATH));
        const CString shown = path->GetWindowText();
        EXPECT_EQ(shown.GetLength(), 50);
        EXPECT_EQ(shown, CFirmwareCompare::ShownPath(reference.c_str()));
        CRect pathRect;
        path->GetClientRect(pathRect);
        EXPECT_LE(path->GetTextExtent(shown).cx, pathRect.Width()) << "the path is cut";

        CRect client;
        dlg.GetClientRect(client);
        std::vector<std::pair<UINT, CRect>> controls;
        for (UINT id : {IDC_REFERENCE_LABEL, IDC_DEVICE_LABEL, IDC_REFERENCE_VIEW, IDC_DEVICE_VIEW, IDC_VIEW_SCROLL,
                        IDC_OPEN_REFERENCE, IDC_REFERENCE_PATH, IDC_UPLOAD_START, IDC_SAVE_AS, IDC_COMPARES_LABEL,
                        IDC_COMPARE_RESULT, IDC_UPLOAD_PROGRESS, IDC_UPLOAD_STATUS}) {
            CRect r;
            dlg.GetDlgItem(static_cast<int>(id))->GetWindowRect(r);
            dlg.ScreenToClient(r);
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) << "control " << id << " outside the dialog";
            for (const auto& [other, o] : controls)
                EXPECT_FALSE(r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom)
                    << "controls " << other << " and " << id << " overlap";
            controls.emplace_back(id, r);
        }
    });
    EXPECT_TRUE(looked);
}

}  // namespace
