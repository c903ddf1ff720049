#include "platform/config/bexa_config.h"
#include "platform/device/custom_data.h"
#include "platform/log.h"

#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using ce::testing::FreshDevice;
using platform_testing::LogLines;
using platform_testing::WriteHostFile;

namespace {

std::string Narrow(const CString& s) {
    return ce::Utf16ToUtf8(ce::View(static_cast<LPCWSTR>(s)));
}

std::string Eval(const std::string& expression) {
    return Narrow(EvaluateCustomData(CString(ce::Utf8ToUtf16(expression).c_str())));
}

void Script(const FreshDevice& device, const std::string& name, const std::string& body) {
    auto path = device.Fs() / "Windows" / name;
    WriteHostFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

void SetValue(HKEY root, LPCWSTR path, LPCWSTR name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

struct Case {
    std::string expression;
    std::string value;
};

void ExpectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
}

// Programs that finish: on the host's clock, so a slow host cannot run out
// the five seconds the wait gives them.
TEST(CustomData, Programs) {
    FreshDevice device;
    Script(device, "code.sh", "exit $1");
    Script(device, "report.sh",
           "printf 'first line\\r\\nsecond\\r\\n' > \"$TAGSTAGE_DEVICE_ROOT/fs/Temp/eval.tmp\"");
    std::filesystem::create_directories(device.Fs() / "Temp");
    ExpectAll({
        {"EXE://\\Windows\\code.sh 42", "42"},
        {"exe://\\Windows\\code.sh", "0"},
        {"EXE://\\Windows\\none.exe 1", "-1"},
        {"STDOUT://\\Windows\\report.sh", "first line"},
        {"STDOUT://\\Windows\\none.exe", "<Error:BadSyntax>"},
        {"STDOUT://\\Windows\\code.sh", "<Error:NoSuchFile>"}, // wrote nothing
    });
    EXPECT_FALSE(std::filesystem::exists(device.Fs() / "Temp" / "eval.tmp"));
    int launchErrors = 0;
    for (const std::string& line : LogLines(device))
        launchErrors +=
            line.find("DCD: Error 2 launching process (\\Windows\\none.exe") != std::string::npos;
    EXPECT_EQ(launchErrors, 2);
}

// A program still running after the five seconds: the wait is what is
// tested, so it runs on a fast clock. The program runs until the test lets
// it go (or its device root is gone).
TEST(CustomData, ProgramStillRunningGivesStillActive) {
    FreshDevice device("100");
    std::filesystem::path release = device.Root() / "release";
    Script(device, "slow.sh",
           "while [ -d \"$TAGSTAGE_DEVICE_ROOT\" ] && [ ! -e '" + release.string() +
               "' ]; do sleep 0.05; done");
    EXPECT_EQ(Eval("EXE://\\Windows\\slow.sh"), "259"); // STILL_ACTIVE
    WriteHostFile(release, "");
}

TEST(CustomData, TextFileLines) {
    FreshDevice device;
    WriteHostFile(device.Fs() / "ansi.txt", "one\r\ntwo\r\nthr\xE9"
                                            "e\r\nfour");
    std::string wide = "\xFF\xFE";
    for (char c : std::string("one\r\ntwo\r\nthr"))
        wide += std::string{c, '\0'};
    wide += std::string("\xE9\0e\0\r\0\n\0", 8);
    WriteHostFile(device.Fs() / "wide.txt", wide);
    WriteHostFile(device.Fs() / "big.txt", std::string("\xFE\xFF\0o\0n\0e", 8));
    WriteHostFile(device.Fs() / "short.txt", "7");
    WriteHostFile(device.Fs() / "long.txt", std::string(300, 'x') + "\r\nnext\r\n");
    ExpectAll({
        {"TXT://\\ansi.txt", "one"},
        {"txt://\\ansi.txt?ln=3", "thr\xC3\xA9"
                                  "e"},
        {"TXT://\\wide.txt?LN=3", "thr\xC3\xA9"
                                  "e"},
        {"TXT://\\ansi.txt?LN=4", "four"},
        {"TXT://\\ansi.txt?LN=5", ""},
        {"TXT://\\ansi.txt?LN=0", "<Error:BadSyntax>"},
        {"TXT://\\ansi.txt?LN=10001", "<Error:BadSyntax>"},
        {"TXT://\\ansi.txt?LN=", "<Error:BadSyntax>"},
        {"TXT://\\ansi.txt?LN=3a", "<Error:BadSyntax>"},
        {"TXT://\\ansi.txt?LINE=3", "<Error:BadSyntax>"},
        {"TXT://\\big.txt", "<Error:FileIO>"},
        {"TXT://\\missing.txt", "<Error:NoSuchFile>"},
        {"TXT://\\short.txt", "7"},
        {"TXT://\\long.txt?LN=2", std::string(42, 'x')}, // a line is read 258 characters at a time
        {"TXT://\\long.txt?LN=3", "next"},
    });
}

TEST(CustomData, RegistryValues) {
    FreshDevice device;
    DWORD minus5 = DWORD(-5);
    const BYTE binary[] = {0x01, 0xA0, 0xFF};
    const char16_t multi[] = u"a\0b\0";
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\X", u"Str", REG_SZ, u"hello", 12);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\X", u"Num", REG_DWORD, &minus5, 4);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\X", u"Bin", REG_BINARY, binary, 3);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\X", u"Empty", REG_BINARY, binary, 0);
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\X", u"Multi", REG_MULTI_SZ, multi, sizeof multi);
    std::u16string big(200, u'z');
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\X", u"Big", REG_SZ, big.c_str(), 402);
    SetValue(HKEY_CURRENT_USER, u"", u"RootVal", REG_SZ, u"top", 8);
    SetValue(HKEY_CLASSES_ROOT, u"Kind", u"Str", REG_SZ, u"cr", 6);
    ExpectAll({
        {"REG://HKEY_LOCAL_MACHINE\\Software\\X?VN=Str", "hello"},
        {"REG://HKLM\\Software\\X?vn=Num", "-5"},
        {"REG://Software\\X?VN=Bin", "01 A0 FF"},
        {"REG://Software\\X?VN=Empty", ""},
        {"REG://hklm\\Software\\X?VN=Multi", "a\nb"},
        {"REG://HKCU?VN=RootVal", "top"},
        {"REG://HKEY_CLASSES_ROOT\\Kind?VN=Str", "cr"},
        {"REG://HKCR\\Kind?VN=Str", "cr"},
        {"REG://Software\\X?VN=Big", ""},
        {"REG://Software\\X?VN=None", ""},
        {"REG://Software\\Nothing?VN=Str", ""},
        {"REG://Software\\X", "<Error:BadSyntax>"},
        {"REG://Software\\X?NAME=Str", "<Error:BadSyntax>"},
    });
}

