// The project's "AygShell.dll": installed by cedev, answering from the profile.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/ui/aygshell.h"
#include "tools/cedev/tests/run_cedev.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CedevAygShell : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(LoadLibrary(u"\\Windows\\AygShell.dll"), nullptr) << "absent by default";
        ASSERT_EQ(RunCedev({"install", device_.Root().string(), "AygShell.dll"}).exit, 0);
        module_ = LoadLibrary(u"\\Windows\\AygShell.dll");
        ASSERT_NE(module_, nullptr);
        query_ = reinterpret_cast<PFN_QueryPolicy>(GetProcAddress(module_, u"QueryPolicy"));
        process_ = reinterpret_cast<PFN_DMProcessConfigXML>(
            GetProcAddress(module_, u"DMProcessConfigXML"));
        ASSERT_NE(query_, nullptr);
        ASSERT_NE(process_, nullptr);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    ce::testing::FreshDevice device_;
    HMODULE module_ = nullptr;
    PFN_QueryPolicy query_ = nullptr;
    PFN_DMProcessConfigXML process_ = nullptr;
};

TEST_F(CedevAygShell, PoliciesComeFromTheProfile) {
    ce::ProfileSet("AygShell", "Policy4123", "0");
    ce::ProfileSet("AygShell", "Policy4097", "0x10");
    struct Case {
        DWORD policy;
        HRESULT hr;
        DWORD value;
    };
    const Case cases[] = {{4123, S_OK, 0}, {4097, S_OK, 16}, {4124, E_NOTIMPL, 77}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        DWORD value = 77;
        EXPECT_EQ(query_(c.policy, &value), c.hr);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(query_(4123, nullptr), E_INVALIDARG);
}

TEST_F(CedevAygShell, DocumentsAreJournaledAndAnsweredFromTheProfile) {
    LPWSTR out = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(process_(u"<wap-provisioningdoc>\r\n<a/>\r\n</wap-provisioningdoc>", 1, &out), S_OK);
    EXPECT_EQ(out, nullptr) << "no answer in the profile";
    EXPECT_NE(ce::JournalRead().find("aygshell DMProcessConfigXML flags=1\n"
                                     "<wap-provisioningdoc>\r\n<a/>\r\n</wap-provisioningdoc>\n"),
              std::string::npos)
        << ce::JournalRead();

    ce::ProfileSet("AygShell", "Answer", "<result>\xC3\xA9</result>");
    ce::ProfileSet("AygShell", "QueryAnswer", "<characteristic type=\"{GUID}\"/>");
    EXPECT_EQ(process_(u"<doc/>", 1, &out), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out), u"<result>\u00e9</result>");
    delete[] out;
    EXPECT_EQ(process_(u"<characteristic-query type=\"Sources\"/>", 1, &out), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out), u"<characteristic type=\"{GUID}\"/>");
    delete[] out;

    ce::ProfileSet("AygShell", "Result", "0x80042001");
    EXPECT_EQ(process_(u"<doc/>", 1, &out), HRESULT(0x80042001));
    delete[] out;
    EXPECT_EQ(process_(nullptr, 1, &out), E_INVALIDARG);
    EXPECT_EQ(process_(u"<doc/>", 1, nullptr), E_INVALIDARG);
}

} // namespace
