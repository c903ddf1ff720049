// Runs the built cedev program as its own process.
#pragma once

#include "ce/testing/host_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct CedevResult {
    int exit = -1;
    std::string out;
    std::string err;
};

// cwd: where the program runs (empty: this process's folder); stackBytes
// (non-zero): the program's stack limit.
inline CedevResult RunCedev(const std::vector<std::string>& args, const std::string& cwd = {},
                            rlim_t stackBytes = 0) {
    char tmpl[] = "/tmp/cedev-run-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    std::filesystem::path outPath = dir / "out", errPath = dir / "err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        struct rlimit stack {
            stackBytes, stackBytes
        };
        if (stackBytes && ::setrlimit(RLIMIT_STACK, &stack) != 0) ::_exit(125);
        std::vector<char*> argv;
        std::string program = CEDEV_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    CedevResult r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exit = WEXITSTATUS(status);
    r.out = ce::testing::ReadHostFile(outPath);
    r.err = ce::testing::ReadHostFile(errPath);
    std::filesystem::remove_all(dir);
    return r;
}
