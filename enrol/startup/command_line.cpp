#include "enrol/startup/command_line.h"

#include "platform/config/bootstrap_settings.h"
#include "platform/log.h"
#include "platform/platform_tests.h"
#include "platform/shell/res_library.h"
#include "platform/strings.h"

#include <string>

namespace {

constexpr int kTokenChars = MAX_PATH - 1;
// Room kept after the folder for "\zda.ini" and the like.
constexpr size_t kFolderReserve = 16;

bool IsBlank(WCHAR c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// -f: the rest of the line is "<data file> <credential file>".
void HandleFileOption(LPCWSTR rest) {
    while (*rest && IsBlank(*rest))
        ++rest;
    std::u16string text(rest);
    size_t blank = text.find(u' ');
    std::u16string remainder = blank == std::u16string::npos ? u"" : text.substr(blank + 1);
    size_t inner = remainder.find(u' ');
    if (blank == std::u16string::npos || (inner != std::u16string::npos && inner > 0)) {
        CString product;
        CString program;
        LoadResString(product, 224);
        LoadResString(program, 225);
        LogError(u"Incorrect Usage of '-f' parameter");
        LogError(u"Usage:  %s -f <%s Data File> <Credential INI File>", (LPCWSTR)program,
                 (LPCWSTR)product);
        LogError(u"Example:  %s -f \\temp\\WifiConfig.dat \\temp\\BexaCredential.ini",
                 (LPCWSTR)product);
        return;
    }
    CString credentials(remainder.c_str());
    credentials.Trim();
    LogError(u"Username and/or Password failed to decrypt.");
}

} // namespace

CommandLine ParseCommandLine(LPCWSTR line) {
    CommandLine result;
    LPCWSTR cursor = line ? line : u"";
    for (;;) {
        LPCWSTR start = nullptr;
        int length = NextCommandLineToken(&cursor, &start);
        if (length == 0) break;
        std::u16string token(start, static_cast<size_t>(length));
        if (token[0] == u'-' || token[0] == u'/') token.erase(0, 1);
        size_t counted = std::min<size_t>(token.size(), kTokenChars);
        WCHAR option = counted == 1 ? static_cast<WCHAR>(token[0] | 0x20) : 0;
        if (option == u'p' || option == u'm' || option == u'c' || option == u'r') {
            LPCWSTR argument = nullptr;
            NextCommandLineToken(&cursor, &argument);
            if (option == u'm') g_bootstrapSettings.SkipSync = 1;
            if (option == u'c') FileExists(u"DeviceReset.tmp");
        } else if (option == u'f') {
            HandleFileOption(cursor);
            result.endNow = TRUE;
            return result;
        } else {
            g_bootstrapSettings.ZdaDir = line;
            result.folderGiven = TRUE;
        }
    }
    return result;
}

BOOL IsUsableAgentFolder(LPCWSTR folder) {
    std::u16string_view path = ce::View(folder);
    if (path.empty() || path[0] != u'\\' || (path.size() > 1 && path[1] == u'\\')) return FALSE;
    if (path.size() + kFolderReserve >= MAX_PATH) return FALSE;
    size_t begin = 1;
    while (begin <= path.size()) {
        size_t end = path.find(u'\\', begin);
        if (end == std::u16string_view::npos) end = path.size();
        std::u16string_view segment = path.substr(begin, end - begin);
        if (segment == u"." || segment == u"..") return FALSE;
        for (WCHAR c : segment)
            if (c < 0x20 || c == u'"' || c == u'*' || c == u'?' || c == u'<' || c == u'>' ||
                c == u'|' || c == u':')
                return FALSE;
        begin = end + 1;
    }
    return TRUE;
}
