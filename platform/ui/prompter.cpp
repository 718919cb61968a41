// The prompter: toolkit dialogs, or scripted answers.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <iostream>

#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/prompter.h"
#include "platform/ui/qt_bridge.h"
#include "platform/win/session_log.h"

namespace platform::ui {
namespace {
// Guards the slot that Current() returns; GetPrompter hands out a copy of the shared_ptr, so a
// caller keeps its prompter alive even if SetPrompter replaces it meanwhile.
std::mutex g_mutex;
std::shared_ptr<Prompter>& Current()
{
    // Allocated once and never destroyed, so the slot stays usable during static teardown.
    static auto* p = new std::shared_ptr<Prompter>;
    return *p;
}

// Parents toolkit dialogs to the active modal dialog, else to the main window, using the top-level
// widget behind it; with neither, the dialog gets no parent.
QWidget* DialogParent()
{
    CWnd* top = ActiveModalDialog();
    if (!top) top = AfxGetMainWnd();
    return top && top->Impl() && top->Impl()->widget ? top->Impl()->widget->window() : nullptr;
}

class GuiPrompter : public Prompter {
public:
    // Turns the box type into an icon and a set of buttons, runs the dialog modally and maps the
    // pressed button back to its ID answer.
    int MessageBox(const MessageBoxRequest& r) override
    {
        QMessageBox box(DialogParent());
        box.setWindowTitle(ToQt(r.caption));
        box.setText(ToQt(r.text));
        // Only the icon bits count; an icon value not listed leaves the box without an icon.
        switch (r.type & MB_ICONMASK) {
        case MB_ICONSTOP:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        // Pairs each toolkit button with the answer it stands for; the first entry becomes the
        // default button.
        struct Choice {
            QMessageBox::StandardButton button;
            int answer;
        };
        std::vector<Choice> choices;
        switch (r.type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_ABORTRETRYIGNORE:
            choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO:
            choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
            break;
        case MB_RETRYCANCEL:
            choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        // Every other type, MB_OK included, gets a single OK button.
        default:
            choices = {{QMessageBox::Ok, IDOK}};
        }
        QMessageBox::StandardButtons buttons;
        for (const auto& c : choices) buttons |= c.button;
        box.setStandardButtons(buttons);
        box.setDefaultButton(choices.front().button);
        auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
        for (const auto& c : choices)
            if (c.button == pressed) return c.answer;
        // A result that matches no listed button gets the SafeAnswer, e.g. IDNO for MB_YESNO.
        return SafeAnswer(r.type);
    }

    bool ChooseFile(const FileDialogRequest& r, std::string& path) override
    {
        // "Name (*.x)|*.x|All (*.*)|*.*||" becomes "Name (*.x);;All (*.*)".
        QStringList parts = ToQt(r.filter).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        QStringList filters;
        // Keeps the display name of each name/pattern pair and drops the pattern: ["Name (*.x)",
        // "*.x", "All (*.*)", "*.*"] yields the two names, and an odd trailing name without a
        // pattern is skipped.
        for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
        QString chosen = r.open ? QFileDialog::getOpenFileName(DialogParent(), ToQt(r.title), ToQt(r.fileName), filters.join(QStringLiteral(";;")))
                                : QFileDialog::getSaveFileName(DialogParent(), ToQt(r.title), ToQt(r.fileName), filters.join(QStringLiteral(";;")));
        // The toolkit returns an empty name when the dialog is cancelled.
        if (chosen.isEmpty()) return false;
        path = QFile::encodeName(chosen).toStdString();  // the file system's own bytes, so it opens
        return true;
    }
};
}  // namespace

// Installing null leaves no prompter, so ShowMessageBox returns the SafeAnswer and ShowFileDialog
// returns false.
void SetPrompter(std::shared_ptr<Prompter> prompter)
{
    std::lock_guard lock(g_mutex);
    Current() = std::move(prompter);
}

std::shared_ptr<Prompter> GetPrompter()
{
    std::lock_guard lock(g_mutex);
    return Current();
}

std::shared_ptr<Prompter> MakeGuiPrompter() { return std::make_shared<GuiPrompter>(); }

// For example, a box of type MB_YESNOCANCEL gets IDCANCEL, and MB_OK or any type not listed gets
// IDOK.
int SafeAnswer(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

// ScriptedPrompter uses this to drop a forced answer that is not a button: a forced IDYES on an
// MB_OKCANCEL box does not fit, so that box gets IDCANCEL.
bool AnswerFits(UINT type, int answer)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return answer == IDOK || answer == IDCANCEL;
    case MB_ABORTRETRYIGNORE:
        return answer == IDABORT || answer == IDRETRY || answer == IDIGNORE;
    case MB_YESNOCANCEL:
        return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    case MB_YESNO:
        return answer == IDYES || answer == IDNO;
    case MB_RETRYCANCEL:
        return answer == IDRETRY || answer == IDCANCEL;
    default:
        return answer == IDOK;
    }
}

// Null text or caption becomes empty; the answer starts as the SafeAnswer, so it stands when no
// prompter is installed.
int ShowMessageBox(LPCSTR text, LPCSTR caption, UINT type)
{
    MessageBoxRequest request{caption ? caption : "", text ? text : "", type};
    int answer = SafeAnswer(type);
    // Capturing locals by reference works because RunOnGuiThread returns only after the call has
    // run.
    RunOnGuiThread([&] {
        if (auto p = GetPrompter()) answer = p->MessageBox(request);
    });
    platform::SessionLogLine("box", request.caption + ": " + request.text + " -> " + platform::AnswerName(answer));
    return answer;
}

bool ShowFileDialog(const FileDialogRequest& request, std::string& path)
{
    bool chosen = false;
    RunOnGuiThread([&] {
        if (auto p = GetPrompter()) chosen = p->ChooseFile(request, path);
    });
    // The chosen name is the file system's bytes; the title is the design's text.
    platform::SessionLogLine("file", platform::ToUtf8(request.title, platform::NonUtf8::Windows1252) + " -> " +
                                         (chosen ? platform::ToUtf8(path, platform::NonUtf8::Escape) : std::string("cancelled")),
                             platform::NonUtf8::Escape);
    return chosen;
}

// Records the request first, then answers in a fixed order: the next queued answer, else the
// fallback, else the forced answer if it fits the box, else the SafeAnswer. Queued answers are
// returned as they are, without AnswerFits. Once a fallback is set, the forced answer is never
// used.
int ScriptedPrompter::MessageBox(const MessageBoxRequest& request)
{
    std::shared_ptr<Prompter> fallback;
    std::optional<int> answer;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (m_echo) std::cerr << request.caption << ": " << request.text << std::endl;
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.pop_front();
        } else if (m_fallback) {
            // The fallback is copied out and called after the lock is released, so a fallback that
            // blocks on a dialog does not hold m_mutex, and the copy keeps it alive if SetFallback
            // replaces it meanwhile.
            fallback = m_fallback;
        } else if (m_forced && AnswerFits(request.type, *m_forced)) {
            answer = *m_forced;
        }
    }
    if (answer) return *answer;
    if (fallback) return fallback->MessageBox(request);
    return SafeAnswer(request.type);
}

