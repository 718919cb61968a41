#pragma once
// The one prompter: every message box and file dialog goes through it. The GUI shows toolkit
// dialogs; tests and headless runs install a scripted prompter that records every request and
// answers from its queue or by policy.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"
#include "platform/win/message_box.h"


namespace platform::ui {

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    UINT type = MB_OK;  // buttons and icon
};

struct FileDialogRequest {
    bool open = true;
    std::string defaultExt;
    std::string fileName;
    std::string filter;  // "Name (*.x)|*.x||"
    std::string title;   // empty: the toolkit's own caption
};

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual int MessageBox(const MessageBoxRequest& request) = 0;
    // true with path set when a file was chosen.
    virtual bool ChooseFile(const FileDialogRequest& request, std::string& path) = 0;
};

void SetPrompter(std::shared_ptr<Prompter> prompter);
std::shared_ptr<Prompter> GetPrompter();

// The answer a box gets when nobody chose: the button that changes nothing (No, Cancel, OK).
int SafeAnswer(UINT type);
// Whether answer is one of the box's buttons.
bool AnswerFits(UINT type, int answer);

// From any thread: carried out on the GUI thread; the caller waits, timers and other threads go on.
int ShowMessageBox(LPCSTR text, LPCSTR caption, UINT type);
bool ShowFileDialog(const FileDialogRequest& request, std::string& path);

// Records every request; answers from its queues, else through the fallback prompter when one is
// set, else by policy (the forced answer when it fits the box, else the safe answer).
class ScriptedPrompter : public Prompter {
public:
    int MessageBox(const MessageBoxRequest& request) override;
    bool ChooseFile(const FileDialogRequest& request, std::string& path) override;

    void QueueAnswer(int answer);
    void QueueFile(std::string path);  // an empty path is a cancelled dialog
    void SetForcedAnswer(std::optional<int> answer);
    void SetEchoToStderr(bool echo);
    void SetFallback(std::shared_ptr<Prompter> fallback);

    std::vector<MessageBoxRequest> Requests() const;
    std::vector<FileDialogRequest> FileRequests() const;
    void ClearRecords();

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    std::deque<std::string> m_files;
    std::optional<int> m_forced;
    bool m_echo = false;
    std::shared_ptr<Prompter> m_fallback;
    std::vector<MessageBoxRequest> m_requests;
    std::vector<FileDialogRequest> m_fileRequests;
};

// The toolkit's own dialogs.
std::shared_ptr<Prompter> MakeGuiPrompter();

}  // namespace platform::ui

constexpr DWORD OFN_HIDEREADONLY = 0x4;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

class CFileDialog {
public:
    CFileDialog(BOOL open, LPCSTR defaultExt = nullptr, LPCSTR fileName = nullptr, DWORD flags = 0,
                LPCSTR filter = nullptr, CWnd* parent = nullptr);
    std::intptr_t DoModal();
    CString GetPathName() const { return m_path; }
    CString GetFileName() const;
    CString GetFileExt() const;
    // The dialog's caption (the design's m_ofn.lpstrTitle); null or empty keeps the default.
    void SetTitle(LPCSTR title) { m_request.title = title ? title : ""; }

private:
    platform::ui::FileDialogRequest m_request;
    CString m_path;
};
