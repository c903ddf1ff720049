#include "ce/modules/modules.h"
#include "ce/modules/services.h"

#include "ce/runtime/cstring.h"
#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/modules/builtin.h"
#include "ce/modules/search.h"
#include "ce/runtime/case_fold.h"
#include "ce/modules/table.h"
#include "ce/modules/resources_pe.h"
#include "ce/runtime/text.h"

#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {

// Where a program module would be mapped on the device.
HMODULE const kProgramModule = reinterpret_cast<HMODULE>(std::uintptr_t(0x10000));

struct Module {
    enum class Kind { Builtin, SharedObject, Resources } kind = Kind::Builtin;
    std::u16string key; // host path, or the built-in name folded
    std::u16string devicePath;
    long refs = 0;
    void* dl = nullptr;
    std::shared_ptr<const ce::PeImage> image;
};

struct Table {
    std::mutex lock;
    std::map<std::uintptr_t, Module> modules;
    std::uintptr_t next = 0x40000000;
};

Table& TheTable() {
    static Table* table = new Table; // outlives static teardown
    return *table;
}

Module* Find(Table& t, HMODULE h) {
    auto it = t.modules.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.modules.end() ? nullptr : &it->second;
}

HMODULE FindByKey(Table& t, std::u16string_view key) {
    for (auto& [value, m] : t.modules)
        if (m.key == key) return reinterpret_cast<HMODULE>(value);
    return nullptr;
}

HMODULE Add(Table& t, Module m) {
    std::uintptr_t value = t.next;
    t.next += 0x10000;
    t.modules.emplace(value, std::move(m));
    return reinterpret_cast<HMODULE>(value);
}

bool StartsWithMz(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    char head[2] = {};
    bool mz = std::fread(head, 1, 2, f) == 2 && head[0] == 'M' && head[1] == 'Z';
    std::fclose(f);
    return mz;
}

std::u16string BuiltinKey(std::u16string_view dll) {
    std::u16string key = u"builtin:";
    for (char16_t c : dll)
        key += (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
    return key;
}

// The built-in module for a name, made on first use (the system's own
// libraries are always resident); null when the name is not built in.
HMODULE Builtin(Table& t, std::u16string_view name) {
    std::u16string_view file = ce::FileNamePart(name);
    if (file.empty() || !ce::IsBuiltinModule(file)) return nullptr;
    std::lock_guard<std::mutex> guard(t.lock);
    std::u16string key = BuiltinKey(file);
    if (HMODULE h = FindByKey(t, key)) return h;
    Module m;
    m.kind = Module::Kind::Builtin;
    m.key = key;
    m.devicePath = u"\\Windows\\" + std::u16string(file);
    return Add(t, std::move(m));
}

// Exports a built-in library does not serve may come from a shared object of
// the same name in the device's folders: a device's optional system functions
// (telephony in "Coredll.dll"). Kept open, as built-ins stay resident.
FARPROC DeviceSuppliedExport(std::u16string_view dll, const std::string& symbol) {
    auto found = ce::FindModuleFile(dll);
    if (!found || symbol.empty() || StartsWithMz(found->host)) return nullptr;
    void* dl = ::dlopen(found->host.c_str(), RTLD_NOW | RTLD_LOCAL);
    return dl ? reinterpret_cast<FARPROC>(::dlsym(dl, symbol.c_str())) : nullptr;
}

} // namespace

namespace ce {

std::u16string ProgramPath() {
    return Utf8ToUtf16(ProfileGet("Module", "Path", "\\Windows\\Tagstage.exe"));
}

std::u16string ProgramFolder() {
    std::u16string path = ProgramPath();
    std::size_t cut = path.find_last_of(u'\\');
    // A path like "\Tagstage.exe" lives in the root.
    if (cut == std::u16string::npos || path.find_first_not_of(u'\\') > cut) return u"";
    return path.substr(0, cut);
}

std::string OrdinalSymbolName(WORD ordinal) {
    return "ordinal_" + std::to_string(ordinal);
}

std::shared_ptr<const PeImage> ModuleImage(HMODULE h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    Module* m = Find(t, h);
    if (!m) {
        SetLastError(!h || h == kProgramModule ? ERROR_RESOURCE_DATA_NOT_FOUND
                                               : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!m->image) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return m->image;
}

std::vector<HMODULE> LoadedResourceModules() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    std::vector<HMODULE> out;
    for (auto& [value, m] : t.modules) // handle values grow with each load
        if (m.image) out.push_back(reinterpret_cast<HMODULE>(value));
    return out;
}

} // namespace ce

