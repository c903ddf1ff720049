#include "platform/device/custom_data.h"

#include "platform/log.h"
#include "platform/scoped_handle.h"
#include "platform/strings.h"

#include <vector>

int RunProcessWait(const CString& command) {
    CString rest = command;
    CString program;
    SplitFirstToken(rest, u" \t", program, FALSE);
    std::vector<WCHAR> arguments(rest.GetLength() + 1, 0);
    std::copy_n(static_cast<LPCWSTR>(rest), rest.GetLength(), arguments.data());
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(program, rest.IsEmpty() ? nullptr : arguments.data(), nullptr, nullptr,
                       FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
        LogError(u"DCD: Error %d launching process (%s)", int(GetLastError()),
                 static_cast<LPCWSTR>(command));
        return -1;
    }
    ScopedHandle process(pi.hProcess);
    ScopedHandle thread(pi.hThread);
    WaitForSingleObject(process.Get(), 5000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.Get(), &code);
    return int(code);
}
