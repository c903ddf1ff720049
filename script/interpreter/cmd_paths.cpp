#include "script/interpreter/cmd.h"
#include "script/dm_client/dm_client.h"
#include "script/interpreter/script_host.h"

namespace {

bool IsDriveChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

bool CCmd::SetDrive(std::u16string_view drive, std::u16string& out) {
    out.clear();
    if (drive.size() != 2 || !IsDriveChar(drive[0]) || drive[1] != u':') return false;
    out = std::u16string(drive) + u"\\";
    return true;
}

void CCmd::GetFullPath(std::u16string_view in, std::u16string& out) {
    std::u16string p(in);
    while (!p.empty() && p.front() == u'"')
        p.erase(0, 1);
    while (!p.empty() && p.back() == u'"')
        p.pop_back();
    while (!p.empty() && p.front() == u' ')
        p.erase(0, 1);
    while (!p.empty() && p.back() == u' ')
        p.pop_back();
    for (auto& c : p)
        if (c == u'/') c = u'\\';
    if (p.empty()) {
        out = m_strCurDir;
    } else if (p[0] == u'\\') {
        out = m_strCurDir.substr(0, 2) + p;
    } else if (p.size() >= 2 && p[1] == u':') {
        if (p.size() >= 3 && p[2] == u'\\') {
            out = p;
        } else {
            std::u16string root;
            SetDrive(std::u16string_view(p).substr(0, 2), root);
            out = root + p.substr(2);
        }
    } else {
        out = m_strCurDir + p;
    }
    NormalizePath(out);
}

void CCmd::NormalizePath(std::u16string& path) {
    // The drive ("1:") and the root '\' are never removed.
    size_t floor = (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') ? 3 : 0;
    size_t i = floor;
    while (i < path.size()) {
        bool componentStart = i == 0 || path[i - 1] == u'\\';
        if (componentStart && path[i] == u'.') {
            if (i + 1 < path.size() && path[i + 1] == u'\\') {
                path.erase(i, 2);
                continue;
            }
            if (i + 1 == path.size()) {
                path.erase(i, 1);
                continue;
            }
            if (path[i + 1] == u'.' && (i + 2 == path.size() || path[i + 2] == u'\\')) {
                size_t end = i + 2 < path.size() ? i + 3 : i + 2;
                // The preceding component starts after the '\' before i - 1.
                size_t start = floor;
                if (i >= 2 && i - 1 > floor) {
                    size_t prev = path.rfind(u'\\', i - 2);
                    start = (prev == std::u16string::npos || prev + 1 < floor) ? floor : prev + 1;
                }
                if (start < floor) start = floor;
                path.erase(start, end - start);
                i = start;
                continue;
            }
        }
        i++;
    }
}

bool CCmd::IsValidDir(std::u16string& dir) {
    bool valid = false;
    if (dir.size() >= 3) {
        if (dir.size() == 3 && IsDriveChar(dir[0]) && dir[1] == u':' && dir[2] == u'\\') {
            valid = true;
        } else {
            std::u16string entry = dir;
            while (!entry.empty() && entry.back() == u'\\')
                entry.pop_back();
            MB out;
            int count = 0;
            CPCLocalSession* channel = m_pHost ? m_pHost->Channel() : nullptr;
            DMClient::ListDir(channel, entry.c_str(), out, &count, FALSE, TRUE);
            valid = count > 0;
            if (valid) dir = entry + u"\\";
        }
    }
    if (!valid) dir = u"1:\\";
    return valid;
}