namespace {
// Loaded whenever libraries can be: CString then finds texts in them.
const bool kHookInstalled = (ce::g_loadStringHook = &ce::LoadStringFromLoadedModules, true);
} // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
    std::u16string_view want = ce::View(name);
    Table& t = TheTable();
    if (HMODULE h = Builtin(t, want)) {
        std::lock_guard<std::mutex> guard(t.lock);
        ++Find(t, h)->refs;
        return h;
    }
    auto found = ce::FindModuleFile(want);
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::u16string key = ce::Utf8ToUtf16(found->host.string());
    std::lock_guard<std::mutex> guard(t.lock);
    if (HMODULE h = FindByKey(t, key)) {
        ++Find(t, h)->refs;
        return h;
    }
    Module m;
    m.key = key;
    m.devicePath = found->device;
    if (StartsWithMz(found->host)) {
        m.kind = Module::Kind::Resources;
        m.image = ce::LoadPeImage(found->host);
        if (!m.image) return nullptr;
    } else {
        m.kind = Module::Kind::SharedObject;
        m.dl = ::dlopen(found->host.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.dl) {
            SetLastError(ERROR_BAD_FORMAT);
            return nullptr;
        }
        // Libraries the project builds reach the stand-in through this.
        if (auto attach = reinterpret_cast<PFN_ce_module_attach>(::dlsym(m.dl, "ce_module_attach")))
            attach(&ce::FindModuleService);
    }
    m.refs = 1;
    return Add(t, std::move(m));
}

BOOL FreeLibrary(HMODULE module) {
    if (module == kProgramModule) return TRUE;
    Table& t = TheTable();
    void* dl = nullptr;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        Module* m = Find(t, module);
        if (!m) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Built-in libraries stay loaded, as the system's own do.
        if (m->kind == Module::Kind::Builtin) {
            if (m->refs > 0) --m->refs;
            return TRUE;
        }
        if (--m->refs > 0) return TRUE;
        dl = m->dl;
        t.modules.erase(reinterpret_cast<std::uintptr_t>(module));
    }
    if (dl) ::dlclose(dl);
    return TRUE;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
    Table& t = TheTable();
    std::unique_lock<std::mutex> guard(t.lock);
    Module* m = Find(t, module);
    if (!m) {
        SetLastError(module == kProgramModule ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!procName) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    bool byOrdinal = IS_INTRESOURCE(procName);
    WORD ordinal = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(procName));
    FARPROC fn = nullptr;
    switch (m->kind) {
    case Module::Kind::Builtin: {
        std::u16string dll = m->key.substr(8);
        guard.unlock();
        fn = byOrdinal ? ce::BuiltinExport(dll, ordinal)
                       : ce::BuiltinExport(dll, ce::View(procName));
        if (!fn && !(byOrdinal && ordinal == 0))
            fn = DeviceSuppliedExport(dll, byOrdinal ? ce::OrdinalSymbolName(ordinal)
                                                     : ce::Utf16ToUtf8(ce::View(procName)));
        break;
    }
    case Module::Kind::SharedObject: {
        std::string symbol =
            byOrdinal ? ce::OrdinalSymbolName(ordinal) : ce::Utf16ToUtf8(ce::View(procName));
        if (!(byOrdinal && ordinal == 0) && !symbol.empty())
            fn = reinterpret_cast<FARPROC>(::dlsym(m->dl, symbol.c_str()));
        break;
    }
    case Module::Kind::Resources:
        break; // resource-only: no exports
    }
    if (!fn) SetLastError(ERROR_PROC_NOT_FOUND);
    return fn;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name) return kProgramModule;
    std::u16string_view want = ce::View(name);
    bool bare = ce::FileNamePart(want).size() == want.size();
    Table& t = TheTable();
    if (HMODULE h = Builtin(t, want)) return h;
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& [value, m] : t.modules) {
        bool match = bare ? ce::SameNameNoCase(ce::FileNamePart(m.devicePath), want)
                          : ce::SameNameNoCase(m.devicePath, want);
        if (match) return reinterpret_cast<HMODULE>(value);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::u16string path;
    if (!module || module == kProgramModule) {
        path = ce::ProgramPath();
    } else {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        Module* m = Find(t, module);
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m->devicePath;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        path.copy(buffer, size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}
