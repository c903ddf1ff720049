#include "ce/kernel/process.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/files/files.h"
#include "ce/kernel/kernel.h"
#include "ce/runtime/text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct ProcessRecord {
    pid_t pid = 0;
    std::mutex lock;
    int handles = 0; // open handles; guarded by the table's lock
    bool ended = false;
    bool terminated = false;
    DWORD terminateCode = 0;
    DWORD exitCode = STILL_ACTIVE;
};

class ProcessHandle : public ce::Waitable {
  public:
    // Made and destroyed only under the table's lock.
    explicit ProcessHandle(std::shared_ptr<ProcessRecord> record) : record_(std::move(record)) {
        record_->handles++;
    }
    ~ProcessHandle() override;
    ce::WaitState TryAcquire() override {
        std::lock_guard<std::mutex> guard(record_->lock);
        return record_->ended ? ce::WaitState::Signalled : ce::WaitState::NotSignalled;
    }
    const std::shared_ptr<ProcessRecord>& Record() const { return record_; }

  private:
    std::shared_ptr<ProcessRecord> record_;
};

// Every child this program started, by id; a reused id names the newest.
struct ProcessTable {
    std::mutex lock;
    std::map<DWORD, std::shared_ptr<ProcessRecord>> byId;
};

ProcessTable& TheTable() {
    static ProcessTable* table = new ProcessTable;
    return *table;
}

// An ended process leaves the table with its last handle, as on the device:
// its id can then no longer be opened. Called with the table's lock held.
void ForgetIfUnused(ProcessTable& table, const std::shared_ptr<ProcessRecord>& record) {
    bool ended;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        ended = record->ended;
    }
    if (!ended || record->handles > 0) return;
    auto it = table.byId.find(static_cast<DWORD>(record->pid));
    if (it != table.byId.end() && it->second == record) table.byId.erase(it);
}

ProcessHandle::~ProcessHandle() {
    ProcessTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    record_->handles--;
    ForgetIfUnused(table, record_);
}

std::shared_ptr<ce::Waitable> NewProcessHandle(const std::shared_ptr<ProcessRecord>& record) {
    return std::make_shared<ProcessHandle>(record);
}

// Waits for the child's end, records its code, then reaps it; the id stays
// the child's until it is reaped, so TerminateProcess never hits another.
void Reap(std::shared_ptr<ProcessRecord> record) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(record->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->ended = true;
        if (record->terminated)
            record->exitCode = record->terminateCode;
        else if (info.si_code == CLD_EXITED)
            record->exitCode = static_cast<DWORD>(info.si_status);
        else
            record->exitCode = 128 + static_cast<DWORD>(info.si_status);
        int status = 0;
        while (::waitpid(record->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    {
        ProcessTable& table = TheTable();
        std::lock_guard<std::mutex> guard(table.lock);
        ForgetIfUnused(table, record);
    }
    ce::NotifyWaiters();
}

std::vector<std::string> SplitOnBlanks(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t b = text.find_first_not_of(" \t", i);
        if (b == std::string::npos) break;
        size_t e = text.find_first_of(" \t", b);
        if (e == std::string::npos) e = text.size();
        words.push_back(text.substr(b, e - b));
        i = e;
    }
    return words;
}

DWORD SpawnError(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    default:
        return ce::Win32FromErrno(err);
    }
}

} // namespace

BOOL CreateProcess(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                   LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFO,
                   LPPROCESS_INFORMATION info) {
    std::string args = commandLine ? ce::Utf16ToUtf8(ce::View(commandLine)) : std::string();
    std::vector<std::string> words = SplitOnBlanks(args);
    std::u16string program;
    if (applicationName && *applicationName) {
        program = applicationName;
    } else if (!words.empty()) {
        program = ce::Utf8ToUtf16(words.front());
        words.erase(words.begin());
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A bare name is looked for in the Windows folder, then the root.
    if (program.find(u'\\') == std::u16string::npos) {
        std::u16string inWindows = u"\\Windows\\" + program;
        fs::path found;
        DWORD ignored = 0;
        std::error_code ignoredEc;
        program = ce::MapDevicePath(inWindows.c_str(), found, ignored) &&
                          fs::is_regular_file(found, ignoredEc)
                      ? inWindows
                      : u"\\" + program;
    }
    fs::path host;
    DWORD mapError = 0;
    if (!ce::MapDevicePath(program.c_str(), host, mapError)) {
        SetLastError(mapError);
        return FALSE;
    }
    std::error_code ec;
    if (!fs::is_regular_file(host, ec)) {
        SetLastError(fs::exists(host, ec) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    std::vector<std::string> argv{host.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TAGSTAGE_DEVICE_ROOT=", 21) != 0 &&
            std::strncmp(*e, "TAGSTAGE_COMMAND_LINE=", 22) != 0)
            env.emplace_back(*e);
    env.push_back("TAGSTAGE_DEVICE_ROOT=" + ce::DeviceRoot().string());
    // The argument text as the program's own command line gives it on the
    // device, unsplit.
    env.push_back("TAGSTAGE_COMMAND_LINE=" + args);
    std::vector<char*> argp, envp;
    for (auto& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    auto record = std::make_shared<ProcessRecord>();
    // Hold the table while spawning, so that a child that ends at once is in
    // it before its id can come round again.
    ProcessTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    int err =
        ::posix_spawn(&record->pid, argv[0].c_str(), nullptr, nullptr, argp.data(), envp.data());
    if (err != 0) {
        SetLastError(SpawnError(err));
        return FALSE;
    }
    DWORD id = static_cast<DWORD>(record->pid);
    table.byId[id] = record;
    std::thread(Reap, record).detach();

    std::string line = "CreateProcess " + ce::Utf16ToUtf8(program);
    if (!args.empty()) line += " " + args;
    ce::JournalWrite(line);

    if (info) {
        info->hProcess = ce::NewHandle(NewProcessHandle(record));
        info->hThread = ce::NewHandle(NewProcessHandle(record));
        info->dwProcessId = id;
        info->dwThreadId = id;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    ProcessTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byId.find(processId);
    if (it == table.byId.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return ce::NewHandle(NewProcessHandle(it->second));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto handle = ce::HandleAs<ProcessHandle>(process);
    if (!handle || !exitCode) {
        SetLastError(handle ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(handle->Record()->lock);
    *exitCode = handle->Record()->exitCode;
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto handle = ce::HandleAs<ProcessHandle>(process);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ProcessRecord& r = *handle->Record();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.ended) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    r.terminated = true;
    r.terminateCode = exitCode;
    ::kill(r.pid, SIGKILL);
    return TRUE;
}
