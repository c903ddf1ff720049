#include "comm/wire/compression.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/scoped_handle.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"

namespace {

// Uploads come in blocks of at least this many bytes.
constexpr DWORD kMinUploadBlock = 1024;
// The most a download block may ask for; a larger request is refused with 87
// before the payload is grown to it.
constexpr DWORD kMaxDownloadBlock = 1u << 20;

std::u16string Companion(const CDOSMgr& dos) {
    return dos.m_strTransferPath.str() + u".tzb";
}

void PushTime(MB& mb, const FILETIME& ft) {
    PushU32(mb, ft.dwLowDateTime);
    PushU32(mb, ft.dwHighDateTime);
}

// The offset is unsigned: blocks past 2 GiB are read too.
bool SeekFromStart(HANDLE file, DWORD offset) {
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    DWORD low = SetFilePointer(file, LONG(offset), &high, FILE_BEGIN);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS;
}

// Uncompresses the companion beside the transfer path and moves the result
// over it only when whole: a companion that does not uncompress leaves an
// existing file as it was. 0, or the status for the reply.
DWORD FinishCompressedUpload(const std::u16string& path, const std::u16string& companion) {
    std::u16string fresh = path + u".new";
    SetLastError(ERROR_SUCCESS);
    if (!UncompressFile(companion.c_str(), fresh.c_str())) {
        DWORD err = GetLastError();
        DeleteFile(fresh.c_str());
        return err ? err : DWORD(ERROR_INVALID_DATA);
    }
    DWORD attributes = GetFileAttributes(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !DeleteFile(path.c_str())) {
        DWORD err = DMLastError();
        DeleteFile(fresh.c_str());
        return err;
    }
    if (!MoveFile(fresh.c_str(), path.c_str())) {
        DWORD err = DMLastError();
        DeleteFile(fresh.c_str());
        return err;
    }
    return 0;
}

} // namespace

