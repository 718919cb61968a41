// "Select FIRMWARE": the extension decides the kind, classification the family, and the chosen
// file lands in the panel's state record and its name box.
#include "platform/win/message_box.h"
#include "tests/support/engine_fixture.h"
#include "workflows/firmware_selection.h"

namespace dfutest {
namespace {

class FirmwareSelection : public EngineFixture {
protected:
    CFirmwareSelection selection{panel};
};

TEST_F(FirmwareSelection, ChoiceByExactExtensionAndFamily)
{
    std::vector<BYTE> pelling(64, 0);
    pelling[4] = 0xA9;
    const auto good = WriteDfuFile("app.dfu", pelling);
    const auto mixed = WriteDfuFile("app.Dfu", pelling);
    std::vector<BYTE> neither(64, 0);
    const auto bad = WriteDfuFile("other.DFU", neither);

    panel.QueueFile(mixed);
    selection.OnSelectFirmware();
    ASSERT_EQ(panel.Prompts().size(), 1u);
    EXPECT_EQ(panel.Prompts()[0].text, "Invalid file selected.");
    EXPECT_EQ(panel.Prompts()[0].caption, "Error!");
    EXPECT_EQ(panel.Prompts()[0].type, MB_OK | MB_ICONSTOP);
    EXPECT_EQ(panel.State().m_nFileKind, 3);
    EXPECT_TRUE(panel.State().m_strFilePath.IsEmpty());

    panel.QueueFile(good);
    selection.OnSelectFirmware();
    EXPECT_EQ(panel.Trace().back(), "Selected file: app.dfu, from type DFU and Pelling format.");
    EXPECT_EQ(panel.State().m_strFilePath, good.c_str());
    EXPECT_EQ(panel.Field("firmware"), good.size() > 66 ? (good.substr(0, 22) + "...." + good.substr(good.size() - 22)).c_str()
                                                           : good.c_str());

    panel.QueueFile(bad);
    selection.OnSelectFirmware();
    EXPECT_EQ(panel.Prompts().back().text, "Invalid file format (not Tarrow or Pelling).");
    EXPECT_EQ(panel.State().m_strFilePath, bad.c_str());  // the fields keep the new file

    panel.QueueFile("");  // cancelled
    const auto before = panel.Prompts().size();
    selection.OnSelectFirmware();
    EXPECT_EQ(panel.Prompts().size(), before);
}

}  // namespace
}  // namespace dfutest
