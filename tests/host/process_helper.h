#pragma once
// Runs KESTRUN as a child process with its own folders, for the tests that need a real process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrun_test {

inline std::string BinDir()
{
    const char* dir = std::getenv("KESTRUN_BIN_DIR");
    return dir ? dir : ".";
}

inline std::string MakeTempFolder()
{
    char folder[] = "/tmp/kestrun-hosttest-XXXXXX";
    return ::mkdtemp(folder);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct Child {
    pid_t pid = -1;
    std::string stderrPath;
    std::string stdoutPath;
};

// No run may hang the test: the child is killed when it is still there after this.
constexpr const char* kChildLimitSeconds = "120";

// Starts exe in folder cwd; runtime and profile folders live in home; output goes to files in home.
// The child runs under timeout(1), which passes on the signals sent to it. Variables named in
// 'unset' are taken out of the child's environment (after the ones set here).
inline Child Start(const std::string& exe, const std::string& cwd, const std::string& home, const std::vector<std::string>& args,
                   const std::string& tag, const std::vector<const char*>& unset = {})
{
    Child c;
    c.stderrPath = home + "/" + tag + ".err";
    c.stdoutPath = home + "/" + tag + ".out";
    c.pid = ::fork();
    if (c.pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::setenv("XDG_STATE_HOME", home.c_str(), 1);  // the update history
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const char* name : unset) ::unsetenv(name);
        int err = ::open(c.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = ::open(c.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::dup2(out, 1);
        std::vector<char*> argv{const_cast<char*>("timeout"), const_cast<char*>("--signal=KILL"),
                                const_cast<char*>(kChildLimitSeconds), const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp("timeout", argv.data());
        ::_exit(121);
    }
    return c;
}

inline int Finish(Child& c)
{
    int status = 0;
    if (::waitpid(c.pid, &status, 0) != c.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Finish, for a run that might not end by itself: killed after `seconds` of real time, -2 then.
inline int FinishWithin(Child& c, int seconds)
{
    for (int waited = 0; waited < seconds * 50; ++waited) {
        int status = 0;
        const pid_t done = ::waitpid(c.pid, &status, WNOHANG);
        if (done == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return -1;
        ::usleep(20000);
    }
    ::kill(c.pid, SIGKILL);
    Finish(c);
    return -2;
}

}  // namespace kestrun_test