BOOL DMGetFileBegin(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    CDOSMgr& dos = record->dos;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string path = args.String();
    DWORD blockSize = args.U32(), compressed = args.U32();
    payload.Empty();
    dos.EndTransfer();
    dos.m_strTransferPath = CString(path);
    dos.m_dwBlockSize = blockSize;
    dos.m_bTransferCompressed = compressed;

    DWORD size = 0, attributes = 0;
    FILETIME created{}, accessed{}, written{};
    if (path.empty()) {
        dos.m_dwLastStatus = ERROR_INVALID_PARAMETER;
    } else {
        ScopedHandle file(OpenFileForIO(path.c_str(), FALSE, OPEN_EXISTING));
        if (!file) {
            dos.m_dwLastStatus = DMLastError();
        } else {
            size = GetFileSize(file.Get(), nullptr);
            ScopedHandle probe(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            BYTE one = 0;
            DWORD read = 0;
            if (!probe || !ReadFile(probe.Get(), &one, 1, &read, nullptr)) {
                dos.m_dwLastStatus = DMLastError();
            } else {
                attributes = GetFileAttributes(path.c_str());
                if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
                GetFileTime(file.Get(), &created, &accessed, &written);
            }
        }
    }
    if (dos.m_dwLastStatus == 0 && dos.m_bTransferCompressed) {
        std::u16string companion = Companion(dos);
        if (CompressFile(path.c_str(), companion.c_str())) {
            ScopedHandle packed(OpenFileForIO(companion.c_str(), FALSE, OPEN_EXISTING));
            size = packed ? GetFileSize(packed.Get(), nullptr) : 0;
        } else {
            dos.m_bTransferCompressed = 0;
        }
    }
    PushU32(payload, size);
    PushU32(payload, attributes);
    PushTime(payload, created);
    PushTime(payload, accessed);
    PushTime(payload, written);
    PushU32(payload, dos.m_bTransferCompressed);
    BOOL sent = DMReplyStatus(record, request);
    if (!sent) dos.EndTransfer();
    return sent;
}

BOOL DMGetFileBlock(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    CDOSMgr& dos = record->dos;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    DWORD offset = args.U32(), length = args.U32();
    payload.Empty();
    DWORD read = 0;
    if (dos.m_strTransferPath.IsEmpty() || length > kMaxDownloadBlock) {
        dos.m_dwLastStatus = ERROR_INVALID_PARAMETER;
    } else {
        // A compressed download reads the companion only: the plain file's
        // bytes at the companion's offsets would corrupt what the peer joins.
        std::u16string source =
            dos.m_bTransferCompressed ? Companion(dos) : dos.m_strTransferPath.str();
        ScopedHandle file(OpenFileForIO(source.c_str(), FALSE, OPEN_EXISTING));
        if (!file) {
            dos.m_dwLastStatus = DMLastError();
        } else if (payload.MakeRoom(int(length)) && SeekFromStart(file.Get(), offset) &&
                   ReadFile(file.Get(), payload.Data(), length, &read, nullptr)) {
            payload.SetLength(int(read));
        } else {
            dos.m_dwLastStatus = DMLastError();
            payload.Empty();
            read = 0;
        }
    }
    BOOL sent = DMReplyStatus(record, request);
    if (!sent || dos.m_dwLastStatus != 0 || read < length) dos.EndTransfer();
    return sent;
}

BOOL DMPutFileBegin(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    CDOSMgr& dos = record->dos;
    MB& payload = *request.m_pBody;
    DMArgs args(payload);
    std::u16string path = args.String();
    args.U32();
    DWORD blockSize = args.U32(), compressed = args.U32();
    payload.Empty();
    dos.EndTransfer();
    dos.m_strTransferPath = CString(path);
    dos.m_dwBlockSize = blockSize;
    dos.m_bTransferCompressed = compressed;
    if (blockSize < kMinUploadBlock || path.empty()) {
        dos.m_dwLastStatus = ERROR_INVALID_PARAMETER;
    } else {
        std::u16string target = path;
        if (compressed) {
            ScopedHandle probe(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD err = probe ? 0 : GetLastError();
            if (err != 0 && err != ERROR_FILE_NOT_FOUND) dos.m_dwLastStatus = err;
            target = Companion(dos);
        }
        if (dos.m_dwLastStatus == 0) {
            ScopedHandle file(WFIO::CreatehFile(target.c_str(), FALSE));
            if (!file) dos.m_dwLastStatus = DMLastError();
        }
    }
    PushU32(payload, compressed);
    return DMReplyStatus(record, request);
}

BOOL DMPutFileBlock(CCommMsgBase& request) {
    PDRecord* record = DMBegin(request);
    if (!record) return FALSE;
    CDOSMgr& dos = record->dos;
    MB& payload = *request.m_pBody;
    DWORD length = DWORD(payload.Unread());
    if (dos.m_strTransferPath.IsEmpty()) {
        dos.m_dwLastStatus = ERROR_INVALID_PARAMETER;
    } else {
        std::u16string target =
            dos.m_bTransferCompressed ? Companion(dos) : dos.m_strTransferPath.str();
        if (!WFIO::Buf2FileBlock(target.c_str(), payload.ReadPtr(), length))
            dos.m_dwLastStatus = DMLastError();
    }
    payload.Empty();
    // The block that ends a compressed upload is answered once the companion
    // is uncompressed, so that a damaged one is the reply's status.
    bool last = dos.m_bTransferCompressed && !dos.m_strTransferPath.IsEmpty() &&
                dos.m_dwLastStatus == 0 && length < dos.m_dwBlockSize;
    if (last)
        dos.m_dwLastStatus = FinishCompressedUpload(dos.m_strTransferPath.str(), Companion(dos));
    // A compressed upload that ended or failed removes its companion before
    // the reply, so that the peer never sees it left behind.
    if (dos.m_bTransferCompressed && !dos.m_strTransferPath.IsEmpty() &&
        (last || dos.m_dwLastStatus != 0))
        dos.EndTransfer();
    if (!DMReplyStatus(record, request)) {
        dos.EndTransfer();
        return FALSE;
    }
    return TRUE;
}
