#pragma once
// Runs KESTRUN or kestrun-dfu as a child process against the emulated USB devices of this test
// process: the child inherits umockdev's preload library and testbed, its real bus is on, and
// coreutils' timeout kills it when it overruns.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace usbe2e {

struct Result {
    int status = -1;  // exit status; 124 when the time-out killed it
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

// 'folder': private folder for the child's profile, runtime files and output.
inline Result Run(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                  int seconds = 120, const std::vector<std::string>& prefix = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("KESTRUN_NO_USB=", 0) && v.rfind("XDG_", 0) && v.rfind("QT_QPA_PLATFORM=", 0))
            env.push_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + folder);
    env.push_back("XDG_CONFIG_HOME=" + folder);
    env.push_back("XDG_STATE_HOME=" + folder);  // the update history stays in the test's folder
    env.push_back("QT_QPA_PLATFORM=offscreen");

    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"/usr/bin/timeout", "-k", "5", std::to_string(seconds),
                             (std::filesystem::current_path() / program).string()});
    argv.insert(argv.end(), args.begin(), args.end());

    const std::string outPath = folder + "/" + program + ".out";
    const std::string errPath = folder + "/" + program + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    Result r;
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid)
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
}

}  // namespace usbe2e
