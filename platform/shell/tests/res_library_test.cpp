#include "platform/shell/res_library.h"
#include "platform/shell/shell_folder.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

namespace {

fs::path Built(const char* rel) {
    return fs::path(TAGSTAGE_TEST_BINARY_DIR) / rel;
}

const fs::path kLanguageLibrary = "tools/tsres/TSRes0409.dll";
const fs::path kBrandLibrary = "brand/TSResBrand.dll";

std::string ModulePath(HMODULE module) {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileName(module, path, MAX_PATH);
    return ce::Utf16ToUtf8(path);
}

class ResourceLibraries : public ::testing::Test {
  protected:
    void SetUp() override {
        ce::ProfileSet("Module", "Path", "\\Program Files\\Tagstage\\Tagstage.exe");
        fs::create_directories(ce::DeviceFsRoot() / "Program Files" / "Tagstage");
        fs::create_directories(ce::DeviceFsRoot() / "Windows");
    }
    // Places a copy of a built library under a device folder and name.
    void Place(const fs::path& built, const std::string& folder, const std::string& name) {
        ASSERT_TRUE(fs::exists(Built(built.c_str()))) << built;
        fs::create_directories(ce::DeviceFsRoot() / folder);
        fs::copy_file(Built(built.c_str()), ce::DeviceFsRoot() / folder / name,
                      fs::copy_options::overwrite_existing);
    }
    void PlaceLanguage(const std::string& folder, const std::string& name) {
        Place(kLanguageLibrary, folder, name);
    }
    void PlaceBrand(const std::string& folder) { Place(kBrandLibrary, folder, "TSResBrand.dll"); }

