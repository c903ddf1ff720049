#include "platform/shell/res_library.h"

#include "platform/log.h"
#include "platform/shell/shell_folder.h"

#include <filesystem>
#include <string>

WCHAR g_szWindowsFolder[MAX_PATH] = u"\\windows";
HMODULE g_hLanguageResources = nullptr;
HMODULE g_hBrandResources = nullptr;

namespace {

BOOL g_bResourcesLoaded = FALSE;
// The device the libraries came from: a new device root loads afresh.
std::filesystem::path g_loadedRoot;

// The program's module path cut at its last backslash; a backslash that only
// leads the path does not count, so "\x.exe" lives in "".
CString ProgramFolder() {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileName(nullptr, path, MAX_PATH);
    CString folder(path);
    int leading = 0;
    while (leading < folder.GetLength() && folder[leading] == u'\\')
        ++leading;
    int last = folder.ReverseFind(u'\\');
    return last >= leading ? folder.Left(last) : CString();
}

WORD UserLanguage() {
    WCHAR text[16] = {};
    GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, text, 16);
    return static_cast<WORD>(wcstoul(text, nullptr, 16));
}

bool Exists(const CString& path) {
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

struct Choice {
    CString path;
    CString folder;
};

// Exact name, then any sub-language of the same primary language, then
// English (United States).
Choice ChooseLanguageLibrary(const CString& programFolder, const CString& windowsFolder) {
    WORD language = UserLanguage();
    const CString folders[] = {programFolder, windowsFolder};
    CString name;
    name.Format(u"TSRes%04x", language);
    for (const CString& folder : folders) {
        CString path;
        path.Format(u"%s\\%s.dll", (LPCWSTR)folder, (LPCWSTR)name);
        if (Exists(path)) return {path, folder};
    }
    for (const CString& folder : folders) {
        CString pattern;
        pattern.Format(u"%s\\TSRes??%02x.dll", (LPCWSTR)folder, language & 0xFF);
        WIN32_FIND_DATA found = {};
        HANDLE find = FindFirstFile(pattern, &found);
        if (find == INVALID_HANDLE_VALUE) continue;
        FindClose(find);
        CString path;
        path.Format(u"%s\\%s", (LPCWSTR)folder, found.cFileName);
        return {path, folder};
    }
    CString path;
    path.Format(u"%s\\TSRes0409.dll", (LPCWSTR)programFolder);
    if (Exists(path)) return {path, programFolder};
    path.Format(u"%s\\TSRes0409.dll", (LPCWSTR)windowsFolder);
    return {path, windowsFolder};
}

void FreeLibraries() {
    if (g_hBrandResources) FreeLibrary(g_hBrandResources);
    if (g_hLanguageResources) FreeLibrary(g_hLanguageResources);
    g_hBrandResources = nullptr;
    g_hLanguageResources = nullptr;
    g_bResourcesLoaded = FALSE;
}

void FindWindowsFolder() {
    wcscpy(g_szWindowsFolder, u"\\windows");
    if (GetSpecialFolderPath(g_szWindowsFolder, CSIDL_WINDOWS, u"\\windows", nullptr)) return;
    WCHAR startup[MAX_PATH] = {};
    if (!GetSpecialFolderPath(startup, CSIDL_STARTUP, u"", nullptr)) return;
    if (WCHAR* last = wcsrchr(startup, u'\\')) {
        *last = 0;
        wcscpy(g_szWindowsFolder, startup);
    }
}

// The text and its length from the language library, else from the
// branding library.
LPCWSTR FindText(UINT id, int* length) {
    EnsureResourceLibraries();
    for (HMODULE module : {g_hLanguageResources, g_hBrandResources}) {
        LPCWSTR text = nullptr;
        int n = LoadString(module, id, reinterpret_cast<LPWSTR>(&text), 0);
        if (n > 0 && text) {
            *length = n;
            return text;
        }
    }
    *length = 0;
    return nullptr;
}

} // namespace

BOOL LoadResourceLibraries() {
    Choice choice = ChooseLanguageLibrary(ProgramFolder(), g_szWindowsFolder);
    HMODULE language = LoadLibrary(choice.path);
    if (!language) return FALSE;
    CString brandPath;
    brandPath.Format(u"%s\\TSResBrand.dll", (LPCWSTR)choice.folder);
    HMODULE brand = LoadLibrary(brandPath);
    if (!brand) {
        DWORD error = GetLastError();
        FreeLibrary(language);
        SetLastError(error);
        return FALSE;
    }
    g_hLanguageResources = language;
    g_hBrandResources = brand;
    return TRUE;
}

void EnsureResourceLibraries() {
    std::filesystem::path root = ce::DeviceRoot();
    if (g_bResourcesLoaded && root == g_loadedRoot) return;
    FreeLibraries();
    FindWindowsFolder();
    if (LoadResourceLibraries()) {
        g_bResourcesLoaded = TRUE;
        g_loadedRoot = root;
        return;
    }
    CString message;
    message.Format(u"Cannot load resource library\n (%d), exiting.", GetLastError());
    LogError(u"%s", (LPCWSTR)message);
    MessageBox(nullptr, message, u"Error", MB_OK);
    // Without texts the program cannot talk to the user; it did not succeed.
    ExitProcess(1);
}

LPCWSTR LoadResourceString(UINT id) {
    int length = 0;
    return FindText(id, &length);
}

void LoadResString(CString& out, UINT id) {
    int length = 0;
    LPCWSTR text = FindText(id, &length);
    // The counted length, so a text without its NUL is never over-read.
    out = text ? CString(text, length) : CString();
}
