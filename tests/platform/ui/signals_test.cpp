// SIGTERM while shutting down: the second signal ends the process at once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

TEST(TerminationSignals, SecondSignalWhileShuttingDownEndsTheProcessAtOnce)
{
    // timeout sends SIGKILL after 60 s, so a child that hangs ends by a signal and fails the
    // WIFEXITED check instead of blocking the test.
    FILE* child = ::popen("QT_QPA_PLATFORM=offscreen timeout -s KILL 60 " KESTRUN_SIGNAL_CHILD, "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), child)) out += buffer.data();
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    // The exit code alone does not tell which signal ended the child; the output checks below pin
    // it to the second raise, after the first line was printed and before the second.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << out;
    EXPECT_NE(out.find("first signal taken"), std::string::npos) << out;
    EXPECT_EQ(out.find("survived"), std::string::npos) << out;
}

}  // namespace
