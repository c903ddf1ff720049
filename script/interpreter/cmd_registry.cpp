// The registry commands: regload, regsave, regset, regget, regdelkey,
// regdelval, registerdll and appslist, each a DM request or a few over the
// host's channel.
#include "platform/log.h"
#include "script/interpreter/cmd.h"
#include "script/dm_client/dm_client.h"
#include "script/dm_client/dm_payload.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_text.h"

#include <cstring>

namespace {

std::u16string Unquote(std::u16string s) {
    if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') s = s.substr(1, s.size() - 2);
    return s;
}

CPCLocalSession* Channel(CCmd& cmd) {
    return cmd.m_pHost ? cmd.m_pHost->Channel() : nullptr;
}

struct Alias {
    const char16_t* alias;
    const char16_t* full;
};

const Alias kAliases[] = {
    {u"HKLM", u"HKEY_LOCAL_MACHINE"},
    {u"HKCU", u"HKEY_CURRENT_USER"},
    {u"HKCR", u"HKEY_CLASSES_ROOT"},
    {u"HKEY_LOCAL_MACHINE", u"HKEY_LOCAL_MACHINE"},
    {u"HKEY_CURRENT_USER", u"HKEY_CURRENT_USER"},
    {u"HKEY_CLASSES_ROOT", u"HKEY_CLASSES_ROOT"},
    {u"HKEY_USERS", u"HKEY_USERS"},
};

// The hives "*" stands for, in their order.
const char16_t* const kStarHives[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER",
                                      u"HKEY_LOCAL_MACHINE"};

constexpr DWORD kLow16Mask = 0xFFFF;

bool SplitLast(const std::u16string& path, std::u16string& head, std::u16string& tail) {
    size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos) return false;
    head = path.substr(0, slash);
    tail = path.substr(slash + 1);
    return true;
}

} // namespace

bool CCmd::MatchRootAlias(std::u16string_view path, std::u16string& key, std::u16string_view alias,
                          std::u16string_view fullName) {
    if (path.size() < alias.size()) return false;
    for (size_t i = 0; i < alias.size(); i++)
        if (towlower(path[i]) != towlower(alias[i])) return false;
    if (path.size() > alias.size() && path[alias.size()] != u'\\') return false;
    key = std::u16string(fullName) + std::u16string(path.substr(alias.size()));
    return true;
}

bool CCmd::ParseRegPath(std::u16string path, std::vector<std::u16string>& keys, bool several,
                        const char16_t* command, bool subkeyRequired) {
    keys.clear();
    if (path.size() < 2 || path[1] != u':') path = u"1:\\" + path;
    if (path.size() <= 3) {
        PrintErrorId(129, command);
        return false;
    }
    if (!DMClient::IsDevicePath(path.c_str())) {
        PrintErrorId(several ? 130 : 131, command);
        return false;
    }
    path.erase(0, 3);
    while (!path.empty() && path.back() == u'\\')
        path.pop_back();
    std::u16string key;
    bool matched = false;
    for (const Alias& a : kAliases)
        if (MatchRootAlias(path, key, a.alias, a.full)) {
            keys.push_back(key);
            matched = true;
            break;
        }
    if (!matched) {
        if (path != u"*") {
            PrintErrorId(129, command);
            return false;
        }
        for (const char16_t* hive : kStarHives)
            keys.push_back(hive);
    }
    if (subkeyRequired && !several && path.find(u'\\') == std::u16string::npos) {
        keys.clear();
        PrintErrorId(132, command);
        return false;
    }
    return true;
}

void CCmd::RegLoad(std::u16string args) {
    std::u16string file;
    GetFullPath(Unquote(TrimBlanks(args)), file);
    if (DMClient::IsDevicePath(file.c_str()) &&
        DMClient::RegImport(Channel(*this), file.c_str()) != 0)
        PrintErrorId(128, u"regload");
    m_output.Post(kOutText, u"");
}

void CCmd::RegSave(std::u16string args) {
    BOOL unicode = TRUE;
    std::u16string token = NextToken(args);
    while (!token.empty() && (token[0] == u'-' || token[0] == u'/')) {
        if (token.size() == 2 && (token[1] == u'a' || token[1] == u'A')) unicode = FALSE;
        if (token.size() == 2 && (token[1] == u'u' || token[1] == u'U')) unicode = TRUE;
        token = NextToken(args);
    }
    std::u16string file;
    GetFullPath(Unquote(token), file);
    std::vector<std::u16string> keys;
    if (!ParseRegPath(Unquote(NextToken(args)), keys, true, u"regsave", false)) return;
    if (DMClient::IsDevicePath(file.c_str())) {
        for (size_t i = 0; i < keys.size(); i++)
            if (DMClient::RegExport(Channel(*this), keys[i].c_str(), file.c_str(), i > 0,
                                    unicode) != 0) {
                PrintErrorId(133, u"regsave");
                break;
            }
    }
    m_output.Post(kOutText, u"");
}

