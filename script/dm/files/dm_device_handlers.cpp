#include "platform/app_key.h"
#include "platform/config/ini_cache.h"
#include "platform/log.h"
#include "script/dm/files/dir_tree.h"
#include "script/dm/dm_async.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm/files/text_file.h"
#include "script/dm_client/dm_payload.h"

#include <cstring>

namespace {

constexpr int kPropertiesSize = 1088;
constexpr int kTypeNameOffset = 520;
constexpr int kTypeNameBytes = 520;

void PutU32(BYTE* at, DWORD v) {
    for (int i = 0; i < 4; i++)
        at[i] = BYTE(v >> (8 * i));
}

void PutTime(BYTE* at, const FILETIME& ft) {
    PutU32(at, ft.dwLowDateTime);
    PutU32(at + 4, ft.dwHighDateTime);
}

LPCWSTR OrNull(const std::u16string& s) {
    return s.empty() ? nullptr : s.c_str();
}

} // namespace

BOOL DMSetDate(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    BYTE withTime = args.Byte();
    DWORD month = args.U32(), day = args.U32(), year = args.U32();
    DWORD hour = args.U32(), minute = args.U32(), second = args.U32();
    payload.Empty();
    SYSTEMTIME st;
    GetLocalTime(&st);
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wDayOfWeek = 0;
    if (withTime) {
        st.wHour = WORD(hour);
        st.wMinute = WORD(minute);
        st.wSecond = WORD(second);
    }
    if (!SetLocalTime(&st)) {
        record->dos.m_dwLastStatus = DMLastError();
        LogError(u"DM::SetDate: SetLocalTime error: %d", record->dos.m_dwLastStatus);
    }
    return DMReplyStatus(record, request);
}

void DMProperties(DMJob& job) {
    DWORD& status = job.status;
    HANDLE cancel = job.cancel;
    MB& payload = job.payload;
    std::u16string path = DMArgs(payload).String();
    payload.Empty();
    BYTE r[kPropertiesSize] = {};
    DWORD files = 0, dirs = 0;
    ULONGLONG size = 0;
    if (path == u"\\") {
        if (CountDirectoryTree(u"", &files, &dirs, &size, cancel)) {
            PutU32(r + 1076, dirs);
            PutU32(r + 1080, files);
        } else {
            status = DMLastError();
        }
    } else {
        WIN32_FIND_DATA fd;
        HANDLE h = FindFirstFile(path.c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            status = DMLastError();
        } else {
            FindClose(h);
            size = (ULONGLONG(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
            PutTime(r + 1048, fd.ftCreationTime);
            PutTime(r + 1056, fd.ftLastWriteTime);
            PutTime(r + 1064, fd.ftLastAccessTime);
            PutU32(r + 1072, fd.dwFileAttributes);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                size = 0;
                if (CountDirectoryTree(path, &files, &dirs, &size, cancel)) {
                    PutU32(r + 1076, dirs);
                    PutU32(r + 1080, files);
                } else {
                    status = DMLastError();
                }
            }
            SHFILEINFO info;
            if (SHGetFileInfo(path.c_str(), 0, &info, sizeof info, SHGFI_TYPENAME)) {
                BYTE* at = r + kTypeNameOffset;
                for (int i = 0; i < 79 && info.szTypeName[i] && 2 * i + 2 < kTypeNameBytes; i++) {
                    at[2 * i] = BYTE(info.szTypeName[i]);
                    at[2 * i + 1] = BYTE(info.szTypeName[i] >> 8);
                }
            }
        }
    }
    PutU32(r + 1040, DWORD(size));
    PutU32(r + 1044, DWORD(size >> 32));
    if (status == 0) payload.Append(r, kPropertiesSize);
}

BOOL DMGetDeviceFreeSpace(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    DWORD& status = record->dos.m_dwLastStatus;
    MB& payload = *request.m_pBody;
    std::u16string path = DMArgs(payload).String();
    payload.Empty();
    if (path.empty()) {
        status = ERROR_INVALID_PARAMETER;
        return DMReplyStatus(record, request);
    }
    size_t cut = path.find(u'\\', 1);
    std::u16string folder = cut == std::u16string::npos ? path : path.substr(0, cut);
    if (folder.empty() || folder == u"\\" || folder[0] != u'\\') folder = u"\\";
    ULARGE_INTEGER available{}, total{}, totalFree{};
    if (GetDiskFreeSpaceEx(folder.c_str(), &available, &total, &totalFree)) {
        DWORD high = DWORD(available.QuadPart >> 32), low = DWORD(available.QuadPart);
        PushU32(payload, high);
        PushU32(payload, low);
        LogError(u"CDOSMgr::GetDeviceFreeSpace(%s): %d-%d", folder.c_str(), high, low);
    } else {
        status = DMLastError();
        LogError(u"CDOSMgr::GetDeviceFreeSpace(%s) error: %d", folder.c_str(), status);
    }
    return DMReplyStatus(record, request);
}

BOOL DMWriteIniString(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    DWORD& status = record->dos.m_dwLastStatus;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string file = args.String(), section = args.String(), key = args.String(),
                   value = args.String();
    payload.Empty();
    if (file.empty()) {
        WCHAR folder[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (!RegGetAppValue(u"ZdaDir", folder, &size) || !folder[0]) {
            LogError(u"DM: Cannot find ZdaDir");
            status = ERROR_FILE_NOT_FOUND;
            return DMReplyStatus(record, request);
        }
        file = folder;
        if (file.back() != u'\\') file += u'\\';
        file += u"zda.ini";
    }
    if (!Ini::Set(OrNull(section), OrNull(key), OrNull(value), file.c_str()))
        status = DMLastError();
    return DMReplyStatus(record, request);
}

BOOL DMReplaceText(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    DWORD& status = record->dos.m_dwLastStatus;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string find = args.String(), replacement = args.String(), file = args.String();
    payload.Empty();
    std::u16string text;
    TextEncoding encoding = TextEncoding::Ansi;
    if (find.empty() || file.empty()) {
        status = ERROR_INVALID_PARAMETER;
    } else if (!ReadTextFileDetectBom(file.c_str(), &text, &encoding)) {
        status = DMLastError();
    } else {
        for (size_t at = 0; (at = text.find(find, at)) != std::u16string::npos;) {
            text.replace(at, find.size(), replacement);
            at += replacement.size();
        }
        // the old text stays until the new one is written whole
        if (!WriteTextFileReplacing(file.c_str(), EncodeText(text, encoding)))
            status = DMLastError();
    }
    return DMReplyStatus(record, request);
}
