// The child side of the two-process kernel tests: each job holds a named
// object, tells the parent what it saw and waits for the parent's signal.
#include "ce/testing/child_process.h"

#include "ce/ce.h"

#include <cstring>
#include <unistd.h>

namespace {

using ce::testing::AwaitParentClose;
using ce::testing::TellParent;

std::u16string Wide(const std::string& s) {
    return ce::Utf8ToUtf16(s);
}

int RunChild(const std::vector<std::string>& args) {
    const std::string& cmd = args[0];
    std::u16string name = args.size() > 1 ? Wide(args[1]) : std::u16string();
    if (cmd == "hold-mutex" || cmd == "die-holding") {
        HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
        TellParent(std::to_string(GetLastError()));
        DWORD r = WaitForSingleObject(m, INFINITE);
        TellParent("held " + std::to_string(r));
        AwaitParentClose();
        if (cmd == "die-holding") ::_exit(3); // dies without releasing or closing
        ReleaseMutex(m);
        CloseHandle(m);
        return 0;
    }
    if (cmd == "create-mutex") { // reports the last error, keeps it until told
        HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
        TellParent(std::to_string(m ? GetLastError() : 0xFFFFFFFFu));
        AwaitParentClose();
        CloseHandle(m);
        return 0;
    }
    if (cmd == "set-event") {
        HANDLE e = CreateEvent(nullptr, FALSE, FALSE, name.c_str());
        TellParent(std::to_string(GetLastError()));
        AwaitParentClose();
        SetEvent(e);
        CloseHandle(e);
        return 0;
    }
    if (cmd == "map-write" || cmd == "map-read") {
        HANDLE m =
            CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
        TellParent(std::to_string(m ? GetLastError() : 0xFFFFFFFFu));
        char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        if (!view) return 2;
        if (cmd == "map-write") std::strncpy(view, args.at(2).c_str(), 4095);
        TellParent(std::string("[") + view + "]");
        AwaitParentClose();
        UnmapViewOfFile(view);
        CloseHandle(m);
        return 0;
    }
    return 99;
}

int RunOwnCommand() {
    return RunChild(ce::testing::ChildCommand());
}

const bool g_registered = [] {
    for (const char* job :
         {"hold-mutex", "die-holding", "create-mutex", "set-event", "map-write", "map-read"})
        ce::testing::RegisterChildJob(job, RunOwnCommand);
    return true;
}();

} // namespace
