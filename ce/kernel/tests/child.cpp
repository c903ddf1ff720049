// The child side of the two-process tests. When TAGSTAGE_KERNEL_CHILD is set,
// the test program does that one job before any test runs and exits.
#include "ce/kernel/tests/child.h"

#include "ce/ce.h"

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

namespace {

void Say(const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = ::write(1, text.data(), text.size());
    (void)n;
}

// Blocks until the parent closes our input.
void AwaitParent() {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

std::u16string Wide(const std::string& s) {
    return ce::Utf8ToUtf16(s);
}

int RunChild(const std::vector<std::string>& args) {
    const std::string& cmd = args[0];
    std::u16string name = args.size() > 1 ? Wide(args[1]) : std::u16string();
    if (cmd == "hold-mutex" || cmd == "die-holding") {
        HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
        Say(std::to_string(GetLastError()));
        DWORD r = WaitForSingleObject(m, INFINITE);
        Say("held " + std::to_string(r));
        AwaitParent();
        if (cmd == "die-holding") ::_exit(3); // dies without releasing or closing
        ReleaseMutex(m);
        CloseHandle(m);
        return 0;
    }
    if (cmd == "create-mutex") { // reports the last error, keeps it until told
        HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
        Say(std::to_string(m ? GetLastError() : 0xFFFFFFFFu));
        AwaitParent();
        CloseHandle(m);
        return 0;
    }
    if (cmd == "set-event") {
        HANDLE e = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
        Say(std::to_string(GetLastError()));
        AwaitParent();
        SetEvent(e);
        CloseHandle(e);
        return 0;
    }
    if (cmd == "map-write" || cmd == "map-read") {
        HANDLE m =
            CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
        Say(std::to_string(m ? GetLastError() : 0xFFFFFFFFu));
        char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        if (!view) return 2;
        if (cmd == "map-write") std::strncpy(view, args.at(2).c_str(), 4095);
        Say(std::string("[") + view + "]");
        AwaitParent();
        UnmapViewOfFile(view);
        CloseHandle(m);
        return 0;
    }
    return 99;
}

struct ChildEntry {
    ChildEntry() {
        const char* job = std::getenv("TAGSTAGE_KERNEL_CHILD");
        if (!job) return;
        std::vector<std::string> args;
        std::stringstream ss(job);
        std::string part;
        while (std::getline(ss, part, '\x1f'))
            args.push_back(part);
        if (args.empty()) ::_exit(98);
        std::fflush(stdout);
        ::_exit(RunChild(args));
    }
} g_childEntry;

} // namespace

namespace ce::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& command) {
    std::string job;
    for (size_t i = 0; i < command.size(); ++i)
        job += (i ? "\x1f" : "") + command[i];
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TAGSTAGE_KERNEL_CHILD=", 22) != 0) env.emplace_back(*e);
    env.push_back("TAGSTAGE_KERNEL_CHILD=" + job);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
}

ChildProcess::~ChildProcess() {
    Proceed();
    if (pid_ > 0) Wait();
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

void ChildProcess::Proceed() {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return -1;
    Proceed();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace ce::testing
