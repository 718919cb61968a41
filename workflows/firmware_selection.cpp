/*
 * Turns a file path into the engine's firmware choice. OnSelectFirmware gets a path from the
 * panel's file dialog and passes it to Choose. Choose rejects an unknown extension, reads the file
 * once and classifies its family, and only then writes the path pieces and a shared FirmwareChoice
 * holding the bytes into EngineState. CurrentChoice hands workers that choice, or rebuilds one
 * from the state's path fields when the stored choice names another path.
 */
#include "workflows/firmware_selection.h"

#include <algorithm>
#include <memory>

#include "platform/win/message_box.h"
#include "platform/win/file_bytes.h"
#include "workflows/firmware_classify.h"

namespace {

// A path longer than 66 characters is shown as its first 22 and last 22 characters joined by
// "....". A 100-character path therefore shows as 22 + 4 + 22 = 48 characters.
constexpr int kFirmwareNameShownWhole = 66;
constexpr int kFirmwareNameKeep = 22;

}  // namespace

void CFirmwareSelection::OnSelectFirmware()
{
    IPanel& panel = m_panel;
    CString path;
    if (!panel.ChooseFile(true, nullptr, "DFU Files (*.dfu)|*.dfu|SHA Files (*.sha)|*.sha|Bin files (*.bin)|*.bin||", path,
                          "Firmware Upgrade"))
        return;
    Choose(path);
}

bool CFirmwareSelection::Choose(const CString& path)
{
    IPanel& panel = m_panel;
    // ReverseFind gives -1 when there is no '/', so Mid(0) keeps the whole path as the name.
    const int slash = path.ReverseFind('/');  // a backslash is part of a Linux file name
    const CString name = path.Mid(slash + 1);
    const int dot = name.ReverseFind('.');
    const CString ext = FirmwareFileExtension(path);
    const FirmwareFileKind kind = FirmwareFileKindFromExtension(ext);
    // A rejected choice leaves the previous one whole: nothing is stored until the file passed.
    if (kind == FirmwareFileKind::Other) {
        panel.Prompt("Invalid file selected.", "Error!", MB_OK | MB_ICONSTOP);
        return false;
    }
    FirmwareContext fc;
    fc.trace = [&panel](const CString& line) { panel.AddTraceLine(line); };
    fc.message = [&panel](const CString& text, const CString& caption) { panel.Prompt(text, caption, MB_OK); };
    fc.ask = [&panel](const CString& text, const CString& caption) { return panel.Prompt(text, caption, MB_YESNO) == IDYES; };
    // Classification tells what a .bin file holds: a plain image (Dfu) or a digest-bearing one (Sha).
    // The file is read here, once: the choice carries its bytes to the workflows and the engine.
    FirmwareFileKind classifiedKind = kind;
    auto bytes = std::make_shared<Bytes>();
    FirmwareFamily family = FirmwareFamily::Invalid;
    // A failed read leaves family Invalid, so Choose never stores a choice without the bytes read
    // here.
    if (ReadWholeFile(path, *bytes))
        family = ClassifyFirmwareImage(*bytes, path, classifiedKind, fc);
    else
        fc.Trace("Failed to open DFU file: " + path + " to check Format.");
    if (family == FirmwareFamily::Invalid) {
        panel.Prompt("Invalid file format (not Tarrow or Pelling).", "Error!", MB_OK | MB_ICONSTOP);
        return false;
    }
    EngineState& st = m_state;
    st.m_nFileKind = classifiedKind;
    st.m_nFileFamily = family;
    st.m_strFilePath = path;
    st.m_strFileName = name;
    st.m_strFileExt = ext;
    // A name without a dot is its own title; "fw.v2.dfu" gives the title "fw.v2".
    st.m_strFileTitle = dot >= 0 ? name.Left(dot) : name;
    auto choice = std::make_shared<FirmwareChoice>();
    choice->path = path;
    choice->name = name;
    choice->ext = ext;
    choice->title = st.m_strFileTitle;
    choice->kind = classifiedKind;
    choice->family = family;
    choice->bytes = std::move(bytes);
    st.SetChoice(std::move(choice));
    const CString shown = path.GetLength() > kFirmwareNameShownWhole
                              ? path.Left(kFirmwareNameKeep) + "...." + path.Right(kFirmwareNameKeep)
                              : path;
    panel.ShowField(PanelField::FirmwareName, shown);
    CString line;
    // The trace shows the kind taken from the extension, not the classified kind. It words every
    // non-Tarrow family, PellingFakeSha included, as Pelling.
    line.Format("Selected file: %s, from type %s and %s format.", name.GetString(), FirmwareFileKindText(kind),
                family != FirmwareFamily::Tarrow ? "Pelling" : "Tarrow");
    panel.AddTraceLine(line);
    return true;
}

std::shared_ptr<const FirmwareChoice> CurrentChoice(EngineState& st)
{
    auto choice = st.Choice();
    // The stored choice is reused only while it names the state's current path. Otherwise a new
    // one is built from the state fields, and a file that cannot be read leaves its bytes null.
    if (choice && choice->path == st.m_strFilePath) return choice;
    auto made = std::make_shared<FirmwareChoice>();
    made->path = st.m_strFilePath;
    made->name = st.m_strFileName;
    made->ext = st.m_strFileExt;
    made->title = st.m_strFileTitle;
    made->kind = st.m_nFileKind;
    made->family = st.m_nFileFamily;
    auto bytes = std::make_shared<Bytes>();
    if (ReadWholeFile(made->path, *bytes)) made->bytes = std::move(bytes);
    return made;
}
