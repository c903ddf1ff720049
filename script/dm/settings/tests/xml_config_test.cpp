// DM 145 through the project's configuration manager, which journals each
// document and answers the synchronisation-source query.
#include "ce/testing/fresh_device.h"
#include "ce/testing/project_dll.h"
#include "platform/testing/log_capture.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using dm_testing::Ask;
using dm_testing::GetHost;
using dm_testing::PutHost;
using dm_testing::Request;
using dm_testing::TestHost;

namespace {

std::string Utf16Le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

class XmlConfig : public ::testing::Test {
  protected:
    // The project's library: sourceAnswer to the source query, a fixed result
    // document to any other, and result as every call's outcome.
    void Install(const char* sourceAnswer, const char* result) {
        ce::testing::InstallProjectDll(device_, "AygShell.dll");
        ce::ProfileSet("AygShell", "QueryAnswer", sourceAnswer);
        ce::ProfileSet("AygShell", "Answer", "<result>ok</result>");
        ce::ProfileSet("AygShell", "Result", result);
    }
    DWORD Ask145(TestHost& host, const char16_t* file, const char16_t* result) {
        return Ask(host.Session(), 145, Request().S(file).S(result)).status;
    }
    // The documents the library journaled, each followed by "\n=====\n".
    std::string Documents() {
        const std::string mark = "aygshell DMProcessConfigXML flags=1\n";
        std::string journal = ce::JournalRead(), out;
        for (size_t at = journal.find(mark); at != std::string::npos;) {
            size_t start = at + mark.size();
            at = journal.find(mark, start);
            out += journal.substr(start, (at == std::string::npos ? journal.size() : at) - start) +
                   "=====\n";
        }
        return out;
    }
    FreshDevice device_{"100"};
    platform_testing::LogCapture log_;
};

const char kDocument[] =
    "<wap-provisioningdoc><characteristic type=\"Sync\"><characteristic "
    "type=\"{00000000-0000-0000-0000-000000000000}\"/></characteristic></wap-provisioningdoc>";

TEST_F(XmlConfig, TheSourceIdentifierTakesThePlaceOfTheNullOne) {
    Install("<characteristic type=\"{12345678-ABCD-1234-ABCD-123456789ABC}\"/>", "0");
    PutHost("\\Temp\\cfg.xml", "\xFF\xFE" + Utf16Le(ce::Utf8ToUtf16(kDocument)));
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Ask145(host, u"\\Temp\\cfg.xml", u"\\Temp\\out.xml"), 0u);
    std::string expected = kDocument;
    expected.replace(expected.find("{0000"), 38, "{12345678-ABCD-1234-ABCD-123456789ABC}");
    EXPECT_EQ(Documents(),
              "<wap-provisioningdoc>\r\n<characteristic type=\"Sync\">\r\n<characteristic-query "
              "recursive=\"false\" type=\"Sources\"/>\r\n</characteristic>\r\n"
              "</wap-provisioningdoc>\r\n\n=====\n" +
                  expected + "\n=====\n");
    EXPECT_EQ(GetHost("\\Temp\\out.xml"), "\xFF\xFE" + Utf16Le(u"<result>ok</result>"));
    EXPECT_TRUE(log_.Has("EVENT: ActiveSyncEx: Handling task setting: Source GUID= "
                         "{12345678-ABCD-1234-ABCD-123456789ABC}"));
}

TEST_F(XmlConfig, AnIdentifierOfAnotherLengthLeavesTheTextAlone) {
    Install("<x type=\"{short}\"/>", "0");
    PutHost("\\Temp\\cfg.xml", kDocument);
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Ask145(host, u"\\Temp\\cfg.xml", u""), 0u);
    EXPECT_NE(Documents().find(std::string(kDocument) + "\n=====\n"), std::string::npos);
    EXPECT_TRUE(log_.Has("ActiveSyncEx: Handling task setting: could not get source GUID, hr=0x0"));
    EXPECT_FALSE(dm_testing::Exists("\\Temp\\out.xml"));
}

TEST_F(XmlConfig, EachFailureIsTheStatus) {
    TestHost host(&dm_testing::RunEntryPoints());
    PutHost("\\Temp\\plain.xml", "<wap-provisioningdoc/>");
    PutHost("\\Temp\\odd.xml", "\xFF\xFE<");
    EXPECT_EQ(Ask145(host, u"", u""), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ask145(host, u"\\Temp\\none.xml", u""), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Ask145(host, u"\\Temp\\plain.xml", u""),
              DWORD(E_NOTIMPL)); // no configuration manager
    Install("", "0x80042001");
    EXPECT_EQ(Ask145(host, u"\\Temp\\plain.xml", u"\\Temp\\out.xml"), 0x80042001u);
    EXPECT_EQ(Ask145(host, u"\\Temp\\odd.xml", u""), 0x80042001u); // an odd byte count is read
    EXPECT_EQ(Documents().find("{"), std::string::npos); // no query without the null identifier
}

} // namespace
