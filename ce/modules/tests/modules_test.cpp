#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/shared_object.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A fake optional library: one function by name, one by ordinal.
std::string FakeSource(int answer) {
    return "int FakeAnswer(void) { return " + std::to_string(answer) +
           "; }\n"
           "int ordinal_615(void) { return 615; }\n";
}

using IntFn = int (*)();

int Call(HMODULE h, LPCWSTR name) {
    FARPROC fn = GetProcAddress(h, name);
    return fn ? reinterpret_cast<IntFn>(fn)() : -1;
}

class Modules : public ::testing::Test {
  protected:
    void Build(const fs::path& rel, int answer) {
        ASSERT_TRUE(ce::testing::BuildSharedObject(dev.Fs() / rel, FakeSource(answer)));
    }
    ce::testing::FreshDevice dev;
};

} // namespace

TEST_F(Modules, SearchesProgramFolderThenWindowsWithoutCase) {
    ce::ProfileSet("Module", "Path", "\\Program Files\\Tagstage\\Tagstage.exe");
    Build("Program Files/Tagstage/ITC50.dll", 1);
    Build("Windows/itc50.DLL", 2);
    Build("Windows/Only.dll", 3);

    HMODULE h = LoadLibrary(u"itc50.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Call(h, u"FakeAnswer"), 1);
    WCHAR path[MAX_PATH];
    ASSERT_GT(GetModuleFileName(h, path, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(path), u"\\Program Files\\Tagstage\\ITC50.dll");

    HMODULE w = LoadLibrary(u"ONLY.DLL");
    EXPECT_EQ(Call(w, u"FakeAnswer"), 3);
    // A path is taken as given, not searched.
    HMODULE p = LoadLibrary(u"\\windows\\ITC50.dll");
    EXPECT_EQ(Call(p, u"FakeAnswer"), 2);
    EXPECT_NE(p, h);
    for (HMODULE m : {h, w, p})
        EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(Modules, AbsenceIsModNotFound) {
    Build("Windows/Here.dll", 1);
    Build("Elsewhere/Away.dll", 1);
    for (const char16_t* name : {u"Missing.dll", u"\\Windows\\Missing.dll", u"Away.dll",
                                 u"\\\\server\\share\\Here.dll", u"\\Windows", u"\\", u""}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibrary(name), nullptr) << ce::Utf16ToUtf8(name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
}

TEST_F(Modules, LinksCannotLeadOutOfTheDevice) {
    Build("../outside.dll", 1);
    fs::create_directories(dev.Fs() / "Windows");
    fs::create_symlink(dev.Root() / "outside.dll", dev.Fs() / "Windows" / "Link.dll");
    EXPECT_EQ(LoadLibrary(u"Link.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Modules, ResolvesByNameAndOrdinal) {
    Build("Windows/Fake.dll", 42);
    HMODULE h = LoadLibrary(u"Fake.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Call(h, u"FakeAnswer"), 42);
    EXPECT_EQ(Call(h, MAKEINTRESOURCE(615)), 615);
    EXPECT_EQ(ce::OrdinalSymbolName(615), "ordinal_615");

    struct Miss {
        HMODULE module;
        LPCWSTR name;
        DWORD error;
    } misses[] = {
        {h, u"fakeanswer", ERROR_PROC_NOT_FOUND}, // export names keep their case
        {h, u"Nothing", ERROR_PROC_NOT_FOUND},
        {h, MAKEINTRESOURCE(616), ERROR_PROC_NOT_FOUND},
        {h, MAKEINTRESOURCE(0), ERROR_PROC_NOT_FOUND},
        {h, nullptr, ERROR_PROC_NOT_FOUND},
        {nullptr, u"FakeAnswer", ERROR_INVALID_HANDLE},
        {reinterpret_cast<HMODULE>(0x1234), u"FakeAnswer", ERROR_INVALID_HANDLE},
    };
    for (const Miss& m : misses) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(m.module, m.name), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Modules, LoadsAreCounted) {
    Build("Windows/Counted.dll", 7);
    HMODULE a = LoadLibrary(u"Counted.dll");
    HMODULE b = LoadLibrary(u"\\WINDOWS\\COUNTED.DLL");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(GetModuleHandle(u"counted.dll"), a);
    EXPECT_EQ(GetModuleHandle(u"\\Windows\\Counted.dll"), a);

    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(Call(a, u"FakeAnswer"), 7);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetProcAddress(a, u"FakeAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetModuleHandle(u"Counted.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(FreeLibrary(a));

    // A new load is a new handle: the old one stays stale.
    HMODULE c = LoadLibrary(u"Counted.dll");
    EXPECT_NE(c, a);
    EXPECT_EQ(Call(c, u"FakeAnswer"), 7);
    EXPECT_TRUE(FreeLibrary(c));
}

TEST_F(Modules, FilesThatAreNoLibraryAreBadFormat) {
    fs::create_directories(dev.Fs() / "Windows");
    std::ofstream(dev.Fs() / "Windows" / "Text.dll") << "not a library";
    std::ofstream(dev.Fs() / "Windows" / "Broken.dll") << "MZ but nothing more";
    for (const char16_t* name : {u"Text.dll", u"Broken.dll"}) {
        EXPECT_EQ(LoadLibrary(name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
    }
}

namespace {
int BuiltinAnswer() {
    return 99;
}
int BuiltinOrdinal() {
    return 615;
}
} // namespace

TEST_F(Modules, CoredllIsBuiltIn) {
    ce::RegisterBuiltinExport(u"COREDLL.DLL", u"TestOnlyAnswer",
                              reinterpret_cast<FARPROC>(&BuiltinAnswer));
    ce::RegisterBuiltinExport(u"Coredll.dll", 0xFFF0, reinterpret_cast<FARPROC>(&BuiltinOrdinal));
    HMODULE a = LoadLibrary(u"COREDLL.DLL");
    HMODULE b = LoadLibrary(u"Coredll.dll");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(GetModuleHandle(u"coredll.dll"), a);
    EXPECT_EQ(Call(a, u"TestOnlyAnswer"), 99);
    EXPECT_EQ(Call(a, MAKEINTRESOURCE(0xFFF0)), 615);
    EXPECT_EQ(GetProcAddress(a, u"NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // The system library stays loaded however often it is freed.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(Call(a, u"TestOnlyAnswer"), 99);
    // Other names become built in only through a registration.
    EXPECT_EQ(LoadLibrary(u"notbuiltin.dll"), nullptr);
}

TEST_F(Modules, ProgramPathComesFromTheProfile) {
    WCHAR buf[MAX_PATH];
    EXPECT_EQ(GetModuleFileName(nullptr, buf, MAX_PATH), 21u);
    EXPECT_EQ(std::u16string(buf), u"\\Windows\\Tagstage.exe");
    EXPECT_EQ(GetModuleHandle(nullptr), GetModuleHandle(nullptr));
    EXPECT_NE(GetModuleHandle(nullptr), nullptr);

    ce::ProfileSet("Module", "Path", "\\Storage Card\\Agent\\Tagstage.exe");
    EXPECT_EQ(ce::ProgramFolder(), u"\\Storage Card\\Agent");
    EXPECT_EQ(GetModuleFileName(GetModuleHandle(nullptr), buf, MAX_PATH), 32u);
    EXPECT_EQ(std::u16string(buf), u"\\Storage Card\\Agent\\Tagstage.exe");

    // A short buffer gets what fits, terminated.
    WCHAR small[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileName(nullptr, small, 8), 8u);
    EXPECT_EQ(std::u16string(small), u"\\Storag");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    ce::ProfileSet("Module", "Path", "\\Tagstage.exe");
    EXPECT_EQ(ce::ProgramFolder(), u"");
}
