// The Advanced password dialog: default, case, change with its checks, plain entries of earlier versions.
#include <functional>

#include "panel/password_dlg.h"
#include "panel/password_hash.h"
#include "tests/panel/panel_fixture.h"

namespace {

class PasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prompter = std::make_shared<platform::ui::ScriptedPrompter>();
        platform::ui::SetPrompter(prompter);
        SetEntry("");
        CDfuUIPasswordDlg::ForgetWrongAttempts();
    }
    void TearDown() override { platform::ui::SetPrompter(nullptr); }

    static void SetEntry(const char* value) { AfxGetApp()->WriteProfileString("Advanced", "PasswordString", value); }
    static std::string Entry() { return AfxGetApp()->GetProfileString("Advanced", "PasswordString", "").str(); }

    // Shows the dialog, runs act inside it, and cancels it if it is still open afterwards.
    INT_PTR Run(const std::function<void(CDfuUIPasswordDlg&)>& act)
    {
        CDfuUIPasswordDlg dlg;
        platform::ui::RunLater(0, [&] {
            act(dlg);
            if (dlg.IsWindowVisible()) dlg.EndDialog(IDCANCEL);
        });
        return dlg.DoModal();
    }
    INT_PTR Enter(const char* password)
    {
        return Run([&](CDfuUIPasswordDlg& d) {
            d.m_edPassword.SetWindowText(password);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
    }
    INT_PTR Change(const char* current, const char* fresh, const char* repeated)
    {
        return Run([&](CDfuUIPasswordDlg& d) {
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHANGE, BN_CLICKED), 0);
            EXPECT_FALSE(d.m_btnOK.GetStyle() & WS_VISIBLE);
            EXPECT_TRUE(d.m_edNew.GetStyle() & WS_VISIBLE);
            EXPECT_EQ(d.GetDlgItem(IDC_PASSWORD_LABEL)->GetWindowText(), CString("Current Password"));
            d.m_edPassword.SetWindowText(current);
            d.m_edNew.SetWindowText(fresh);
            d.m_edRepeat.SetWindowText(repeated);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHANGE_OK, BN_CLICKED), 0);
        });
    }
    // The one message shown since the last call (empty when none).
    std::string Shown()
    {
        auto requests = prompter->Requests();
        prompter->ClearRecords();
        if (requests.empty()) return {};
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].type & MB_ICONMASK, MB_ICONSTOP);
        return requests[0].caption + " | " + requests[0].text;
    }

    std::shared_ptr<platform::ui::ScriptedPrompter> prompter;
};

TEST_F(PasswordTest, DefaultPasswordIsTheInstallationSettingAndCaseMatters)
{
    ASSERT_EQ(kestrun::DefaultPasswordSetting(), "harbour?74");
    struct Case {
        const char* typed;
        INT_PTR result;
        const char* message;
    };
    const Case cases[] = {
        {"harbour?74", IDOK, ""},
        {"Harbour?74", IDCANCEL, "Wrong Password! | The password you entered is incorrect."},
        {"harbour?7", IDCANCEL, "Wrong Password! | The password you entered is incorrect."},
        {"", IDCANCEL, "Wrong Password! | The password you entered is incorrect."},
    };
    for (const Case& c : cases) {
        CDfuUIPasswordDlg::ForgetWrongAttempts();  // each a first try; lock-outs have their own test
        EXPECT_EQ(Enter(c.typed), c.result) << c.typed;
        EXPECT_EQ(Shown(), c.message) << c.typed;
    }
    EXPECT_EQ(Entry(), "");  // nothing stored by entering
}

