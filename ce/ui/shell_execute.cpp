#include "ce/ui/shell_execute.h"

#include "ce/device/root.h"
#include "ce/files/files.h"
#include "ce/kernel/kernel.h"
#include "ce/kernel/process.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

std::u16string View(LPCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

// The extension with its dot, lower case; empty when the name has none.
std::string Extension(const std::string& file) {
    size_t dot = file.find_last_of('.');
    size_t slash = file.find_last_of('\\');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(file.substr(dot));
}

} // namespace

BOOL ShellExecuteEx(LPSHELLEXECUTEINFO info) {
    if (!info || !info->lpFile || !*info->lpFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string file = ce::Utf16ToUtf8(View(info->lpFile));
    std::string verb = Lower(ce::Utf16ToUtf8(View(info->lpVerb)));
    ce::JournalWrite("ShellExecuteEx verb=\"" + verb + "\" file=\"" + file +
                     "\" show=" + std::to_string(info->nShow));
    std::filesystem::path host;
    DWORD mapError = 0;
    std::error_code ec;
    if (!ce::MapDevicePath(info->lpFile, host, mapError)) {
        SetLastError(mapError);
        return FALSE;
    }
    if (!std::filesystem::is_regular_file(host, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string ext = Extension(file);
    std::u16string program, arguments;
    if (ext == ".exe" && (verb.empty() || verb == "open")) {
        program = View(info->lpFile);
        arguments = View(info->lpParameters);
    } else {
        std::string key = ext;
        if (!verb.empty() && verb != "open") key += " " + verb;
        std::string associated = ext.empty() ? std::string() : ce::ProfileGet("ShellExecute", key);
        if (associated.empty()) {
            SetLastError(ERROR_NO_ASSOCIATION);
            return FALSE;
        }
        program = ce::Utf8ToUtf16(associated);
        arguments = View(info->lpFile);
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(program.c_str(), arguments.empty() ? nullptr : arguments.data(), nullptr,
                       nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        return FALSE;
    CloseHandle(pi.hThread);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
        info->hProcess = pi.hProcess;
    else
        CloseHandle(pi.hProcess);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
