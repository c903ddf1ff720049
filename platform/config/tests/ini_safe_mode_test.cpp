#include "platform/config/ini_file.h"
#include "platform/testing/ini.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ini_testing;

namespace {

const char16_t kAppKey[] = u"Software\\Apps\\Quillfern\\Remote Tidewarden";
const char16_t kPath[] = u"\\Storage Card\\zda.ini";
const char kGuarded[] = "[BEGIN-DO NOT CHANGE/MOVE THIS LINE]\r\n[Info]\r\nSiteName=Main\r\n\r\n"
                        "[END-DO NOT CHANGE/MOVE THIS LINE]";

class IniSafeModeTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
    LogCapture log;
    std::filesystem::path file;

    void SetUp() override {
        ce::ProfileSet("Volumes", "List", "\\Storage Card");
        file = device.Fs() / "Storage Card" / "zda.ini";
    }

    std::unique_ptr<FP> Make() {
        auto fp = std::make_unique<FP>();
        fp->m_strPath = kPath;
        fp->m_bSafeMode = FP::IsSafeModeFile(kPath);
        return fp;
    }

    void SaveSite(const char16_t* site) {
        auto fp = Make();
        fp->SetValue(u"Info", u"SiteName", site);
        ASSERT_TRUE(fp->SaveFile());
    }

    // The registry copy as text, or "<none>".
    std::string RegistryCopy(DWORD* type = nullptr) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAppKey, 0, 0x20019, &key) != ERROR_SUCCESS)
            return "<none>";
        BYTE data[4096] = {};
        DWORD size = sizeof(data) - 2, t = 0;
        LONG err = RegQueryValueEx(key, kPath, nullptr, &t, data, &size);
        RegCloseKey(key);
        if (err != ERROR_SUCCESS) return "<none>";
        if (type) *type = t;
        return ce::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data));
    }

    void DropRegistryCopy() { ASSERT_EQ(DeleteIniRegistryCopy(kPath), ERROR_SUCCESS); }

    std::string SiteAfterLoad() {
        auto fp = Make();
        fp->LoadFile();
        CString value;
        fp->FindKey(fp->GetLines(fp->FindSection(u"Info")), u"SiteName", &value);
        return Narrow(value);
    }
};

TEST_F(IniSafeModeTest, SaveWritesGuardLinesAndRegistryCopy) {
    SaveSite(u"Main");
    EXPECT_EQ(ReadHostFile(file), kGuarded);
    DWORD type = 0;
    EXPECT_EQ(RegistryCopy(&type), "[Info]\nSiteName=Main\n");
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

    // Intact file with its copy: loaded without a rewrite.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type());
    auto before = std::filesystem::last_write_time(file);
    EXPECT_EQ(SiteAfterLoad(), "Main");
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
    EXPECT_FALSE(log.Has("Backup for corrupted"));
}

TEST_F(IniSafeModeTest, CutOrDamagedFileIsRebuiltFromRegistryCopy) {
    SaveSite(u"Main");
    std::string cut = std::string(kGuarded).substr(0, 50);
    for (const std::string& damaged : {cut, std::string("garbage"), std::string()}) {
        WriteHostFile(file, damaged);
        log.Clear();
        EXPECT_EQ(SiteAfterLoad(), "Main");
        EXPECT_EQ(log.Count("ERROR: Ini: Backup for corrupted file '\\Storage Card\\zda.ini' found "
                            "(42 bytes)"),
                  1);
        EXPECT_EQ(ReadHostFile(file), kGuarded);
    }
}

TEST_F(IniSafeModeTest, WithoutRegistryCopyTheBackupFileServes) {
    SaveSite(u"Main");
    DropRegistryCopy();
    WriteHostFile(device.Fs() / "ZdaInfo" / "BAK_Storage Card_zda.ini",
                  "[Info]\nSiteName=Backup\n");
    WriteHostFile(file, "[BEGIN-DO NOT CHANGE/MOVE THIS LINE]\r\n[Info]\r\nSiteName=Cut");
    EXPECT_EQ(SiteAfterLoad(), "Backup");
    EXPECT_TRUE(log.Has("Ini: Backup for corrupted file"));
    // The re-save stores a registry copy again and drops the backup file.
    EXPECT_EQ(RegistryCopy(), "[Info]\nSiteName=Backup\n");
    EXPECT_FALSE(std::filesystem::exists(device.Fs() / "ZdaInfo" / "BAK_Storage Card_zda.ini"));
}

TEST_F(IniSafeModeTest, UnguardedFileWithoutCopiesIsTakenAsItIs) {
    WriteHostFile(file, "[Info]\nSiteName=Plain\n");
    EXPECT_EQ(SiteAfterLoad(), "Plain");
    EXPECT_FALSE(log.Has("Backup for corrupted"));
    EXPECT_EQ(ReadHostFile(file),
              "[BEGIN-DO NOT CHANGE/MOVE THIS LINE]\r\n[Info]\r\nSiteName=Plain\r\n"
              "\r\n[END-DO NOT CHANGE/MOVE THIS LINE]");
}

TEST_F(IniSafeModeTest, GuardedFileWithoutCopyIsResaved) {
    WriteHostFile(file, kGuarded);
    EXPECT_EQ(RegistryCopy(), "<none>");
    EXPECT_EQ(SiteAfterLoad(), "Main");
    EXPECT_EQ(RegistryCopy(), "[Info]\nSiteName=Main\n");
}

} // namespace
