// The file and directory commands: cd, dir, find, copy, move, del, mkdir,
// rmdir, ren and attrib, each a DM request or a few over the host's channel.
#include "platform/shell/res_library.h"
#include "script/interpreter/cmd.h"
#include "script/dm_client/dm_client.h"
#include "script/dm_client/dm_payload.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_text.h"

#include <algorithm>
#include <vector>

namespace {

std::u16string Unquote(std::u16string s) {
    if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') s = s.substr(1, s.size() - 2);
    return s;
}

CPCLocalSession* Channel(CCmd& cmd) {
    return cmd.m_pHost ? cmd.m_pHost->Channel() : nullptr;
}

template <typename... Args> std::u16string Text(UINT id, Args... args) {
    CString format;
    LoadResString(format, id);
    CString text;
    text.Format(format, args...);
    return text.str();
}

std::vector<DMFindRecord> Records(const MB& mb, int count) {
    std::vector<DMFindRecord> out;
    for (int i = 0; i < count && (i + 1) * kDMFindRecordSize <= mb.Length(); i++)
        out.push_back(DecodeFindRecord(mb.Data() + i * kDMFindRecordSize));
    return out;
}

bool IsDirectory(const DMFindRecord& r) {
    return (r.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsDotName(const std::u16string& name) {
    return name == u"." || name == u"..";
}

std::u16string FolderOf(const std::u16string& path) {
    size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// A failed listing: access denied or the listing's own message, then an
// empty record.
void ReportListFailure(CCmd& cmd, HRESULT hr, UINT deniedId, UINT otherId,
                       const char16_t* command) {
    cmd.PrintErrorId((DWORD(hr) & 0xFFFF) == ERROR_ACCESS_DENIED ? deniedId : otherId, command);
}

} // namespace

bool CCmd::FormatDirEntry(const DMFindRecord& entry) {
    bool directory = IsDirectory(entry);
    FILETIME ft;
    ft.dwLowDateTime = entry.writeLow;
    ft.dwHighDateTime = entry.writeHigh;
    SYSTEMTIME st{};
    bool timed = (entry.writeLow || entry.writeHigh) && FileTimeToSystemTime(&ft, &st);
    int hour = st.wHour;
    WCHAR mark = u'a';
    if (hour > 12 || (hour == 12 && (st.wMinute || st.wSecond))) {
        hour -= 12;
        mark = u'p';
    }
    ULONGLONG size = (ULONGLONG(entry.sizeHigh) << 32) | entry.sizeLow;
    const WCHAR* name = entry.name.c_str();
    std::u16string line;
    if (directory && timed)
        line = Text(119, int(st.wDay), int(st.wMonth), int(st.wYear), hour, int(st.wMinute),
                    int(mark), name);
    else if (directory)
        line = Text(155, name);
    else if (timed)
        line = Text(120, int(st.wDay), int(st.wMonth), int(st.wYear), hour, int(st.wMinute),
                    int(mark), size, name);
    else
        line = Text(151, size, name);
    m_output.Post(kOutText, line);
    return directory;
}

void CCmd::Cd(std::u16string args) {
    size_t lead = 0;
    while (lead < args.size() && IsScriptBlank(args[lead]))
        lead++;
    args.erase(0, lead);
    std::u16string target = !args.empty() && args[0] == u'"' ? Unquote(NextToken(args)) : args;
    if (target.empty() || target == u".") {
        m_output.Post(kOutText, u"");
        return;
    }
    if (target == u"..") {
        std::u16string dir = m_strCurDir;
        if (!dir.empty() && dir.back() == u'\\') dir.pop_back();
        if (dir.size() <= 2) return;
        size_t slash = dir.rfind(u'\\');
        if (slash == std::u16string::npos || slash == 0) return;
        dir.resize(std::max<size_t>(slash + 1, 3));
        m_strCurDir = dir;
        m_output.Post(kOutText, u"");
        return;
    }
    std::u16string candidate;
    if (target.size() >= 2 && target[0] == u'\\' && target[1] == u'\\')
        candidate = target;
    else if (target[0] == u'\\')
        candidate = m_strCurDir.substr(0, 2) + target;
    else if (target.size() >= 2 && target[1] == u':')
        candidate =
            target.size() >= 3 && target[2] == u'\\' ? target : m_strCurDir + target.substr(2);
    else
        candidate = m_strCurDir + target;
    while (!candidate.empty() && candidate.back() == u'\\')
        candidate.pop_back();

    bool valid = true;
    CPCLocalSession* channel = Channel(*this);
    if (candidate.find_first_of(u"*?") == std::u16string::npos) {
        if (DMClient::IsDevicePath(candidate.c_str())) {
            NormalizePath(candidate);
            while (candidate.size() > 3 && candidate.back() == u'\\')
                candidate.pop_back();
            if (candidate.size() > 3) {
                HRESULT hr = DMClient::DirExists(channel, candidate.c_str());
                if (hr == E_FAIL) return;
                valid = hr == 0;
            }
        }
    } else {
        MB listing;
        int count = 0;
        DMClient::ListDir(channel, candidate.c_str(), listing, &count, FALSE, FALSE);
        valid = false;
        for (const DMFindRecord& r : Records(listing, count)) {
            if (!IsDirectory(r) || IsDotName(r.name)) continue;
            std::u16string base = candidate.substr(0, candidate.find_first_of(u"*?"));
            base = FolderOf(base);
            candidate = base + r.name;
            NormalizePath(candidate);
            valid = true;
            break;
        }
    }
    // No folder of the device or of a share has a longer name: refusing it
    // keeps repeated relative changes from growing the directory unbounded.
    if (candidate.size() + 1 > MAX_PATH) valid = false;
    if (valid) {
        if (candidate.empty() || candidate.back() != u'\\') candidate += u'\\';
        m_strCurDir = candidate;
    } else {
        PrintError(Text(118, target.c_str()), u"cd");
    }
    m_output.Post(kOutText, u"");
}

void CCmd::Dir(std::u16string args) {
    std::u16string path;
    GetFullPath(args, path);
    MB listing;
    int count = 0;
    HRESULT hr = DMClient::ListDir(Channel(*this), path.c_str(), listing, &count, FALSE, FALSE);
    if (hr != 0 || !DMClient::IsDevicePath(path.c_str())) {
        ReportListFailure(*this, hr, 152, 121, u"dir");
        m_output.Post(kOutText, u"");
        return;
    }
    if (path.size() > 3 && path.back() == u'\\') path.pop_back();
    CString header;
    header.Format(u"\r\n Directory of %s\r\n", path.c_str());
    m_output.Post(kOutText, header.str());
    int files = 0, dirs = 0;
    for (const DMFindRecord& r : Records(listing, count))
        FormatDirEntry(r) ? dirs++ : files++;
    CString filesLine, dirsLine;
    filesLine.Format(u"\t%d File(s)", files);
    dirsLine.Format(u"\t%d Dir(s)\r\n", dirs);
    m_output.Post(kOutText, filesLine.str());
    m_output.Post(kOutText, dirsLine.str());
}

void CCmd::Find(std::u16string args) {
    bool recurse = false;
    std::u16string pattern;
    size_t blank = args.find(u' ');
    if (blank == std::u16string::npos) {
        if (args == u"/S" || args == u"/s")
            recurse = true;
        else
            pattern = args;
    } else {
        std::u16string flag = args.substr(0, blank);
        recurse = flag == u"/S" || flag == u"/s";
        pattern = TrimBlanks(std::u16string_view(args).substr(blank + 1));
    }
    MB output;
    int count = 0;
    DMClient::ListDirRecursive(Channel(*this), m_strCurDir.c_str(), pattern.c_str(), output, &count,
                               recurse);
    for (const DMFindRecord& r : Records(output, count))
        FormatDirEntry(r);
    CString total;
    total.Format(u"\tTotal \t%d File(s) Found\r\n", count);
    m_output.Post(kOutText, total.str());
}

void CCmd::CopyOrMove(std::u16string args, bool move) {
    const char16_t* command = move ? u"move" : u"copy";
    if (TrimBlanks(args).empty()) {
        PrintError(u"Invalid command syntax.\r\n", u"copy");
        return;
    }
    std::u16string sourceArg = NextToken(args);
    std::u16string targetArg = TrimBlanks(args);
    std::u16string source, target;
    GetFullPath(sourceArg, source);
    GetFullPath(targetArg, target);
    CPCLocalSession* channel = Channel(*this);
    MB listing;
    int count = 0;
    HRESULT hr = DMClient::ListDir(channel, source.c_str(), listing, &count, FALSE, FALSE);
    if (hr != 0 || !DMClient::IsDevicePath(source.c_str())) {
        ReportListFailure(*this, hr, 152, 121, command);
        m_output.Post(kOutText, u"");
        return;
    }
    std::u16string sourceDir = FolderOf(source);
    bool targetIsDir = !target.empty() && target.back() == u'\\';
    if (!targetIsDir) {
        MB probe;
        int n = 0;
        DMClient::ListDir(channel, target.c_str(), probe, &n, FALSE, TRUE);
        std::vector<DMFindRecord> found = Records(probe, n);
        if (!found.empty() && IsDirectory(found[0])) {
            target += u'\\';
            targetIsDir = true;
        }
    }
    bool script = (m_dwFlags & kCmdScriptMode) != 0;
    int done = 0;
    for (const DMFindRecord& r : Records(listing, count)) {
        if (IsDirectory(r)) continue;
        std::u16string from = sourceDir + r.name;
        std::u16string to = targetIsDir ? target + r.name : target;
        if (!script && m_pHost) {
            MB probe;
            int n = 0;
            DMClient::ListDir(channel, to.c_str(), probe, &n, FALSE, TRUE);
            if (n > 0 && m_pHost->ConfirmOverwrite(Text(122, to.c_str()).c_str()) == 'N') {
                m_output.Post(kOutText, Text(123, to.c_str()));
                continue;
            }
        }
        HRESULT result = E_FAIL;
        if (DMClient::IsDevicePath(from.c_str()) && DMClient::IsDevicePath(to.c_str()))
            result = move ? DMClient::MoveFiles(channel, from.c_str(), to.c_str(), TRUE)
                          : DMClient::CopyFiles(channel, from.c_str(), to.c_str(), TRUE);
        if (result != 0) {
            PrintError(Text(move ? 156 : 124, from.c_str(), to.c_str()), command);
        } else {
            m_output.Post(kOutText, to);
            done++;
        }
    }
    m_output.Post(kOutText, Text(move ? 157 : 125, done));
}

void CCmd::Copy(std::u16string args) {
    CopyOrMove(std::move(args), false);
}

void CCmd::Move(std::u16string args) {
    CopyOrMove(std::move(args), true);
}

void CCmd::Del(std::u16string args) {
    if (TrimBlanks(args).empty()) {
        PrintErrorId(121, u"del");
        return;
    }
    std::u16string path;
    GetFullPath(args, path);
    CPCLocalSession* channel = Channel(*this);
    MB listing;
    int count = 0;
    HRESULT hr = DMClient::ListDir(channel, path.c_str(), listing, &count, FALSE, FALSE);
    if (hr != 0 || !DMClient::IsDevicePath(path.c_str())) {
        ReportListFailure(*this, hr, 152, 121, u"del");
        m_output.Post(kOutText, u"");
        return;
    }
    std::u16string folder = FolderOf(path);
    int deleted = 0;
    for (const DMFindRecord& r : Records(listing, count)) {
        if (IsDirectory(r)) continue;
        std::u16string file = folder + r.name;
        if (DMClient::DeleteFile(channel, file.c_str()) != 0) {
            PrintError(Text(126, file.c_str()), u"del");
        } else {
            m_output.Post(kOutText, file);
            deleted++;
        }
    }
    CString line;
    line.Format(u"\t%d files(s) deleted\r\n", deleted);
    m_output.Post(kOutText, line.str());
}

void CCmd::MkDir(std::u16string args) {
    std::u16string rest = Unquote(TrimBlanks(args));
    std::u16string accumulated;
    if (!rest.empty() && rest[0] == u'\\') {
        rest.erase(0, 1);
        accumulated = u"\\";
    }
    std::vector<std::u16string> parts;
    for (size_t start = 0; start <= rest.size();) {
        size_t slash = rest.find(u'\\', start);
        if (slash == std::u16string::npos) slash = rest.size();
        if (slash > start) parts.push_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.empty()) PrintErrorId(127, u"mkdir");
    for (size_t i = 0; i < parts.size(); i++) {
        accumulated += parts[i];
        std::u16string full;
        GetFullPath(accumulated, full);
        // A path off the device cannot be made: the stub would answer 0
        // without asking.
        HRESULT hr = DMClient::IsDevicePath(full.c_str())
                         ? DMClient::CreateDirectory(Channel(*this), full.c_str())
                         : E_INVALIDARG;
        if (hr != 0 && i + 1 == parts.size()) {
            PrintErrorId(127, u"mkdir");
            break;
        }
        accumulated += u'\\';
    }
    m_output.Post(kOutText, u"");
}

void CCmd::RmDir(std::u16string args) {
    std::vector<std::u16string> dirs;
    bool tree = false;
    for (std::u16string token = NextToken(args); !token.empty(); token = NextToken(args)) {
        if (EqualsNoCase(token, u"/s"))
            tree = true;
        else
            dirs.push_back(token);
    }
    bool failed = dirs.empty();
    CPCLocalSession* channel = Channel(*this);
    for (const std::u16string& dir : dirs) {
        std::u16string full;
        GetFullPath(dir, full);
        while (full.size() > 3 && full.back() == u'\\')
            full.pop_back();
        if (!DMClient::IsDevicePath(full.c_str())) {
            failed = true;
            continue;
        }
        HRESULT hr = 0;
        // DM 107 leaves the emptied folder; DM 99 removes it.
        if (tree) hr = DMClient::DeleteTree(channel, full.c_str());
        if (hr == 0) hr = DMClient::RemoveDirectory(channel, full.c_str());
        if (hr != 0) failed = true;
    }
    if (failed) PrintErrorId(146, u"rmdir");
    m_output.Post(kOutText, u"");
}

void CCmd::Rename(std::u16string args) {
    if (TrimBlanks(args).empty()) {
        PrintError(u"Invalid command syntax.\r\n", u"rename");
        return;
    }
    std::u16string sourceArg = NextToken(args);
    std::u16string newName = Unquote(NextToken(args));
    auto finish = [&](UINT id) {
        if (id) PrintErrorId(id, u"rename");
        m_output.Post(kOutText, u"");
    };
    if (newName.empty()) return finish(140);
    if (newName.find_first_of(u"\\:") != std::u16string::npos) return finish(141);
    std::u16string source;
    GetFullPath(sourceArg, source);
    std::u16string newPath = FolderOf(source) + newName;
    CPCLocalSession* channel = Channel(*this);
    MB listing;
    int count = 0;
    HRESULT hr = DMClient::ListDir(channel, source.c_str(), listing, &count, FALSE, FALSE);
    if (hr != 0) return finish((DWORD(hr) & 0xFFFF) == ERROR_ACCESS_DENIED ? 153 : 142);
    if (count >= 2) return finish(143);
    MB probe;
    int existing = 0;
    DMClient::ListDir(channel, newPath.c_str(), probe, &existing, FALSE, TRUE);
    if (existing == 1) return finish(144);
    if (existing > 1) return finish(143);
    hr = DMClient::IsDevicePath(source.c_str())
             ? DMClient::Rename(channel, source.c_str(), newPath.c_str())
             : E_INVALIDARG;
    if (hr != 0) PrintError(Text(145, source.c_str(), newPath.c_str()), u"rename");
    finish(0);
}

void CCmd::Attrib(std::u16string args) {
    DWORD set = 0, clear = 0;
    std::u16string file;
    for (std::u16string token = NextToken(args); !token.empty(); token = NextToken(args)) {
        if (token[0] == u'+' || token[0] == u'-') {
            DWORD bit = 0;
            switch (token.size() > 1 ? token[1] | 0x20 : 0) {
            case u'a':
                bit = FILE_ATTRIBUTE_ARCHIVE;
                break;
            case u'h':
                bit = FILE_ATTRIBUTE_HIDDEN;
                break;
            case u'r':
                bit = FILE_ATTRIBUTE_READONLY;
                break;
            case u's':
                bit = FILE_ATTRIBUTE_SYSTEM;
                break;
            default:
                break;
            }
            (token[0] == u'+' ? set : clear) |= bit;
        } else {
            file = token;
        }
    }
    if (file.empty()) {
        PrintError(u"Filename not specified", u"attrib");
        return;
    }
    std::u16string full;
    GetFullPath(file, full);
    CPCLocalSession* channel = Channel(*this);
    if (!channel) return;
    MB payload;
    PushDMString(payload, DMClient::StripDevicePrefix(full.c_str()));
    PushU32(payload, set);
    PushU32(payload, clear);
    MB reply;
    if (channel->Transact(DMCode::FileAttributes, payload, &reply) != 0) return;
    if (channel->m_dwStatus != 0) {
        PrintError(u"File not found", u"attrib");
        return;
    }
    DWORD a = DMArgs(reply).U32();
    std::u16string columns = u"    ";
    if (a & FILE_ATTRIBUTE_ARCHIVE) columns[0] = u'A';
    if (a & FILE_ATTRIBUTE_SYSTEM) columns[1] = u'S';
    if (a & FILE_ATTRIBUTE_HIDDEN) columns[2] = u'H';
    if (a & FILE_ATTRIBUTE_READONLY) columns[3] = u'R';
    m_output.Post(kOutText, columns);
}
