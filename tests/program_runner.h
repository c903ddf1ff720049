// Runs the built Tagstage program as a real process on the current device
// root (TAGSTAGE_DEVICE_ROOT and TAGSTAGE_CLOCK_SCALE come from the
// environment) and watches it from outside: its exit code and the files it
// leaves. A unit test that needs a second process of its own test program
// uses ce/testing/child_process.h instead.
#pragma once

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

// The resource libraries of the build in the device's Windows folder, as
// cedev init installs them: without them the program cannot show a text.
inline void InstallResourceLibraries() {
    const char* root = std::getenv("TAGSTAGE_DEVICE_ROOT");
    const char* bin = TAGSTAGE_TEST_BINARY_DIR;
    if (!root) return;
    std::filesystem::path windows = std::filesystem::path(root) / "fs" / "Windows";
    std::filesystem::create_directories(windows);
    for (const char* rel : {"brand/TSResBrand.dll", "tools/tsres/TSRes0409.dll"}) {
        std::filesystem::path built = std::filesystem::path(bin) / rel;
        std::filesystem::path placed = windows / built.filename();
        std::error_code ec;
        if (!std::filesystem::exists(placed)) std::filesystem::copy_file(built, placed, ec);
    }
}

class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        InstallResourceLibraries();
        std::vector<char*> argv;
        static std::string program = TAGSTAGE_PROGRAM;
        argv.push_back(program.data());
        args_ = std::move(args);
        for (auto& a : args_)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Message boxes also go to standard error; keep test output quiet.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { Stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Waits for the exit (host time is only a guard against a hang); the
    // exit code, or -1000 when it did not end.
    int Wait(std::chrono::seconds guard = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + guard;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                code_ = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -999;
                return code_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pid_ > 0 ? -1000 : code_;
    }

    // Waits until condition holds (guarded like Wait); false when it never did
    // or the program ended first.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::seconds guard = std::chrono::seconds(30)) {
        auto until = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < until) {
            if (condition()) return true;
            if (pid_ <= 0) return false;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                code_ = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -999;
                return condition();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    std::vector<std::string> args_;
    pid_t pid_ = -1;
    int code_ = -1000;
};

} // namespace e2e