TEST_F(PasswordTest, ChangeChecksItsInputsAndStoresOnlyASaltedHash)
{
    struct Case {
        const char* current;
        const char* fresh;
        const char* repeated;
        INT_PTR result;
        const char* message;
    };
    const Case refused[] = {
        {"wrong-one", "secret6", "secret6", IDCANCEL, "Wrong Password! | The current password you entered is incorrect."},
        {"harbour?74", "secret6", "secret7", IDCANCEL, "Error! | Please type the same password twice."},
        {"harbour?74", "five5", "five5", IDCANCEL, "Error! | The new password must be at least 6 characters long."},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Change(c.current, c.fresh, c.repeated), c.result) << c.fresh;
        EXPECT_EQ(Shown(), c.message);
        EXPECT_EQ(Entry(), "");
    }

    EXPECT_EQ(Change("harbour?74", "six666", "six666"), IDOK);
    EXPECT_EQ(Shown(), "");
    std::string entry = Entry();
    EXPECT_TRUE(kestrun::IsHashedPasswordEntry(entry));
    EXPECT_EQ(entry.find("six666"), std::string::npos);

    // The next showing expects the new password and refuses the old one.
    EXPECT_EQ(Enter("six666"), IDOK);
    EXPECT_EQ(Enter("harbour?74"), IDCANCEL);
    EXPECT_EQ(Shown(), "Wrong Password! | The password you entered is incorrect.");
}

// Wrong passwords in a row earn a growing lock-out on the window's clock: the buttons grey, a try
// meanwhile is not even checked, and the window thread goes on handling events until its timer
// ends the lock-out. Closing the dialog does not reset it.
TEST_F(PasswordTest, RepeatedWrongPasswordsAreSlowedDown)
{
    const unsigned expected[] = {0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    for (unsigned failures = 0; failures < std::size(expected); ++failures)
        EXPECT_EQ(kestrun::WrongPasswordDelayMs(failures), expected[failures]) << failures;

    EXPECT_EQ(Enter("wrong-1"), IDCANCEL);
    EXPECT_EQ(Shown(), "Wrong Password! | The password you entered is incorrect.");
    EXPECT_EQ(Enter("wrong-2"), IDCANCEL);  // a slip is forgiven once; now a second must pass
    EXPECT_EQ(Shown(), "Wrong Password! | The password you entered is incorrect.");
    EXPECT_EQ(Run([](CDfuUIPasswordDlg& d) {
                  EXPECT_FALSE(d.m_btnOK.IsWindowEnabled());
                  d.m_edPassword.SetWindowText("harbour?74");
                  d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
              }),
              IDCANCEL);
    EXPECT_EQ(Shown(), "") << "a try during the lock-out is not checked";
    EXPECT_EQ(Run([](CDfuUIPasswordDlg& d) {
                  EXPECT_FALSE(d.m_btnChangeOK.IsWindowEnabled());
                  EXPECT_TRUE(platform::ui::PumpUntil([&] { return d.m_btnOK.IsWindowEnabled() != FALSE; }));
                  EXPECT_TRUE(d.m_btnChangeOK.IsWindowEnabled());
                  d.m_edPassword.SetWindowText("harbour?74");
                  d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
              }),
              IDOK);
    // The right password cleared the count: the next slip is forgiven again.
    EXPECT_EQ(Enter("wrong-3"), IDCANCEL);
    EXPECT_EQ(Shown(), "Wrong Password! | The password you entered is incorrect.");
    EXPECT_EQ(Enter("harbour?74"), IDOK);
}

TEST_F(PasswordTest, PlainEntryOfAnEarlierVersionIsAcceptedAndReplacedOnChange)
{
    SetEntry("oldplain");
    EXPECT_EQ(Enter("oldplain"), IDOK);
    EXPECT_EQ(Enter("harbour?74"), IDCANCEL);  // the default no longer applies
    Shown();
    EXPECT_EQ(Change("oldplain", "newpass1", "newpass1"), IDOK);
    EXPECT_TRUE(kestrun::IsHashedPasswordEntry(Entry()));
    EXPECT_EQ(Enter("newpass1"), IDOK);
    EXPECT_EQ(Enter("oldplain"), IDCANCEL);
}

TEST_F(PasswordTest, CancelStoresNothing)
{
    EXPECT_EQ(Run([](CDfuUIPasswordDlg& d) {
                  d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHANGE, BN_CLICKED), 0);
                  d.m_edPassword.SetWindowText("harbour?74");
                  d.m_edNew.SetWindowText("another1");
                  d.m_edRepeat.SetWindowText("another1");
                  d.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
              }),
              IDCANCEL);
    EXPECT_EQ(Entry(), "");
    EXPECT_EQ(Shown(), "");
}

}  // namespace