    ce::testing::FreshDevice dev;
};

struct SearchCase {
    const char* name;
    const char* locale;
    std::vector<std::pair<const char*, const char*>> languageFiles; // folder, file
    std::vector<const char*> brandFolders;
    const char* expectLanguage;
    const char* expectBrand;
};

TEST_F(ResourceLibraries, LanguageSearchOrder) {
    const std::vector<SearchCase> cases = {
        {"exact match in the program folder first",
         "0407",
         {{"Program Files/Tagstage", "TSRes0407.dll"}, {"Windows", "TSRes0407.dll"}},
         {"Program Files/Tagstage", "Windows"},
         "\\Program Files\\Tagstage\\TSRes0407.dll",
         "\\Program Files\\Tagstage\\TSResBrand.dll"},
        {"exact match in the Windows folder before a pattern match",
         "0407",
         {{"Program Files/Tagstage", "TSRes0c07.dll"}, {"Windows", "TSRes0407.dll"}},
         {"Program Files/Tagstage", "Windows"},
         "\\Windows\\TSRes0407.dll",
         "\\Windows\\TSResBrand.dll"},
        {"German (Germany) takes German (Austria) by the primary language",
         "0407",
         {{"Program Files/Tagstage", "TSRes0c07.dll"}, {"Windows", "TSRes0409.dll"}},
         {"Program Files/Tagstage", "Windows"},
         "\\Program Files\\Tagstage\\TSRes0c07.dll",
         "\\Program Files\\Tagstage\\TSResBrand.dll"},
        {"English fall-back in the program folder",
         "040c",
         {{"Program Files/Tagstage", "TSRes0409.dll"}, {"Windows", "TSRes0409.dll"}},
         {"Program Files/Tagstage", "Windows"},
         "\\Program Files\\Tagstage\\TSRes0409.dll",
         "\\Program Files\\Tagstage\\TSResBrand.dll"},
        {"English fall-back in the Windows folder takes the branding from there",
         "040c",
         {{"Windows", "TSRes0409.dll"}},
         {"Program Files/Tagstage", "Windows"},
         "\\Windows\\TSRes0409.dll",
         "\\Windows\\TSResBrand.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ce::testing::FreshDevice device;
        SetUp();
        ce::ProfileSet("Device", "Locale", c.locale);
        for (const auto& [folder, file] : c.languageFiles)
            PlaceLanguage(folder, file);
        for (const char* folder : c.brandFolders)
            PlaceBrand(folder);
        EnsureResourceLibraries();
        EXPECT_EQ(ModulePath(g_hLanguageResources), c.expectLanguage);
        EXPECT_EQ(ModulePath(g_hBrandResources), c.expectBrand);
    }
}

TEST_F(ResourceLibraries, TextsFromTheLanguageLibraryThenTheBranding) {
    PlaceLanguage("Windows", "TSRes0409.dll");
    PlaceBrand("Windows");
    CString text;
    LoadResString(text, 399); // only the branding library has it
    EXPECT_EQ(ce::Utf16ToUtf8(text.str()), "Remote Tidewarden: ");
    LoadResString(text, 225);
    EXPECT_FALSE(text.IsEmpty());
    EXPECT_EQ(text, CString(LoadResourceString(225)));
    LoadResString(text, 9999);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(LoadResourceString(9999), nullptr);
}

TEST_F(ResourceLibraries, WindowsFolderFromTheShell) {
    struct Case {
        const char* name;
        const char* windowsFolder; // [Shell] Folder36
        const char* startupFolder; // [Shell] Folder7
        const char* libraryFolder;
        const char* expect;
    };
    const Case cases[] = {
        {"the Windows folder", "\\OS", nullptr, "OS", "\\OS"},
        {"the start-up folder's parent", "", "\\Sys\\Startup", "Sys", "\\Sys"},
        {"neither: \\windows", "", "", "Windows", "\\windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ce::testing::FreshDevice device;
        SetUp();
        ce::ProfileSet("Shell", "Folder36", c.windowsFolder);
        if (c.startupFolder) ce::ProfileSet("Shell", "Folder7", c.startupFolder);
        PlaceLanguage(c.libraryFolder, "TSRes0409.dll");
        PlaceBrand(c.libraryFolder);
        EnsureResourceLibraries();
        EXPECT_EQ(ce::Utf16ToUtf8(g_szWindowsFolder), c.expect);
        EXPECT_NE(g_hLanguageResources, nullptr);
    }
}

TEST_F(ResourceLibraries, MissingLibraryEndsTheProcessWithAFailure) {
    // Forked, so the child works on this test's device root.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        bool language;
        bool brand;
    };
    for (const Case& c :
         {Case{"no language library", false, true}, Case{"no branding library", true, false}}) {
        SCOPED_TRACE(c.name);
        ce::testing::FreshDevice device;
        SetUp();
        if (c.language) PlaceLanguage("Windows", "TSRes0409.dll");
        if (c.brand) PlaceBrand("Windows");
        EXPECT_EXIT(LoadResourceString(225), ::testing::ExitedWithCode(1),
                    "Cannot load resource library");
        std::string journal = ce::JournalRead();
        EXPECT_NE(journal.find("MessageBox \"Error\" \"Cannot load resource library\\n (126), "
                               "exiting.\" flags=0x00000000"),
                  std::string::npos)
            << journal;
        EXPECT_NE(platform_testing::LogText(device).find(
                      "Cannot load resource library\n (126), exiting."),
                  std::string::npos);
    }
}

TEST(SpecialFolder, SystemPathOrDefaultWithSuffix) {
    ce::testing::FreshDevice dev;
    WCHAR buffer[MAX_PATH];
    EXPECT_TRUE(GetSpecialFolderPath(buffer, CSIDL_WINDOWS, u"\\windows", u"\\x"));
    EXPECT_EQ(ce::Utf16ToUtf8(buffer), "\\Windows"); // no suffix on success
    ce::ProfileSet("Shell", "Folder36", "");
    EXPECT_FALSE(GetSpecialFolderPath(buffer, CSIDL_WINDOWS, u"\\windows", u"\\x"));
    EXPECT_EQ(ce::Utf16ToUtf8(buffer), "\\windows\\x");
    EXPECT_FALSE(GetSpecialFolderPath(buffer, 5, u"\\d", nullptr));
    EXPECT_EQ(ce::Utf16ToUtf8(buffer), "\\d");
}

} // namespace
