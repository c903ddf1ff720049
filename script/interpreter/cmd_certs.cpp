// The certificate commands certimport and certdelete, and exportimg, the
// device image of the file system and the registry.
#include "platform/log.h"
#include "script/interpreter/cmd.h"
#include "script/dm_client/dm_client.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_text.h"

namespace {

std::u16string Unquote(std::u16string s) {
    if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') s = s.substr(1, s.size() - 2);
    return s;
}

CPCLocalSession* Channel(CCmd& cmd) {
    return cmd.m_pHost ? cmd.m_pHost->Channel() : nullptr;
}

struct Location {
    const char16_t* name;
    DWORD flag;
};

const Location kLocations[] = {
    {u"CSSCU", 0x10000},  {u"CSSCS", 0x40000},   {u"CSSCUGP", 0x70000}, {u"CSSLM", 0x20000},
    {u"CSSLME", 0x90000}, {u"CSSLMGP", 0x80000}, {u"CSSS", 0x50000},    {u"CSSU", 0x60000},
};

constexpr DWORD kCurrentUserLocation = 0x10000;
constexpr size_t kMaxStoreName = 20;

DWORD LocationFlag(const std::u16string& name) {
    for (const Location& l : kLocations)
        if (name == l.name) return l.flag;
    return kCurrentUserLocation;
}

std::u16string StoreName(const std::u16string& name) {
    return name.empty() || name.size() > kMaxStoreName ? std::u16string(u"MY") : name;
}

// The options of a certificate command: each named one takes the next token.
struct CertOptions {
    std::u16string cert, storage, stype, pwd, issuer, sn;
    bool hasCert = false, hasIssuer = false, hasSn = false;
};

CertOptions ReadOptions(std::u16string args) {
    CertOptions o;
    for (std::u16string token = NextToken(args); !token.empty(); token = NextToken(args)) {
        std::u16string* target = nullptr;
        if (token == u"-cert") target = &o.cert, o.hasCert = true;
        if (token == u"-storage") target = &o.storage;
        if (token == u"-stype") target = &o.stype;
        if (token == u"-pwd") target = &o.pwd;
        if (token == u"-issuer") target = &o.issuer, o.hasIssuer = true;
        if (token == u"-sn") target = &o.sn, o.hasSn = true;
        if (target) *target = Unquote(NextToken(args));
    }
    return o;
}

// A device path reaches the server without its drive, as every file path of
// the DM commands does.
std::u16string ServerPath(const std::u16string& path) {
    return DMClient::IsDevicePath(path.c_str()) ? DMClient::StripDevicePrefix(path.c_str()) : path;
}

} // namespace

void CCmd::CertImport(std::u16string args) {
    CertOptions o = ReadOptions(args);
    if (!o.hasCert) {
        PrintError(u"Invalid command syntax.\r\n", u"CertImport");
        return;
    }
    std::u16string file = ServerPath(o.cert);
    DMClient::CertInstall(Channel(*this), file.c_str(), StoreName(o.storage).c_str(),
                          LocationFlag(o.stype), o.pwd.c_str());
}

void CCmd::CertDelete(std::u16string args) {
    CertOptions o = ReadOptions(args);
    if (!o.hasIssuer || !o.hasSn) {
        PrintError(u"Invalid command syntax.\r\n", u"CertDelete");
        return;
    }
    DMClient::CertDelete(Channel(*this), o.issuer.c_str(), o.sn.c_str(),
                         StoreName(o.storage).c_str(), LocationFlag(o.stype));
}

void CCmd::ExportImg(std::u16string args) {
    LogEvent(u"ExportImg: %s", args.c_str());
    bool compress = false, registryOnly = false, filesOnly = false;
    std::u16string name = u"devimage";
    for (std::u16string token = NextToken(args); !token.empty(); token = NextToken(args)) {
        if (token[0] != u'/' && token[0] != u'-') {
            name = DMClient::StripDevicePrefix(Unquote(token).c_str());
            while (!name.empty() && name[0] == u'\\')
                name.erase(0, 1);
            break;
        }
        std::u16string option = token.substr(1);
        if (_wcsicmp(option.c_str(), u"c") == 0)
            compress = true;
        else if (_wcsicmp(option.c_str(), u"r") == 0)
            registryOnly = true;
        else if (_wcsicmp(option.c_str(), u"f") == 0)
            filesOnly = true;
        else {
            m_output.Post(kOutText, u"Invalid Parameters");
            return;
        }
    }
    CPCLocalSession* channel = Channel(*this);
    std::u16string image = u"1:\\" + name + u".fil", reg = u"1:\\" + name + u".reg";
    std::u16string failure;
    if (!registryOnly &&
        DMClient::Command180(channel, u"1:\\", image.c_str(), 0, compress ? TRUE : FALSE) != 0)
        failure = u"can not export File System Image File";
    if (failure.empty() && !filesOnly) {
        static const char16_t* const kHives[] = {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER",
                                                 u"HKEY_CLASSES_ROOT", u"HKEY_USERS"};
        bool append = false;
        for (const char16_t* hive : kHives) {
            if (DMClient::RegExport(channel, hive, reg.c_str(), append, TRUE) != 0) {
                failure = std::u16string(u"can not export ") + hive;
                break;
            }
            append = true;
        }
    }
    if (failure.empty()) {
        m_output.Post(kOutText, u"OK");
        return;
    }
    DMClient::DeleteFile(channel, reg.c_str());
    DMClient::DeleteFile(channel, image.c_str());
    m_output.Post(kOutText, failure);
}
