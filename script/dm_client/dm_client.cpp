#include "script/dm_client/dm_client.h"

#include "script/dm_client/dm_payload.h"

#include <cstring>

namespace DMClient {

namespace {

// Paths of 260 characters or more do not fit the server's buffers.
constexpr size_t kMaxPathChars = MAX_PATH;

std::u16string_view Text(LPCWSTR s) {
    return s ? std::u16string_view(s) : std::u16string_view();
}

HRESULT Send(CPCLocalSession* session, int code, const MB& payload, MB* reply = nullptr) {
    if (!session) return E_FAIL;
    int r = session->Transact(code, payload, reply);
    return MapStatus(r, session->m_dwStatus);
}

// The rule of the single-path stubs: no device path sends nothing.
HRESULT SendOnePath(CPCLocalSession* session, int code, LPCWSTR path) {
    if (!IsDevicePath(path)) return 0;
    std::u16string stripped = StripDevicePrefix(path);
    if (stripped.size() >= kMaxPathChars) return E_INVALIDARG;
    MB payload;
    PushDMString(payload, stripped);
    return Send(session, code, payload);
}

HRESULT SendTwoPaths(CPCLocalSession* session, int code, LPCWSTR source, LPCWSTR target,
                     BOOL overwrite) {
    std::u16string s = StripDevicePrefix(source), t = StripDevicePrefix(target);
    if (s.size() >= kMaxPathChars || t.size() >= kMaxPathChars) return E_INVALIDARG;
    MB payload;
    PushDMString(payload, s);
    PushDMString(payload, t);
    PushByte(payload, overwrite ? 1 : 0);
    return Send(session, code, payload);
}

bool IsDotName(const std::u16string& name) {
    return name == u"." || name == u"..";
}

} // namespace

bool IsDevicePath(LPCWSTR path) {
    return path && path[0] >= u'1' && path[0] <= u'9' && path[1] == u':';
}

std::u16string StripDevicePrefix(LPCWSTR path) {
    std::u16string_view p = Text(path);
    if (p.size() >= 2 && p[0] >= u'0' && p[0] <= u'9' && p[1] == u':') p.remove_prefix(2);
    return std::u16string(p);
}

HRESULT MapStatus(int transactResult, DWORD status) {
    if (transactResult != 0) return E_FAIL;
    if (status == 0) return 0;
    if (status <= 0xFFFF) return HRESULT(0x80070000 | status);
    return HRESULT(status);
}

HRESULT ListDir(CPCLocalSession* session, LPCWSTR path, MB& reply, int* count, BOOL dirsOnly,
                BOOL noWildcard) {
    if (count) *count = 0;
    if (!IsDevicePath(path)) return 0;
    if (!session) return E_FAIL;
    std::u16string stripped = StripDevicePrefix(path);
    if (!stripped.empty() && stripped.back() == u'\\' && !noWildcard) stripped += u"*.*";
    MB payload;
    PushDMString(payload, stripped);
    PushByte(payload, dirsOnly ? 1 : 0);
    MB answer;
    HRESULT hr = Send(session, DMCode::GetDir, payload, &answer);
    if (hr == 0) {
        answer.MoveTo(reply);
        if (count) *count = reply.Length() / kDMFindRecordSize;
    }
    return hr;
}

HRESULT ListDirRecursive(CPCLocalSession* session, LPCWSTR directory, LPCWSTR pattern, MB& output,
                         int* count, BOOL recurse) {
    std::u16string d(Text(directory));
    if (d.empty() || d.back() != u'\\') d += u'\\';
    std::u16string_view p = Text(pattern);
    while (!p.empty() && p.front() == u'\\')
        p.remove_prefix(1);
    while (!p.empty() && p.back() == u'\\')
        p.remove_suffix(1);

    MB listing;
    int n = 0;
    std::u16string target = d + std::u16string(p);
    HRESULT hr = ListDir(session, target.c_str(), listing, &n, FALSE, TRUE);
    for (int i = 0; i < n; i++) {
        BYTE record[kDMFindRecordSize];
        std::memcpy(record, listing.Data() + i * kDMFindRecordSize, kDMFindRecordSize);
        std::u16string name = FindRecordName(record);
        if (IsDotName(name)) continue;
        SetFindRecordName(record, d + name);
        output.Append(record, kDMFindRecordSize);
        if (count) ++*count;
    }
    if (!recurse) return hr;

    MB dirs;
    int m = 0;
    hr = ListDir(session, d.c_str(), dirs, &m, TRUE, FALSE);
    if (hr == E_FAIL) return E_FAIL;
    for (int i = 0; i < m; i++) {
        std::u16string name = FindRecordName(dirs.Data() + i * kDMFindRecordSize);
        if (IsDotName(name)) continue;
        std::u16string sub = d + name + u"\\";
        hr = ListDirRecursive(session, sub.c_str(), pattern, output, count, TRUE);
        if (hr == E_FAIL) return E_FAIL;
    }
    return hr;
}

HRESULT Command180(CPCLocalSession* session, LPCWSTR first, LPCWSTR second, DWORD, BOOL flag) {
    if (!IsDevicePath(first) || !IsDevicePath(second) || !session) return E_FAIL;
    MB payload;
    PushDMString(payload, StripDevicePrefix(first));
    PushDMString(payload, StripDevicePrefix(second));
    PushU32(payload, flag ? 3 : 1);
    return Send(session, DMCode::ImageExport, payload);
}

HRESULT RegExport(CPCLocalSession* session, LPCWSTR key, LPCWSTR file, BOOL append, BOOL utf16) {
    if (!IsDevicePath(file) || !session) return E_FAIL;
    MB payload;
    PushDMString(payload, Text(key));
    PushDMString(payload, StripDevicePrefix(file));
    PushByte(payload, append ? 1 : 0);
    PushByte(payload, utf16 ? 1 : 0);
    PushDMString(payload, u"");
    return Send(session, DMCode::RegExport, payload);
}

HRESULT RegImport(CPCLocalSession* session, LPCWSTR file) {
    if (!IsDevicePath(file) || !session) return E_FAIL;
    MB payload;
    PushDMString(payload, StripDevicePrefix(file));
    return Send(session, DMCode::RegImport, payload);
}

HRESULT RegSet(CPCLocalSession* session, LPCWSTR key, LPCWSTR name, BYTE operation, DWORD type,
               const void* data, DWORD size) {
    MB payload;
    PushDMString(payload, Text(key));
    PushByte(payload, operation);
    PushDMString(payload, Text(name));
    if (operation == 0 || operation == 1) {
        PushU32(payload, type);
        const BYTE* bytes = static_cast<const BYTE*>(data);
        if (type == REG_DWORD) {
            DWORD v = 0;
            if (bytes) std::memcpy(&v, bytes, sizeof v);
            PushU32(payload, v);
        } else if (type == REG_SZ) {
            std::u16string text;
            if (data) text.assign(static_cast<const char16_t*>(data), size);
            text.push_back(u'\0');
            MB utf16;
            for (char16_t c : text) {
                utf16.Append(BYTE(c));
                utf16.Append(BYTE(c >> 8));
            }
            payload.PushBlob(utf16.Data(), utf16.Length());
        } else {
            payload.PushBlob(bytes, bytes ? int(size) : 0);
        }
    }
    return Send(session, DMCode::RegSet, payload);
}

HRESULT RegGetValue(CPCLocalSession* session, LPCWSTR key, LPCWSTR valueName, MB& mb) {
    MB payload;
    PushDMString(payload, Text(key));
    PushDMString(payload, Text(valueName));
    return Send(session, DMCode::RegGetValue, payload, &mb);
}

HRESULT RegisterDll(CPCLocalSession* session, LPCWSTR library, BOOL doRegister) {
    MB payload;
    PushByte(payload, doRegister ? 1 : 0);
    PushDMString(payload, Text(library));
    return Send(session, DMCode::RegisterDll, payload);
}

HRESULT DirExists(CPCLocalSession* session, LPCWSTR path) {
    MB payload;
    PushDMString(payload,
                 IsDevicePath(path) ? StripDevicePrefix(path) : std::u16string(Text(path)));
    return Send(session, DMCode::DirExists, payload);
}

HRESULT Rename(CPCLocalSession* session, LPCWSTR oldPath, LPCWSTR newPath) {
    std::u16string o = StripDevicePrefix(oldPath), n = StripDevicePrefix(newPath);
    if (o.size() >= kMaxPathChars || n.size() >= kMaxPathChars) return E_INVALIDARG;
    if (!IsDevicePath(oldPath)) return 0;
    MB payload;
    PushDMString(payload, o);
    PushDMString(payload, n);
    return Send(session, DMCode::MoveFile, payload);
}

HRESULT DeleteTree(CPCLocalSession* session, LPCWSTR path) {
    return SendOnePath(session, DMCode::DeleteDirectoryTree, path);
}

HRESULT RemoveDirectory(CPCLocalSession* session, LPCWSTR path) {
    return SendOnePath(session, DMCode::RemoveDirectory, path);
}

HRESULT CreateDirectory(CPCLocalSession* session, LPCWSTR path) {
    return SendOnePath(session, DMCode::CreateDirectory, path);
}

HRESULT DeleteFile(CPCLocalSession* session, LPCWSTR path) {
    return SendOnePath(session, DMCode::DeleteFile, path);
}

HRESULT SetDate(CPCLocalSession* session, BOOL withTime, DWORD month, DWORD day, DWORD year,
                DWORD hour, DWORD minute, DWORD second) {
    MB payload;
    PushByte(payload, withTime ? 1 : 0);
    for (DWORD v : {month, day, year, hour, minute, second})
        PushU32(payload, v);
    return Send(session, DMCode::SetDate, payload);
}

HRESULT CopyFiles(CPCLocalSession* session, LPCWSTR source, LPCWSTR target, BOOL overwrite) {
    return SendTwoPaths(session, DMCode::CopyFiles, source, target, overwrite);
}

HRESULT MoveFiles(CPCLocalSession* session, LPCWSTR source, LPCWSTR target, BOOL overwrite) {
    return SendTwoPaths(session, DMCode::MoveFiles, source, target, overwrite);
}

HRESULT CreateProcess(CPCLocalSession* session, LPCWSTR executable, LPCWSTR arguments, BOOL wait,
                      DWORD* processId, DWORD* exitCode) {
    if (!IsDevicePath(executable)) return E_NOTIMPL;
    if (processId && *processId) return ProcessStatus(session, processId, exitCode);
    if (processId) *processId = 0;
    MB payload;
    PushDMString(payload, StripDevicePrefix(executable));
    PushDMString(payload, Text(arguments));
    PushByte(payload, wait ? 1 : 0);
    MB reply;
    HRESULT hr = Send(session, DMCode::CreateProcess, payload, &reply);
    if (hr == 0 && wait && processId) *processId = DMArgs(reply).U32();
    return hr;
}

HRESULT ProcessStatus(CPCLocalSession* session, DWORD* processId, DWORD* exitCode) {
    if (!processId || *processId == 0) return 0;
    MB payload;
    PushU32(payload, *processId);
    MB reply;
    HRESULT hr = Send(session, DMCode::ProcessStatus, payload, &reply);
    if (hr == 0) {
        DMArgs args(reply);
        BYTE active = args.Byte();
        DWORD code = args.U32();
        if (exitCode) *exitCode = code;
        if (!active) *processId = 0;
    }
    return hr;
}

int ShellExecute(CPCLocalSession* session, LPCWSTR file, LPCWSTR verb, DWORD waitSeconds,
                 DWORD* status) {
    *status = 0;
    if (!session) return 1;
    MB payload;
    PushDMString(payload, Text(file));
    PushDMString(payload, Text(verb));
    PushU32(payload, waitSeconds);
    int r = session->Transact(DMCode::ShellExecute, payload, nullptr);
    if (r == 0) *status = session->m_dwStatus;
    return r;
}

int Uninstall(CPCLocalSession* session, LPCWSTR application, DWORD* status, DWORD* processId) {
    *status = 0;
    *processId = 0;
    if (!session) return 1;
    MB payload;
    PushDMString(payload, Text(application));
    MB reply;
    int r = session->Transact(DMCode::Uninstall, payload, &reply);
    if (r != 0) return r;
    *status = session->m_dwStatus;
    *processId = DMArgs(reply).U32();
    return 0;
}

HRESULT WriteIniString(CPCLocalSession* session, LPCWSTR file, LPCWSTR section, LPCWSTR key,
                       LPCWSTR value, BOOL useFile) {
    if (!IsDevicePath(file)) return E_NOTIMPL;
    std::u16string name;
    if (useFile) {
        name = StripDevicePrefix(file);
        if (name.size() >= kMaxPathChars) return E_INVALIDARG;
    }
    MB payload;
    PushDMString(payload, name);
    PushDMString(payload, Text(section));
    PushDMString(payload, Text(key));
    PushDMString(payload, Text(value));
    return Send(session, DMCode::WriteIniString, payload);
}

HRESULT CertInstall(CPCLocalSession* session, LPCWSTR file, LPCWSTR store, DWORD location,
                    LPCWSTR password) {
    MB payload;
    PushDMString(payload, Text(file));
    PushDMString(payload, Text(store));
    PushU32(payload, location);
    PushDMString(payload, Text(password));
    return Send(session, DMCode::CertInstall, payload);
}

HRESULT CertDelete(CPCLocalSession* session, LPCWSTR name, LPCWSTR serial, LPCWSTR store,
                   DWORD location) {
    MB payload;
    PushDMString(payload, Text(name));
    PushDMString(payload, Text(serial));
    PushDMString(payload, Text(store));
    PushU32(payload, location);
    return Send(session, DMCode::CertDelete, payload);
}

BOOL MessageBox(CPCLocalSession* session, BYTE kind, LPCWSTR text, BYTE defaultButton,
                DWORD timeoutMs, BYTE* result) {
    if (!session) return FALSE;
    MB payload;
    PushDMString(payload, Text(text));
    PushU32(payload, timeoutMs);
    PushByte(payload, kind);
    PushByte(payload, defaultButton);
    MB reply;
    if (session->Transact(DMCode::MessageBox, payload, &reply) != 0) return FALSE;
    if (result) *result = DMArgs(reply).Byte();
    return TRUE;
}

BOOL ShowText(CPCLocalSession* session, LPCWSTR text, BOOL flag) {
    if (!session) return FALSE;
    MB payload;
    PushDMString(payload, Text(text));
    PushByte(payload, flag ? 1 : 0);
    return session->SendCommand(DMCode::ShowText, payload.Data(), payload.Length()) == 0;
}

HRESULT Wipe(CPCLocalSession* session, DWORD delay) {
    MB payload;
    PushU32(payload, delay);
    return Send(session, DMCode::Wipe, payload);
}

} // namespace DMClient
