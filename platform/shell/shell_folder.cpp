#include "platform/shell/shell_folder.h"

namespace {

void UseDefault(WCHAR* buffer, LPCWSTR defaultPath, LPCWSTR suffix) {
    CString path(defaultPath ? defaultPath : u"");
    if (suffix) path += suffix;
    wcsncpy(buffer, path.Left(MAX_PATH - 1), MAX_PATH);
    buffer[MAX_PATH - 1] = 0;
}

// The shell's item list and allocator, looked up by name.
BOOL QueryShell(HMODULE shell, WCHAR* buffer, int folder) {
    auto location = reinterpret_cast<SHGetSpecialFolderLocationFn>(
        GetProcAddress(shell, u"SHGetSpecialFolderLocation"));
    auto pathFromList =
        reinterpret_cast<SHGetPathFromIDListFn>(GetProcAddress(shell, u"SHGetPathFromIDList"));
    auto getMalloc = reinterpret_cast<SHGetMallocFn>(GetProcAddress(shell, u"SHGetMalloc"));
    if (!location || !pathFromList || !getMalloc) return FALSE;
    LPITEMIDLIST list = nullptr;
    if (location(nullptr, folder, &list) != S_OK || !list) return FALSE;
    WCHAR path[MAX_PATH] = {};
    BOOL got = pathFromList(list, path);
    LPMALLOC allocator = nullptr;
    if (getMalloc(&allocator) == S_OK && allocator) {
        allocator->Free(list);
        allocator->Release();
    }
    if (!got) return FALSE;
    wcsncpy(buffer, path, MAX_PATH);
    buffer[MAX_PATH - 1] = 0;
    return TRUE;
}

} // namespace

BOOL GetSpecialFolderPath(WCHAR* buffer, int folder, LPCWSTR defaultPath, LPCWSTR suffix) {
    ce::ShellLinked();
    BOOL got = FALSE;
    if (HMODULE shell = LoadLibrary(u"ceshell.dll")) {
        got = QueryShell(shell, buffer, folder);
        FreeLibrary(shell);
    }
    if (!got) UseDefault(buffer, defaultPath, suffix);
    return got;
}
