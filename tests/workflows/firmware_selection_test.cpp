// "Select FIRMWARE": the extension decides the kind, classification the family, and the chosen
// file lands in the panel's state record and its name box.
#include "platform/win/message_box.h"
#include "tests/support/engine_fixture.h"
#include "workflows/firmware_file.h"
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

}  // namespace
}  // namespace dfutest
