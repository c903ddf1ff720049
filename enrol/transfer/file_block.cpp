// Message 25: blocks of downloads written with resume, blocks of uploads sent
// in bursts, and the end of a package download that starts the install.
#include "enrol/transfer/received_files.h"
#include "enrol/install/sync_controller.h"

#include "platform/config/bootstrap_settings.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/log.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr WCHAR kFn[] = u"CSyncConnectionController::OnFileBlock";
constexpr DWORD kTransferBlock = 8192;
constexpr int kBurstBlocks = 20;
constexpr DWORD kSlowSendMs = 1000;
constexpr WORD kCmdLastBlock = 200;
constexpr WORD kCmdNoMoreFiles = 201; // SYNC_RESULT_STATUS_NO_MORE_FILES
constexpr WORD kCmdUpload = 202;      // SYNC_RESULT_STATUS_UPLOAD
constexpr WORD kFlagPackage = 1;      // SYNC_FLAGS_PACKAGE
constexpr WORD kFlagUseTemp = 2;      // SYNC_FLAGS_USE_TEMP_FILE
constexpr DWORD kStatusNoFile = 4;
constexpr DWORD kStatusError = 5;
constexpr DWORD kStatusLast = 200;

bool Replace(std::u16string& text, const std::u16string& macro, const std::u16string& with) {
    bool found = false;
    for (size_t at; (at = text.find(macro)) != std::u16string::npos; found = true)
        text.replace(at, macro.size(), with);
    return found;
}

bool EndsWithNoCase(const CString& text, LPCWSTR end) {
    size_t n = std::char_traits<WCHAR>::length(end);
    size_t length = size_t(text.GetLength());
    return length >= n && _wcsicmp(text.GetString() + (length - n), end) == 0;
}

// One plain file name: no folder, drive or climbing part.
bool PlainFileName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(u"\\/:") == std::u16string::npos;
}

// The status into the command word; a failure's system error as the data.
void SetStatus(FileBlockMsg& msg, DWORD status, DWORD error) {
    msg.m_dwCommand = status;
    if (status == 0) {
        msg.SetData(nullptr, 0);
        return;
    }
    BYTE bytes[4] = {BYTE(error >> 24), BYTE(error >> 16), BYTE(error >> 8), BYTE(error)};
    msg.SetData(bytes, 4);
}

} // namespace

void CSyncConnectionController::CloseTransfer() {
    m_transfer.Close();
}

int CSyncConnectionController::SendBlockReply(FileBlockMsg& msg) {
    msg.m_hdr.dwFlags =
        (msg.m_hdr.dwFlags & ~DWORD(DS_FLAG_REPLY | DS_FLAG_NO_REPLY)) | DS_FLAG_REPLY;
    if (m_conn.SendMsg(msg) == 0) return 0;
    LogError(u"SCC: Error replying FILE_BLOCK_MSG");
    return kPumpNoConnection;
}

