// Helpers of the driver's end-to-end tests: files another process writes,
// child processes with their output in a file, and free loopback ports.
#pragma once

#include "ce/testing/free_port.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sshdrv_testing {

namespace fs = std::filesystem;

inline std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A child process with its output in a file (its error stream too, unless
// it has a file of its own).
struct Child {
    pid_t pid = -1;
    void Start(const std::vector<std::string>& argv, const fs::path& out,
               const std::string& device_root = {}, const fs::path& err = {}) {
        pid = ::fork();
        if (pid == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            if (!err.empty()) fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            if (!device_root.empty()) ::setenv("TAGSTAGE_DEVICE_ROOT", device_root.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    int Wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            Wait();
        }
    }
    // True once the process ended (it is reaped then).
    bool Ended() {
        int status = 0;
        if (pid <= 0) return true;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        pid = -1;
        return true;
    }
    ~Child() { Stop(); }
};

// Waits for a condition of another process (a file it writes). The guard
// only bounds a hang: on a loaded machine a peer may take long to start.
template <typename F> bool Eventually(F f) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// sshd is ready once its log says it listens; it failed when it ended first.
inline bool AwaitListening(Child& sshd, const fs::path& log) {
    bool listening = false;
    Eventually([&] {
        listening = Read(log).find("Server listening") != std::string::npos;
        return listening || sshd.Ended();
    });
    return listening;
}

using ce::testing::FreePort;

} // namespace sshdrv_testing
