// The front end: the local working directory, local listings and
// wildcards, the command-line password, and the store of known host keys
// filled by the converter from a key that ssh-keygen made.
#include "ce/testing/fresh_device.h"
#include "platform/log.h"
#include "ssh/frontend/frontend.h"
#include "ssh/settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FrontendTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_;
    fs::path Fs() const { return fs::path(std::getenv("TAGSTAGE_DEVICE_ROOT")) / "fs"; }
};

TEST_F(FrontendTest, LocalDirectoryMovesOnlyToWhatExists) {
    fs::create_directories(Fs() / "Temp" / "sub");
    EXPECT_EQ(change_local_directory("\\Temp"), nullptr);
    EXPECT_STREQ(local_directory(), "\\Temp");
    EXPECT_EQ(change_local_directory("sub"), nullptr);
    EXPECT_STREQ(local_directory(), "\\Temp\\sub");
    char* err = change_local_directory("\\x");
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "directory '\\x' does not exist");
    std::free(err);
    EXPECT_STREQ(local_directory(), "\\Temp\\sub");
}

TEST(EnsureTrailingBackslash, AddsOnlyWhereMissing) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", "\\"}, {"\\Temp\\", "\\Temp\\"}, {"a/", "a/"}, {"\\Temp", "\\Temp\\"}}) {
        std::string s = in;
        EnsureTrailingBackslash(s);
        EXPECT_EQ(s, out);
    }
}

TEST_F(FrontendTest, ListingsAndWildcardsSkipTheDotEntries) {
    fs::create_directories(Fs() / "Data");
    for (const char* n : {"a.txt", "b.txt", "c.log"})
        std::ofstream(Fs() / "Data" / n) << "x";
    std::vector<std::string> names;
    local_dir* d = local_dir_open("\\Data");
    ASSERT_NE(d, nullptr);
    while (char* n = local_dir_next(d)) {
        names.push_back(n);
        std::free(n);
    }
    local_dir_close(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.log"}));
    names.clear();
    local_wildcard* w = local_wildcard_begin("\\Data\\*.txt");
    ASSERT_NE(w, nullptr);
    while (char* n = local_wildcard_next(w)) {
        names.push_back(n);
        std::free(n);
    }
    local_wildcard_close(w);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"\\Data\\a.txt", "\\Data\\b.txt"}));
}

TEST_F(FrontendTest, CommandLinePasswordAnswersOnlyASingleHiddenPromptOnce) {
    std::free(cmdline_password); // an earlier test's -pw
    cmdline_password = static_cast<char*>(std::calloc(8, 1));
    std::strcpy(cmdline_password, "secret");
    // The user name prompt and the password change's three items get no
    // answer, and the password stays for the password prompt.
    prompt_set* name = prompt_set_new(nullptr);
    prompt_set_add(name, "login as: ", 1);
    prompt_set* change = prompt_set_new(nullptr);
    for (const char* item : {"Current password (blank for previously entered password): ",
                             "Enter new password: ", "Confirm new password: "})
        prompt_set_add(change, item, 0);
    for (prompt_set* refused : {name, change}) {
        EXPECT_EQ(fill_password_from_command_line(refused), 0);
        EXPECT_EQ(frontend_get_userpass_input(refused, nullptr, 0), 0);
        EXPECT_STREQ(refused->prompts[0].result, "");
        prompt_set_free(refused);
    }
    EXPECT_STREQ(cmdline_password, "secret");
    prompt_set* set = prompt_set_new(nullptr);
    prompt_set_add(set, "Password: ", 0);
    EXPECT_EQ(fill_password_from_command_line(set), 1);
    EXPECT_STREQ(set->prompts[0].result, "secret");
    EXPECT_EQ(cmdline_password[0], 0); // the stored copy is wiped
    EXPECT_EQ(fill_password_from_command_line(set), 0);
    prompt_set_free(set);
    std::free(cmdline_password);
    cmdline_password = nullptr;
    EXPECT_EQ(frontend_confirm_weak_algorithm("cipher", "arcfour"), 1);
}

std::string Output(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST_F(FrontendTest, StoreAcceptsExactlyTheConvertedKey) {
    fs::path dir = fs::path(std::getenv("TAGSTAGE_DEVICE_ROOT"));
    std::string key = (dir / "hostkey").string();
    ASSERT_EQ(
        std::system(("ssh-keygen -q -t rsa -b 1024 -N '' -f " + key + " > /dev/null").c_str()), 0);
    std::string line = Output(std::string(TAGSTAGE_TEST_BINARY_DIR) +
                              "/tools/sshdrv/hostkey-line example.org 2222 < " + key + ".pub");
    ASSERT_EQ(line.rfind("rsa2 2222 example.org 0x", 0), 0u) << line;
    fs::create_directories(Fs() / "Keys");
    std::ofstream(Fs() / "Keys" / "known") << "dss 22 other.host 0x1,0x2\r\n" << line;
    known_hosts_set_path("\\Keys\\known");
    std::string text = line.substr(std::string("rsa2 2222 example.org ").size());
    text.pop_back(); // its line feed
    std::vector<std::string> logged;
    static std::vector<std::string>* seen;
    seen = &logged;
    g_pfnLogObserver = [](LPCWSTR, LPCWSTR t) { seen->push_back(ce::Utf16ToAnsi(t)); };
    EXPECT_EQ(frontend_verify_host_key("example.org", 2222, "rsa2", text.c_str(), "fp"), 1);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(frontend_verify_host_key("example.org", 22, "rsa2", text.c_str(), "fp"), 0);
    EXPECT_EQ(frontend_verify_host_key("example.com", 2222, "rsa2", text.c_str(), "fp"), 0);
    EXPECT_EQ(frontend_verify_host_key("example.org", 2222, "dss", text.c_str(), "fp"), 0);
    EXPECT_EQ(
        frontend_verify_host_key("example.org", 2222, "rsa2", "0x23,0x1", "ssh-rsa 1024 ab:cd"), 0);
    g_pfnLogObserver = nullptr;
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_NE(logged[3].find("example.org port 2222"), std::string::npos) << logged[3];
    EXPECT_NE(logged[3].find("ssh-rsa 1024 ab:cd"), std::string::npos) << logged[3];
    known_hosts_set_path("\\Vireo\\sshhostkeys");
}

} // namespace