int CSyncConnectionController::OnFileBlock(FileBlockMsg& msg) {
    const WORD command = msg.Cmd();
    const WORD flags = msg.Flags();
    std::u16string path = StripTmpMacro(msg.m_szPath).str();
    WCHAR zdaDir[MAX_PATH] = {};
    GetZdaDir(zdaDir);
    std::u16string agent = zdaDir;
    if (!agent.empty() && agent.back() == u'\\') agent.pop_back();
    LogDebug(u"[%s]: a file block came, file name: '%s'", kFn, path.c_str());
    if (Replace(path, u"%ZDADIR%", agent)) LogDebug(u"[%s]: found ZDADIR", kFn);
    if (Replace(path, u"%APPDATA%", u"\\Temp")) LogDebug(u"[%s]: found APPDATA", kFn);
    path.resize(std::min(path.size(), size_t(MAX_PATH - 1)));
    std::copy(path.begin(), path.end(), msg.m_szPath);
    msg.m_szPath[path.size()] = 0;
    LogDebug(u"[%s]: strRealFileName is '%s'", kFn, path.c_str());

    // A block number must be one the file layer can seek to.
    bool refused = msg.m_nBlock < 0 ||
                   LONGLONG(msg.m_nBlock) * kTransferBlock > LONGLONG(LONG_MAX) ||
                   ((flags & kFlagPackage) && command != kCmdNoMoreFiles && !PlainFileName(path));
    if (refused) {
        LogError(u"SCC: Refused file block %d for '%s'", int(msg.m_nBlock), path.c_str());
        SetStatus(msg, kStatusError, ERROR_INVALID_PARAMETER);
        return SendBlockReply(msg);
    }

    if (command == kCmdUpload) {
        LogDebug(u"[%s]: wCmd == SYNC_RESULT_STATUS_UPLOAD", kFn);
        if (msg.m_nBlock == 0) InstallProgress(u"Uploading file %s", path.c_str());
        CString source = path.c_str();
        if (flags & kFlagUseTemp) {
            LogDebug(u"[%s]: wFlags & SYNC_FLAGS_USE_TEMP_FILE", kFn);
            CString copy = source + u".mtx.tmp";
            if (GetFileAttributes(copy) != INVALID_FILE_ATTRIBUTES || CopyFile(source, copy, TRUE))
                source = copy;
        }
        BYTE* buffer = nullptr;
        DWORD capacity = 0;
        DWORD status = 0;
        bool slow = false;
        const DWORD first = DWORD(msg.m_nBlock);
        for (int sent = 0; sent < kBurstBlocks; ++sent) {
            Sleep(0);
            DWORD block = first + DWORD(sent);
            DWORD length = 0;
            BOOL more = FALSE;
            DWORD error = 0;
            if (!WFIO::FileBlock2Buf(source, &buffer, &capacity, block, &length, &more)) {
                status = kStatusError;
                error = GetLastError();
            } else {
                status = more ? 0 : kStatusLast;
            }
            bool last = status != 0 || sent == kBurstBlocks - 1 || slow;
            msg.m_hdr.dwFlags &= ~DWORD(DS_FLAG_REPLY | DS_FLAG_NO_REPLY);
            msg.m_hdr.bByte10 = 0;
            if (sent < kBurstBlocks - 1) {
                msg.m_hdr.dwFlags |= DS_FLAG_NO_REPLY;
                msg.m_hdr.bByte10 = 1;
            }
            if (last) msg.m_hdr.dwFlags |= DS_FLAG_REPLY;
            if (status == kStatusError) {
                SetStatus(msg, status, error);
            } else {
                msg.m_dwCommand = status;
                msg.SetData(buffer, int(length));
            }
            msg.m_nBlock = LONG(block);
            DWORD start = GetTickCount();
            if (m_conn.SendMsg(msg) != 0) {
                std::free(buffer);
                LogError(u"SCC: Error replying FILE_BLOCK_MSG");
                return kPumpNoConnection;
            }
            slow = GetTickCount() - start > kSlowSendMs;
            if (last) break;
        }
        std::free(buffer);
        if (status == kStatusLast) {
            InstallProgress(u"File %s uploaded", path.c_str());
            if (EndsWithNoCase(source, u".mtx.tmp") || EndsWithNoCase(source, u".mrx.tmp")) {
                SetFileAttributes(source, FILE_ATTRIBUTE_NORMAL);
                DeleteFile(source);
            }
        }
        return 0;
    }

    LogDebug(u"[%s]: wCmd != SYNC_RESULT_STATUS_UPLOAD", kFn);
    if (msg.m_nBlock == 0) InstallProgress(u"Downloading file %s", path.c_str());
    CString receive, final, recordKey;
    if (flags & kFlagPackage) {
        LogDebug(u"[%s]: wFlags & SYNC_FLAGS_PACKAGE", kFn);
        if (command == kCmdNoMoreFiles) {
            LogDebug(u"[%s]: wCmd == SYNC_RESULT_STATUS_NO_MORE_FILES", kFn);
            LogDebug(u"[%s]: install packages", kFn);
            return StartPackageInstall() ? 0 : 1;
        }
        // A package resumes in its receive file, whose resume record it is.
        receive = m_strTempDir + u"\\" + path.c_str() + u".tmp";
        final = m_strTempDir + u"\\" + path.c_str() + u".pcg";
        recordKey = receive;
    } else {
        receive = CString(path.c_str()) + u".mrx.tmp";
        final = path.c_str();
        recordKey = final;
    }
    if (m_transfer.m_pFile && _wcsicmp(m_transfer.m_szPath, receive) != 0) m_transfer.Close();
    if (!m_transfer.m_pFile) {
        std::u16string r = receive.str();
        size_t slash = r.rfind(u'\\');
        if (slash != std::u16string::npos && slash > 0)
            CreateDirectory(r.substr(0, slash).c_str(), FALSE);
        ClearReadOnly(receive);
        LPCWSTR mode = msg.m_nBlock == 0 ? u"wb" : (flags == 0 ? u"ab" : u"r+b");
        m_transfer.Open(receive, mode);
    }
    DWORD status = 0, error = 0;
    if (!m_transfer.m_pFile) {
        status = kStatusNoFile;
        error = GetLastError();
    } else if (msg.m_nDataLength > 0) {
        if (flags && std::fseek(m_transfer.m_pFile, long(msg.m_nBlock) * long(kTransferBlock),
                                SEEK_SET) != 0) {
            // Written elsewhere the block would corrupt the file.
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            LogError(u"SF::Seek: Error (%d) seeking file \"%s\"", int(error), m_transfer.m_szPath);
            status = kStatusError;
        } else if (!m_transfer.Write(msg.m_pData, DWORD(msg.m_nDataLength))) {
            status = kStatusError;
            error = GetLastError();
        }
    }
    if (status != 0 || command != 0) m_transfer.Close();
    if (status == 0 && command == kCmdLastBlock) {
        ClearReadOnly(final);
        if (GetFileAttributes(final) != INVALID_FILE_ATTRIBUTES) DeleteFile(final);
        if (!MoveFile(receive, final)) {
            error = GetLastError();
            LogError(u"SCC: Error (%d) moving file %s to %s", int(error), receive.GetString(),
                     final.GetString());
            status = kStatusError;
        } else {
            DSFindRecord record{};
            if (FIM::TakeResumeRecord(record, recordKey) && (flags & kFlagUseTemp) &&
                !SetFileTimesByName(final, nullptr, &record.ftLastWriteTime))
                LogError(u"SCC: Error %d setting time for \"%s\"", int(GetLastError()),
                         final.GetString());
        }
    }
    bool noReply = (msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY) != 0;
    SetStatus(msg, status, error);
    int result = 0;
    if (!(noReply && status == 0)) result = SendBlockReply(msg);
    if (result != 0) return result;
    if (command == kCmdLastBlock && (status == 0 || status >= kStatusLast))
        InstallProgress(u"File %s downloaded", path.c_str());
    return 0;
}
