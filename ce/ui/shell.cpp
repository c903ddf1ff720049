// "ceshell.dll" as a built-in library: special folders from profile.ini
// [Shell] Folder<n>, with the device's usual Windows and start-up folders.
#include "ce/ui/shell.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/modules/modules.h"
#include "ce/runtime/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The item list holds the folder's device path as UTF-16 with its NUL, then
// the zero terminator of the list.
bool FolderPath(int folder, std::u16string* out) {
    std::string key = "Folder" + std::to_string(folder);
    std::string fallback;
    if (folder == CSIDL_WINDOWS)
        fallback = "\\Windows";
    else if (folder == CSIDL_STARTUP)
        fallback = "\\Windows\\Startup";
    std::string path = ce::ProfileHas("Shell", key) ? ce::ProfileGet("Shell", key) : fallback;
    if (path.empty()) return false; // not available on this device
    *out = ce::Utf8ToUtf16(path);
    return true;
}

HRESULT ShGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
    if (!list) return E_INVALIDARG;
    *list = nullptr;
    std::u16string path;
    if (!FolderPath(folder, &path)) return E_FAIL;
    if (path.size() >= MAX_PATH) return E_FAIL;
    size_t textBytes = (path.size() + 1) * sizeof(WCHAR);
    size_t itemBytes = sizeof(USHORT) + textBytes;
    auto* bytes = static_cast<BYTE*>(std::calloc(1, itemBytes + sizeof(USHORT)));
    if (!bytes) return E_OUTOFMEMORY;
    USHORT cb = static_cast<USHORT>(itemBytes);
    std::memcpy(bytes, &cb, sizeof cb);
    std::memcpy(bytes + sizeof cb, path.c_str(), textBytes);
    *list = reinterpret_cast<LPITEMIDLIST>(bytes);
    return S_OK;
}

BOOL ShGetPathFromIDList(LPCITEMIDLIST list, LPWSTR path) {
    if (!list || !path) return FALSE;
    USHORT cb = 0;
    std::memcpy(&cb, list, sizeof cb);
    if (cb <= sizeof cb) return FALSE;
    size_t chars = (cb - sizeof cb) / sizeof(WCHAR);
    if (chars == 0 || chars > MAX_PATH) return FALSE;
    std::memcpy(path, reinterpret_cast<const BYTE*>(list) + sizeof cb, chars * sizeof(WCHAR));
    path[chars - 1] = 0;
    return TRUE;
}

// One process-wide allocator over the C heap; reference counts don't matter.
struct ShellMalloc final : IMalloc {
    HRESULT QueryInterface(const void*, void** out) override {
        if (out) *out = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void* Alloc(SIZE_T bytes) override { return std::malloc(bytes); }
    void* Realloc(void* block, SIZE_T bytes) override { return std::realloc(block, bytes); }
    void Free(void* block) override { std::free(block); }
    SIZE_T GetSize(void*) override { return static_cast<SIZE_T>(-1); }
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};

HRESULT ShGetMalloc(LPMALLOC* allocator) {
    static ShellMalloc shellMalloc;
    if (!allocator) return E_INVALIDARG;
    *allocator = &shellMalloc;
    return S_OK;
}

const bool registered = [] {
    ce::RegisterBuiltinExport(u"ceshell.dll", u"SHGetSpecialFolderLocation",
                              reinterpret_cast<FARPROC>(&ShGetSpecialFolderLocation));
    ce::RegisterBuiltinExport(u"ceshell.dll", u"SHGetPathFromIDList",
                              reinterpret_cast<FARPROC>(&ShGetPathFromIDList));
    ce::RegisterBuiltinExport(u"ceshell.dll", u"SHGetMalloc",
                              reinterpret_cast<FARPROC>(&ShGetMalloc));
    return true;
}();

} // namespace

namespace ce {
// Referenced by the shell's users so this file is linked with them.
bool ShellLinked() {
    return registered;
}
} // namespace ce
