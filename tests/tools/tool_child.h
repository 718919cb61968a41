#pragma once
// Runs one of the tools from the bin folder as a child process, bounded by coreutils' timeout,
// with its own state folder (the update history) and no real USB devices.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tooltest {

struct Result {
    int status = -1;  // exit status; 124 or 137 when the time-out ended it
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A started child: Wait collects it.
struct Child {
    pid_t pid = -1;
    std::string outPath, errPath;

    Result Wait()
    {
        Result r;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = -1;
        r.out = Slurp(outPath);
        r.err = Slurp(errPath);
        return r;
    }
    ~Child()
    {
        if (pid > 0) Wait();
    }
};

// 'stateHome': the child's XDG_STATE_HOME; 'tag' names its output files there.
inline void Start(Child& c, const std::string& program, const std::vector<std::string>& args, const std::string& stateHome,
                  const std::string& tag, int seconds = 60)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("XDG_STATE_HOME=", 0) && v.rfind("KESTRUN_NO_USB=", 0)) env.push_back(v);
    }
    env.push_back("XDG_STATE_HOME=" + stateHome);
    env.push_back("KESTRUN_NO_USB=1");
    std::vector<std::string> argv{"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds),
                                  (std::filesystem::current_path() / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    c.outPath = stateHome + "/" + tag + ".out";
    c.errPath = stateHome + "/" + tag + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawn(&c.pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

inline Result Run(const std::string& program, const std::vector<std::string>& args, const std::string& stateHome,
                  const std::string& tag = "run", int seconds = 60)
{
    Child c;
    Start(c, program, args, stateHome, tag, seconds);
    return c.Wait();
}

}  // namespace tooltest