// A queued path answers first, and an empty one counts as a cancel that also sets path to empty.
// With nothing queued, the fallback is asked; without one the result is false and path is left as
// it was. File dialogs have no forced policy.
bool ScriptedPrompter::ChooseFile(const FileDialogRequest& request, std::string& path)
{
    std::shared_ptr<Prompter> fallback;
    {
        std::lock_guard lock(m_mutex);
        m_fileRequests.push_back(request);
        if (!m_files.empty()) {
            path = m_files.front();
            m_files.pop_front();
            if (m_echo) std::cerr << (request.open ? "Open" : "Save As") << ": " << (path.empty() ? "(cancelled)" : path) << std::endl;
            return !path.empty();
        }
        fallback = m_fallback;
    }
    if (fallback) return fallback->ChooseFile(request, path);
    if (m_echo) std::cerr << (request.open ? "Open" : "Save As") << ": (cancelled)" << std::endl;
    return false;
}

void ScriptedPrompter::QueueAnswer(int answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void ScriptedPrompter::QueueFile(std::string path)
{
    std::lock_guard lock(m_mutex);
    m_files.push_back(std::move(path));
}

void ScriptedPrompter::SetForcedAnswer(std::optional<int> answer)
{
    std::lock_guard lock(m_mutex);
    m_forced = answer;
}

void ScriptedPrompter::SetEchoToStderr(bool echo)
{
    std::lock_guard lock(m_mutex);
    m_echo = echo;
}

void ScriptedPrompter::SetFallback(std::shared_ptr<Prompter> fallback)
{
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(fallback);
}

// Returns a copy taken under the lock, so tests can read it while other threads keep prompting.
std::vector<MessageBoxRequest> ScriptedPrompter::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<FileDialogRequest> ScriptedPrompter::FileRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_fileRequests;
}

// Clears only the records; queued answers, files, the forced answer and the fallback stay.
void ScriptedPrompter::ClearRecords()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_fileRequests.clear();
}

}  // namespace platform::ui

// Flags and parent are ignored; null strings become empty, and the title stays empty until
// SetTitle.
CFileDialog::CFileDialog(BOOL open, LPCSTR defaultExt, LPCSTR fileName, DWORD, LPCSTR filter, CWnd*)
{
    m_request.open = open != FALSE;
    m_request.defaultExt = defaultExt ? defaultExt : "";
    m_request.fileName = fileName ? fileName : "";
    m_request.filter = filter ? filter : "";
}

// On cancel, the result is IDCANCEL and m_path keeps its old value.
std::intptr_t CFileDialog::DoModal()
{
    std::string path;
    if (!platform::ui::ShowFileDialog(m_request, path)) return IDCANCEL;
    // The extension is added only when the last path part has no dot: "/tmp/report" with "txt"
    // becomes "/tmp/report.txt", and "/tmp/a.b/report" gets it too. When there is no slash, rfind
    // gives npos and npos + 1 wraps to 0, so the whole name is searched.
    if (!m_request.defaultExt.empty() && path.find('.', path.rfind('/') + 1) == std::string::npos)
        path += "." + m_request.defaultExt;
    m_path = path.c_str();
    return IDOK;
}

// Everything after the last '/': "/tmp/report.txt" gives "report.txt".
CString CFileDialog::GetFileName() const
{
    int slash = m_path.ReverseFind('/');
    return m_path.Mid(slash + 1);
}

// Uses only the final name, so "/tmp/a.b/report" has no extension; "report.txt" gives "txt", and a
// name without a dot gives an empty string.
CString CFileDialog::GetFileExt() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}
