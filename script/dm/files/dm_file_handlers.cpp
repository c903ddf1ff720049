#include "platform/files.h"
#include "platform/log.h"
#include "script/dm/files/dir_tree.h"
#include "script/dm/dm_async.h"
#include "script/dm/dm_call.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"

namespace {

// The session access bit that allows changes to files.
constexpr DWORD kAccessFileWrite = 0x800;

// One path argument, then the payload emptied.
template <typename F> BOOL OnePath(CCommMsgBase& request, F&& body) {
    return DMHandle(request, [&](DMCall& c) {
        std::u16string path = DMArgs(c.payload).String();
        c.payload.Empty();
        body(c, path);
    });
}

FILETIME TimeOf(DWORD low, DWORD high) {
    FILETIME ft;
    ft.dwLowDateTime = low;
    ft.dwHighDateTime = high;
    return ft;
}

} // namespace

BOOL DMFileAttributes(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string path = args.String();
        DWORD set = args.U32(), clear = args.U32();
        c.payload.Empty();
        DWORD a = GetFileAttributes(path.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) {
            c.status = DMLastError();
        } else if (set || clear) {
            if (!(c.record->session->m_dwAccessMask & kAccessFileWrite)) {
                c.status = ERROR_ACCESS_DENIED;
            } else {
                a = (a | set) & ~clear;
                if (!SetFileAttributes(path.c_str(), a)) c.status = DMLastError();
            }
        }
        PushU32(c.payload, a);
    });
}

BOOL DMDirExists(CCommMsgBase& request) {
    return OnePath(request, [](DMCall& c, const std::u16string& path) {
        if (path.empty()) {
            LogError(u"DM::GetDir: Missing directory name");
            c.status = ERROR_INVALID_PARAMETER;
            return;
        }
        WIN32_FIND_DATA fd;
        HANDLE h = FindFirstFile(path.c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            c.status = DMLastError();
            return;
        }
        FindClose(h);
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) c.status = ERROR_PATH_NOT_FOUND;
    });
}

BOOL DMGetDir(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string pattern = args.String();
        BYTE dirsOnly = args.Byte();
        c.payload.Empty();
        if (pattern.empty()) {
            LogError(u"DM::GetDir: Missing directory name");
            c.status = ERROR_INVALID_PARAMETER;
            return;
        }
        if (ListDirectory(c.payload, pattern, dirsOnly) == 0) c.status = DMLastError();
    });
}

void DMListDirectoryTree(DMJob& job) {
    DMArgs args(job.payload);
    std::u16string folder = args.String(), pattern = args.String();
    BYTE recurse = args.Byte();
    job.payload.Empty();
    ListDirectoryTree(job.payload, folder, pattern, recurse, job.cancel);
}

BOOL DMHasSubdirs(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    MB& payload = *request.m_pBody;
    std::u16string pattern = DMArgs(payload).String();
    payload.Empty();
    PushByte(payload, HasSubdirectory(pattern) ? 1 : 0);
    return PP::SendReply(record->session, request, -1) == 0;
}

BOOL DMDeleteFile(CCommMsgBase& request) {
    return OnePath(request, [](DMCall& c, const std::u16string& path) {
        if (!DeleteFileForced(path)) c.status = DMLastError();
    });
}

namespace {

BOOL CopyOrMove(CCommMsgBase& request, BOOL move) {
    return DMHandle(request, [move](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string source = args.String(), target = args.String();
        BYTE overwrite = args.Byte();
        c.payload.Empty();
        c.status = CopyMoveFiles(source, target, overwrite == 0, move);
    });
}

} // namespace

BOOL DMCopyFiles(CCommMsgBase& request) {
    return CopyOrMove(request, FALSE);
}

BOOL DMMoveFiles(CCommMsgBase& request) {
    return CopyOrMove(request, TRUE);
}

BOOL DMCreateDirectory(CCommMsgBase& request) {
    return OnePath(request, [](DMCall& c, const std::u16string& path) {
        if (!CreateDirectoryW(path.c_str(), nullptr)) c.status = DMLastError();
    });
}

BOOL DMRemoveDirectory(CCommMsgBase& request) {
    return OnePath(request, [](DMCall& c, const std::u16string& path) {
        if (!RemoveDirectory(path.c_str())) c.status = DMLastError();
    });
}

BOOL DMMoveFile(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string from = args.String(), to = args.String();
        c.payload.Empty();
        if (!MoveFile(from.c_str(), to.c_str())) c.status = DMLastError();
    });
}

BOOL DMSetFileAttrTime(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string path = args.String();
        DWORD attributes = args.U32();
        bool withTime = c.payload.Unread() >= 8;
        DWORD low = args.U32(), high = args.U32();
        c.payload.Empty();
        if (!SetFileAttributes(path.c_str(), attributes)) {
            c.status = DMLastError();
            return;
        }
        if (!withTime) return;
        FILETIME write = TimeOf(low, high);
        if (!SetFileTimesByName(path.c_str(), nullptr, &write)) c.status = DMLastError();
    });
}

void DMDeleteDirectoryTree(DMJob& job) {
    std::u16string path = DMArgs(job.payload).String();
    job.payload.Empty();
    if (!DeleteDirectoryTree(path, FALSE, job.cancel)) job.status = DMLastError();
}

BOOL DMSetFileTime(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string path = args.String();
        DWORD low = args.U32(), high = args.U32();
        c.payload.Empty();
        FILETIME write = TimeOf(low, high);
        if (!SetFileTimesByName(path.c_str(), nullptr, &write)) c.status = DMLastError();
    });
}
