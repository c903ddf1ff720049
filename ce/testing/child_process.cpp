// Both sides of ChildProcess; built into each test program that starts one.
#include "ce/testing/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ce::testing {

namespace {

// The job and its arguments, separated by US characters.
constexpr char kCommandVariable[] = "TAGSTAGE_TEST_CHILD";
// The child's line to its parent; its standard output is the test program's.
constexpr int kToParentFd = 3;

std::vector<std::string> SplitCommand(const char* text) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, '\x1f'))
        parts.push_back(part);
    return parts;
}

} // namespace

std::map<std::string, ChildJob>& ChildJobs() {
    static auto* jobs = new std::map<std::string, ChildJob>;
    return *jobs;
}

bool RegisterChildJob(const char* name, ChildJob job) {
    ChildJobs()[name] = job;
    return true;
}

const std::vector<std::string>& ChildCommand() {
    static const std::vector<std::string> command = [] {
        const char* text = std::getenv(kCommandVariable);
        return text ? SplitCommand(text) : std::vector<std::string>();
    }();
    return command;
}

void TellParent(const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = ::write(kToParentFd, text.data(), text.size());
    (void)n;
}

std::string HearParent() {
    std::string line;
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

void AwaitParentClose() {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

ChildProcess::ChildProcess(const std::string& job, const std::vector<std::string>& args) {
    std::string command = job;
    for (const std::string& a : args)
        command += "\x1f" + a;
    std::string prefix = std::string(kCommandVariable) + "=";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    env.push_back(prefix + command);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], kToParentFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=-*";
    char* argv[] = {self, filter, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
}

ChildProcess::~ChildProcess() {
    Wait();
    if (fromChild_ >= 0) ::close(fromChild_);
}

std::string ChildProcess::ReadLine() {
    for (;;) {
        size_t nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        char buf[256];
        ssize_t n = fromChild_ >= 0 ? ::read(fromChild_, buf, sizeof buf) : 0;
        if (n <= 0) {
            std::string rest;
            rest.swap(buffered_);
            return rest;
        }
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> ChildProcess::ReadUntil(const std::string& last) {
    std::vector<std::string> lines;
    for (std::string line = ReadLine(); line != last && !line.empty(); line = ReadLine())
        lines.push_back(line);
    return lines;
}

void ChildProcess::WriteLine(const std::string& line) {
    if (toChild_ < 0) return;
    std::string text = line + "\n";
    ssize_t n = ::write(toChild_, text.data(), text.size());
    (void)n;
}

void ChildProcess::Proceed() {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
}

int ChildProcess::Wait() {
    Proceed();
    if (pid_ <= 0) return code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
}

} // namespace ce::testing

namespace {

// In a child started by ChildProcess: runs the job it was started for and
// ends the process with the job's result. Google Test tells its listeners
// that the program starts in every run, also in one whose filter selects no
// test (the child's), and only after every static initialiser. In the
// ordinary test run there is no job and nothing happens; the job is no test.
class ChildJobRunner : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        const auto& command = ce::testing::ChildCommand();
        if (command.empty()) return;
        auto job = ce::testing::ChildJobs().find(command[0]);
        int code = job == ce::testing::ChildJobs().end() ? 99 : job->second();
        std::fflush(nullptr);
        ::_exit(code);
    }
};

[[maybe_unused]] const bool kChildJobRunnerAdded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildJobRunner);
    return true;
}();

} // namespace
