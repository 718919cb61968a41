#pragma once
// One GUI session (offscreen) and one application object for a whole test program, with the
// profile and runtime folders in a private temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/app.h"
#include "platform/ui/prompter.h"

namespace kestrun_test {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char folder[] = "/tmp/kestrun-uitest-XXXXXX";
        m_folder = ::mkdtemp(folder);
        ::setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        static int argc = 1;
        static char name[] = "kestrun-test";
        static char* argv[] = {name, nullptr};
        m_session = std::make_unique<platform::ui::GuiSession>(argc, argv, true);
        m_app = std::make_unique<CWinApp>("KESTRUN");
        m_app->SetRegistryKey("Local AppWizard-Generated Applications");
    }
    void TearDown() override
    {
        m_app.reset();
        m_session.reset();
        platform::ui::SetPrompter(nullptr);
        std::system(("rm -rf '" + m_folder + "'").c_str());
    }

private:
    std::string m_folder;
    std::unique_ptr<platform::ui::GuiSession> m_session;
    std::unique_ptr<CWinApp> m_app;
};

inline ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace kestrun_test