void CCmd::RegSet(std::u16string args) {
    std::u16string keyText = Unquote(NextToken(args));
    std::u16string name = Unquote(NextToken(args));
    std::u16string data = Unquote(NextToken(args));
    if (name.empty()) return;
    std::vector<std::u16string> keys;
    if (!ParseRegPath(keyText, keys, false, u"regset", false)) return;
    CPCLocalSession* channel = Channel(*this);
    const std::u16string& key = keys.front();
    HRESULT hr;
    if (data.empty()) {
        hr = DMClient::RegSet(channel, key.c_str(), name.c_str(), 3, 0, nullptr, 0);
    } else {
        DWORD type = REG_SZ, size = DWORD(data.size()), number = 0;
        const void* bytes = data.c_str();
        if (data.size() >= 6 && _wcsnicmp(data.c_str(), u"dword:", 6) == 0) {
            number = DWORD(wcstoul(data.c_str() + 6, nullptr, 10));
            type = REG_DWORD;
            bytes = &number;
            size = 4;
        }
        hr = DMClient::RegSet(channel, key.c_str(), name.c_str(), 1, type, bytes, size);
        if (hr != 0 && hr != E_FAIL && (DWORD(hr) & kLow16Mask) != ERROR_ACCESS_DENIED)
            hr = DMClient::RegSet(channel, key.c_str(), name.c_str(), 0, type, bytes, size);
    }
    if (hr != 0) PrintError(u"Error setting registry", u"regset");
    m_output.Post(kOutText, u"");
}

void CCmd::RegGet(std::u16string args) {
    std::u16string keyText = Unquote(NextToken(args));
    std::u16string name = Unquote(NextToken(args));
    std::vector<std::u16string> keys;
    if (!ParseRegPath(keyText, keys, false, u"regget", false)) return;
    MB reply;
    if (DMClient::RegGetValue(Channel(*this), keys.front().c_str(), name.c_str(), reply) != 0) {
        PrintError(u"Error getting registry value", u"regget");
        return;
    }
    reply.SetReadPos(0);
    DMArgs values(reply);
    DWORD type = values.U32();
    std::string bytes = values.Blob();
    if (bytes.empty()) return;
    if (type == REG_SZ) {
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            char16_t c = char16_t(BYTE(bytes[i]) | BYTE(bytes[i + 1]) << 8);
            if (!c) break;
            text += c;
        }
        m_output.Post(kOutText, text);
    } else if (type == REG_DWORD) {
        DWORD v = 0;
        std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
        CString text;
        text.Format(u"dword: %d", v);
        m_output.Post(kOutText, text.str());
    } else {
        PrintError(u"Unsupported value type", u"regget");
    }
}

void CCmd::RegDelKey(std::u16string args) {
    std::vector<std::u16string> keys;
    if (!ParseRegPath(Unquote(NextToken(args)), keys, false, u"regdelkey", true)) return;
    std::u16string parent, name;
    if (!SplitLast(keys.front(), parent, name)) {
        PrintErrorId(129, u"regdelkey");
        return;
    }
    if (DMClient::RegSet(Channel(*this), parent.c_str(), name.c_str(), 4, 0, nullptr, 0) != 0)
        PrintErrorId(137, u"regdelkey");
    m_output.Post(kOutText, u"");
}

void CCmd::RegDelVal(std::u16string args) {
    std::vector<std::u16string> keys;
    if (!ParseRegPath(Unquote(NextToken(args)), keys, false, u"regdelval", false)) return;
    std::u16string key, name;
    if (!SplitLast(keys.front(), key, name)) {
        PrintErrorId(129, u"regdelval");
        return;
    }
    if (DMClient::RegSet(Channel(*this), key.c_str(), name.c_str(), 2, 0, nullptr, 0) != 0)
        PrintErrorId(138, u"regdelval");
    m_output.Post(kOutText, u"");
}

void CCmd::RegisterDll(std::u16string args) {
    BOOL doRegister = TRUE;
    std::u16string library = Unquote(NextToken(args));
    if (_wcsicmp(library.c_str(), u"-u") == 0) {
        doRegister = FALSE;
        library = Unquote(NextToken(args));
    }
    if (library.empty()) {
        PrintError(u"Invalid command syntax.\r\n", u"registerdll");
        return;
    }
    std::u16string full;
    GetFullPath(library, full);
    std::u16string stripped = DMClient::StripDevicePrefix(full.c_str());
    HRESULT hr = DMClient::RegisterDll(Channel(*this), stripped.c_str(), doRegister);
    if (hr == 0) return;
    PrintError((DWORD(hr) & kLow16Mask) == ERROR_FILE_NOT_FOUND ? u"File not found."
                                                                : u"Error registering dll.",
               u"registerdll");
}

void CCmd::AppsList(std::u16string) {
    static const char16_t kApps[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps";
    CPCLocalSession* channel = Channel(*this);
    if (!channel) return;
    MB request, listing;
    PushDMString(request, kApps);
    if (channel->Transact(DMCode::RegEnumKeys, request, &listing) != 0 || channel->m_dwStatus != 0)
        return;
    listing.SetReadPos(0);
    DMArgs names(listing);
    DWORD count = names.U32();
    for (DWORD i = 0; i < count && !names.Short(); i++) {
        std::u16string name = names.String();
        names.Byte();
        if (names.Short() || name.empty()) continue;
        std::u16string key = std::u16string(kApps) + u"\\" + name;
        MB value;
        if (DMClient::RegGetValue(channel, key.c_str(), u"Instl", value) != 0) continue;
        value.SetReadPos(0);
        DMArgs v(value);
        DWORD type = v.U32();
        std::string bytes = v.Blob();
        DWORD installed = 0;
        if (bytes.size() >= 4) std::memcpy(&installed, bytes.data(), 4);
        if (type == REG_DWORD && installed == 1) m_output.Post(kOutText, name);
    }
}
