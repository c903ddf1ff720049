// A process killed at any step of an INI save leaves the old text or the new
// one whole: a child saves the file and ends itself (SIGKILL) just before its
// k-th change of a device file, for k = 1, 2, ... until a save completes.
#include "ce/files/internal.h"
#include "ce/testing/child_process.h"
#include "platform/config/ini_cache.h"
#include "platform/testing/ini.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace ini_testing;

namespace {

int g_changesLeft = 0;

void EndBeforeTheChange(const ce::MappedPath&, ce::files::Change) {
    if (--g_changesLeft == 0) raise(SIGKILL);
}

// Arguments: the device path, k, the new value of [S] k.
int SaveKilledJob() {
    const std::vector<std::string>& command = ce::testing::ChildCommand();
    std::u16string path = ce::Utf8ToUtf16(command.at(1));
    g_changesLeft = std::stoi(command.at(2));
    ce::files::SetChangeHook(EndBeforeTheChange);
    BOOL saved = Ini::Set(u"S", u"k", ce::Utf8ToUtf16(command.at(3)).c_str(), path.c_str());
    ce::files::SetChangeHook(nullptr);
    return saved ? 0 : 1;
}
const bool g_saveKilledJob = ce::testing::RegisterChildJob("ini-save-killed", SaveKilledJob);

struct SaveCase {
    const char* what;
    const char* devicePath;
    std::filesystem::path hostPath; // below fs/
    BOOL wide;
};

// The file (and in safe mode its registry copy) as a save leaves them.
std::string SaveOldText(const SaveCase& c, const std::filesystem::path& file) {
    FP old;
    old.m_strPath = ce::Utf8ToUtf16(c.devicePath);
    old.m_bSafeMode = FP::IsSafeModeFile(old.m_strPath);
    old.m_bUnicode = c.wide;
    old.ParseText(CString(u"[S]\nk=old\n[T]\nx=1\n"));
    if (!old.SaveFile()) return std::string();
    return ReadHostFile(file);
}

// The value a fresh reader sees.
std::string ValueNow(const char16_t* path) {
    // A killed child leaves the file's lock abandoned: one lock takes it over.
    CNamedLock lock;
    if (!lock.LockFile(path, 1000)) lock.LockFile(path, 1000);
    lock.Release();
    Ini::RemoveProfile(path, FALSE);
    WCHAR buffer[8192];
    Ini::Get(u"S", u"k", u"", buffer, 8192, path);
    return ce::Utf16ToUtf8(buffer);
}

class IniSaveKillTest : public ::testing::TestWithParam<SaveCase> {
  protected:
    ce::testing::FreshDevice device{"1000"};
    LogCapture log;
};

TEST_P(IniSaveKillTest, AKillAtAnyStepLeavesTheOldOrTheNewTextWhole) {
    const SaveCase& c = GetParam();
    std::filesystem::path file = device.Fs() / c.hostPath;
    std::filesystem::create_directories(device.Fs() / "Agent");
    std::u16string path = ce::Utf8ToUtf16(c.devicePath);
    // Long enough that a text written in place would be seen cut.
    const std::string fresh(6000, 'n');

    std::vector<std::string> seen;
    std::string newBytes;
    for (int k = 1; k < 50 && newBytes.empty(); ++k) {
        std::string oldBytes = SaveOldText(c, file);
        ASSERT_FALSE(oldBytes.empty());
        ce::testing::ChildProcess child("ini-save-killed",
                                        {c.devicePath, std::to_string(k), fresh});
        ASSERT_TRUE(child.Started());
        int code = child.Wait();
        if (code == 0) {
            newBytes = ReadHostFile(file);
            break;
        }
        ASSERT_EQ(code, 128 + SIGKILL) << c.what << " at change " << k;
        seen.push_back(ReadHostFile(file));
        std::string value = ValueNow(path.c_str());
        EXPECT_TRUE(value == "old" || value == fresh)
            << c.what << " killed before change " << k << " reads [" << value.substr(0, 40) << "]";
    }
    ASSERT_FALSE(newBytes.empty()) << c.what << ": the save never completed";
    EXPECT_EQ(ValueNow(path.c_str()), fresh);
    ASSERT_FALSE(seen.empty());
    const std::string oldBytes = SaveOldText(c, file);
    for (size_t k = 0; k < seen.size(); ++k)
        EXPECT_TRUE(seen[k] == oldBytes || seen[k] == newBytes)
            << c.what << " killed before change " << k + 1 << " left " << seen[k].size()
            << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniSaveKillTest,
    ::testing::Values(SaveCase{"8-bit zda.ini", "\\Agent\\zda.ini", "Agent/zda.ini", FALSE},
                      SaveCase{"safe-mode zda.ini", "\\zda.ini", "zda.ini", FALSE},
                      SaveCase{"UTF-16 install-status log", "\\Agent\\Remote Tidewarden.log",
                               "Agent/Remote Tidewarden.log", TRUE}),
    [](const ::testing::TestParamInfo<SaveCase>& param) {
        return std::string(param.index == 0 ? "Narrow" : param.index == 1 ? "SafeMode" : "Wide");
    });

} // namespace
