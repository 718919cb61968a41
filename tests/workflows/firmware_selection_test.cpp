// "Select FIRMWARE": the extension decides the kind, classification the family, and the chosen
// file lands in the panel's state record and its name box.
#include <sstream>

#include "platform/win/message_box.h"
#include "tests/support/engine_fixture.h"
#include "workflows/firmware_file.h"
#include "tools/kestrun-fw/commands.h"
#include "workflows/firmware_selection.h"

namespace dfutest {
namespace {

class FirmwareSelection : public EngineFixture {
protected:
    CFirmwareSelection& selection = engine.Selection();
};

TEST_F(FirmwareSelection, ChoiceByExactExtensionAndFamily)
{
    std::vector<BYTE> pelling(64, 0);
    pelling[4] = 0xA9;
    const auto good = WriteDfuFile("app.dfu", pelling);
    const auto mixed = WriteDfuFile("app.Dfu", pelling);

    panel.QueueFile(mixed);
    selection.OnSelectFirmware();
    ASSERT_EQ(panel.Prompts().size(), 1u);
    EXPECT_EQ(panel.Prompts()[0].text, "Invalid file selected.");
    EXPECT_EQ(panel.Prompts()[0].caption, "Error!");
    EXPECT_EQ(panel.Prompts()[0].type, MB_OK | MB_ICONSTOP);
    EXPECT_TRUE(state.m_strFilePath.IsEmpty());

    panel.QueueFile(good);
    selection.OnSelectFirmware();
    EXPECT_EQ(panel.Trace().back(), "Selected file: app.dfu, from type DFU and Pelling format.");
    EXPECT_EQ(state.m_strFilePath, good.c_str());
    EXPECT_EQ(state.m_strFileTitle, "app");
    EXPECT_EQ(panel.Field("firmware"), good.size() > 66 ? (good.substr(0, 22) + "...." + good.substr(good.size() - 22)).c_str()
                                                           : good.c_str());

    panel.QueueFile("");  // cancelled
    const auto before = panel.Prompts().size();
    selection.OnSelectFirmware();
    EXPECT_EQ(panel.Prompts().size(), before);
}

// A rejected choice (extension or family) leaves the previous choice whole, so DOWNLOAD never sends
// a rejected file under the old name.
TEST_F(FirmwareSelection, RejectedChoiceKeepsThePreviousOne)
{
    std::vector<BYTE> tarrow(64, 0);
    tarrow[4] = 0xF9;
    const auto kept = WriteDfuFile("kept.dfu", tarrow);
    panel.QueueFile(kept);
    selection.OnSelectFirmware();
    const EngineState& st = state;
    auto snapshot = [&] {
        return std::vector<std::string>{st.m_strFilePath.str(), st.m_strFileName.str(), st.m_strFileExt.str(), st.m_strFileTitle.str(),
                                        std::to_string(st.m_nFileKind), std::to_string(st.m_nFileFamily), panel.Field("firmware").str()};
    };
    const auto before = snapshot();
    EXPECT_EQ(before, (std::vector<std::string>{kept, "kept.dfu", "dfu", "kept", "0", "0", kept}));

    const auto wrongCase = WriteDfuFile("other.Sha", tarrow);
    const auto notFirmware = WriteDfuFile("other.DFU", std::vector<BYTE>(64, 0));
    for (const auto& rejected : {wrongCase, notFirmware}) {
        panel.QueueFile(rejected);
        selection.OnSelectFirmware();
        EXPECT_EQ(snapshot(), before) << rejected;
    }
}

// On Linux only '/' separates folders: a backslash is a character of the file's own name.
TEST_F(FirmwareSelection, BackslashesBelongToTheName)
{
    std::vector<BYTE> pelling(64, 0);
    pelling[4] = 0xA9;
    struct Case {
        const char* name;
        const char* title;
    };
    const Case cases[] = {{"a\\b.dfu", "a\\b"}, {"\\lead.dfu", "\\lead"}, {"x\\y\\app.dfu", "x\\y\\app"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = WriteDfuFile(c.name, pelling);
        panel.QueueFile(path);
        selection.OnSelectFirmware();
        EXPECT_EQ(panel.Trace().back(), std::string("Selected file: ") + c.name + ", from type DFU and Pelling format.");
        EXPECT_EQ(state.m_strFileName, c.name);
        EXPECT_EQ(state.m_strFileTitle, c.title);
        EXPECT_EQ(state.m_strFilePath, path.c_str());
    }
}

// A .bin file takes the kind its contents give it.
TEST_F(FirmwareSelection, BinFileTakesTheKindItsContentsGive)
{
    std::vector<BYTE> plain(64, 0);
    plain[4] = 0xA9;
    panel.QueueFile(WriteFile("plain.bin", plain));
    selection.OnSelectFirmware();
    EXPECT_EQ(state.m_nFileKind, FirmwareFileKind::Dfu);
    EXPECT_EQ(state.m_strFileTitle, "plain");
    EXPECT_EQ(panel.Trace().back(), "Selected file: plain.bin, from type BIN and Pelling format.");
}

// "Select FIRMWARE" and kestrun-fw classify take a name's kind from the same function: every
// name shape either accepts, the other accepts too, and both name the same kind.
TEST_F(FirmwareSelection, PanelAndKestrunFwReadTheExtensionAlike)
{
    std::vector<BYTE> pelling(64, 0);
    pelling[4] = 0xA9;
    std::filesystem::create_directories(m_dir / "dir.dfu");
    struct Case {
        const char* name;
        FirmwareFileKind kind;
    };
    const Case cases[] = {
        {"a.dfu", Dfu},         {"a.DFU", Dfu},        {"a.Dfu", Other},   {"a.sha", Sha},          {"a.BIN", Bin},
        {"a.txt", Other},       {"noext", Other},      {".dfu", Dfu},      {"a.tar.dfu", Dfu},      {"a.dfu.txt", Other},
        {"a.", Other},          {"a\\b.dfu", Dfu},    {"dir.dfu/noext", Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = WriteDfuFile(c.name, pelling);
        EXPECT_EQ(FirmwareFileKindFromExtension(FirmwareFileExtension(path.c_str())), c.kind);

        const auto promptsBefore = panel.Prompts().size();
        panel.QueueFile(path);
        selection.OnSelectFirmware();
        const bool panelRejected = panel.Prompts().size() > promptsBefore && panel.Prompts().back().text == "Invalid file selected.";
        EXPECT_EQ(panelRejected, c.kind == Other);
        if (c.kind == Dfu) {
            EXPECT_EQ(panel.Trace().back(), std::string("Selected file: ") + std::filesystem::path(path).filename().string() + ", from type DFU and Pelling format.");
        }

        std::ostringstream out, err;
        kfw::RunCommand({"classify", path}, out, err);
        const std::string word = out.str().substr(0, out.str().find(' '));
        if (c.kind == Other || c.kind == Dfu)
            EXPECT_EQ(word, FirmwareFileKindText(c.kind)) << out.str() << err.str();
        else  // a .sha or .bin file of plain DFU bytes is classified further, but never as OTHER
            EXPECT_NE(word, FirmwareFileKindText(Other)) << out.str() << err.str();
    }
}

}  // namespace
}  // namespace dfutest
