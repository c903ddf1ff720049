// Test helper: runs a job of this test program in a second real process on
// the same device root, talking to it line by line over pipes.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform_testing {

// The child's line to its parent; its standard output is the test program's.
constexpr int kToParentFd = 3;

// Jobs register from a static initialiser of their file. A child runs only
// the test PlatformChild.Job (after every static initialiser), which runs the
// job named in its environment and ends the process with the job's result.
using ChildJob = int (*)();
inline std::map<std::string, ChildJob>& ChildJobs() {
    static auto* jobs = new std::map<std::string, ChildJob>;
    return *jobs;
}
inline bool RegisterChildJob(const char* name, ChildJob job) {
    ChildJobs()[name] = job;
    return true;
}

// In the child: one line to the parent; one line from it (empty at its end).
inline void TellParent(const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = ::write(kToParentFd, text.data(), text.size());
    (void)n;
}
inline std::string HearParent() {
    std::string line;
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

class ChildProcess {
  public:
    explicit ChildProcess(const std::string& job) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], kToParentFd);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ::setenv("TAGSTAGE_PLATFORM_CHILD", job.c_str(), 1);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=PlatformChild.Job";
        char* argv[] = {self, filter, nullptr};
        if (posix_spawn(&pid_, self, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        ::unsetenv("TAGSTAGE_PLATFORM_CHILD");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~ChildProcess() {
        if (toChild_ >= 0) ::close(toChild_);
        Wait();
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // The next line (without LF); empty when the child closed its output.
    std::string ReadLine() {
        std::string line;
        char c;
        while (::read(fromChild_, &c, 1) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    // Lines until (and without) the one equal to `last`.
    std::vector<std::string> ReadUntil(const std::string& last) {
        std::vector<std::string> lines;
        for (std::string line = ReadLine(); line != last && !line.empty(); line = ReadLine())
            lines.push_back(line);
        return lines;
    }
    void WriteLine(const std::string& line) {
        std::string text = line + "\n";
        ssize_t n = ::write(toChild_, text.data(), text.size());
        (void)n;
    }
    // The exit code, or -1 when it did not exit normally.
    int Wait() {
        if (pid_ <= 0) return code_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    int code_ = -1;
};

} // namespace platform_testing