TEST(CustomData, IniValuesAndPlainTexts) {
    FreshDevice device;
    WriteHostFile(device.Fs() / "cfg.ini", "[Main]\r\nKey=Value 1\r\n");
    ExpectAll({
        {"INI://\\cfg.ini?SC=Main&NM=Key", "Value 1"},
        {"ini://\\cfg.ini?sc=main&nm=key", "Value 1"},
        {"INI://\\cfg.ini?SC=Main&NM=Other", ""},
        {"INI://\\cfg.ini?NM=Key&SC=Main", "<Error:BadSyntax>"},
        {"INI://\\cfg.ini?SC=Main", "<Error:BadSyntax>"},
        {"INI://\\cfg.ini", "<Error:BadSyntax>"},
        {"COUNTER://7", ""},
        {"plain text", "plain text"},
        {"FTP://x", "FTP://x"},
    });
}

CustomDataItem* Item(const char16_t* name, const char16_t* expression,
                     const char16_t* value = u"") {
    auto* item = new CustomDataItem;
    wcscpy(item->Name, name);
    wcscpy(item->Expression, expression);
    wcscpy(item->Value, value);
    return item;
}

TEST(CustomData, SubstituteUsesOnlyEarlierItems) {
    CustomDataItem* list = Item(u"B", u"", u"2");
    list->next = Item(u"A", u"", u"%B%");
    list->next->next = Item(u"C", u"");
    list->next->next->next = Item(u"D", u"");
    const CustomDataItem* c = list->next->next;
    struct {
        const char16_t* expression;
        const CustomDataItem* item;
        const char* result;
    } cases[] = {
        {u"%B%-%B%", c, "2-2"},
        {u"%A%/%B%", c, "%B%/2"},          // an inserted value is not searched
        {u"%B%%A%", list->next, "2%A%"},   // A is not before itself
        {u"%A%%B%", list->next, "%A%%B%"}, // no match stops the walk
        {u"x%b%y", c, "x%b%y"},            // names compare with case
        {u"50% of %B%", c, "50% of %B%"},  // "% of %" names no item
        {u"no tokens", c, "no tokens"},
    };
    for (auto& k : cases)
        EXPECT_EQ(Narrow(SubstituteCustomData(list, k.expression, k.item)), k.result)
            << ce::Utf16ToUtf8(k.expression);
    FreeCustomDataList(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(CustomData, ListFromTheConfigurationStore) {
    FreshDevice device;
    WriteHostFile(device.Fs() / "site.txt", "Depot 4\r\n");
    CBexaConfig::WriteProfileString(u"CustomData", u"Site", u"TXT://\\site.txt");
    CBexaConfig::WriteProfileString(u"CustomData", u"?Raw", u"a=b;c\"d");
    CBexaConfig::WriteProfileString(u"CustomData", u"Label", u"%Site%/%?Raw%");
    CBexaConfig::WriteProfileString(u"CustomData", u"Blank", u"COUNTER://");
    std::u16string longText(300, u'L'); // an expression is cut to 259 characters
    CBexaConfig::WriteProfileString(u"Profile", u"Long", longText.c_str());
    CustomDataItem* list = nullptr;
    LoadCustomDataList(&list, u"CustomData");
    EvaluateCustomDataList(list);
    std::vector<std::string> values;
    for (CustomDataItem* p = list; p; p = p->next)
        values.push_back(Narrow(p->Value));
    EXPECT_EQ(values, (std::vector<std::string>{"Depot 4", "a=b;c\"d", "Depot 4/a=b;c\"d", ""}));
    // "=" and ";" become 0x01 and 0x02; a quote is doubled so the value
    // cannot end early.
    EXPECT_EQ(Narrow(FormatCustomDataList(list, FALSE)), "Site=\"Depot 4\";Label=\"Depot 4/a\x01"
                                                         "b\x02"
                                                         "c\"\"d\";Blank=\"\";");
    EXPECT_EQ(Narrow(FormatCustomDataList(list, TRUE)), "Site=\"Depot 4\";Label=\"Depot 4/a\x01"
                                                        "b\x02"
                                                        "c\"\"d\";");
    FreeCustomDataList(&list);
    LoadCustomDataList(&list, u"Profile");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ce::View(list->Expression), longText.substr(0, 259));
    FreeCustomDataList(&list);
    LoadCustomDataList(&list, u"Nothing");
    EXPECT_EQ(list, nullptr);
}

} // namespace
