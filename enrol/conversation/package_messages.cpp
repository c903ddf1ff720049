// Message 24 (the package list, written as "master.ini") and message 30
// (a file's attributes and times, or the state of a transfer).
#include "enrol/transfer/received_files.h"
#include "enrol/install/sync_controller.h"

#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/shell/shared_msg_list.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

constexpr LONG kSetAttributes = 0x100;
constexpr LONG kPackage = 0x1000;

} // namespace

CString StripTmpMacro(LPCWSTR path) {
    std::u16string text = path ? path : u"";
    for (size_t at; (at = text.find(u"%tmp%")) != std::u16string::npos;)
        text.erase(at, 5);
    return CString(text.c_str());
}

int MsgListPrintf(CSharedMsgList& list, LPCWSTR format, ...) {
    WCHAR text[261] = {};
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(text, 260, format, args);
    va_end(args);
    if (n < 0) return 2;
    return list.AddMessage(text);
}

int CSyncConnectionController::OnPackageList(DataMsg& msg) {
    if (InterlockedCompareExchange(&m_lReportWait, 0, 0)) {
        LogError(u"Failed waiting ACK");
        return 1;
    }
    // The install thread reads and then deletes "master.ini": a new list
    // waits until it is done, and the server sends it again.
    if (InstallRunning()) {
        LogError(u"SCC: Package list refused, an install is in progress");
        return 1;
    }
    m_conn.SendReply(msg.m_nId, msg.m_hdr.dwSeq, msg.Type(), 0);
    if (msg.m_nCount > 0) MsgListPrintf(m_progress, u"%d package(s) to receive", int(msg.m_nCount));
    CString path = m_strTempDir + u"\\master.ini";
    std::u16string text = u"\xFEFF"; // UTF-16 with its byte-order mark
    msg.m_data.SetReadPos(0);
    CString line;
    while (msg.m_data.Unread() > 0 && msg.m_data.PopString(line))
        text += line.str() + u"\r\n";
    WFIO::ReplaceFile(path, text.data(), DWORD(text.size() * sizeof(WCHAR)));
    return 0;
}

int CSyncConnectionController::OnPackageInfo(FileInfoMsg& msg) {
    static constexpr WCHAR kFn[] = u"CSyncConnectionController::OnPackageInfo";
    CString path = StripTmpMacro(msg.m_strFileName);
    LogDebug(u"[%s]: a package info came, file name: '%s'", kFn, path.GetString());
    CString target = path;
    if (msg.m_nFlags & kPackage) target = m_strTempDir + u"\\" + path + u".tmp";
    std::u16string name = path.str();
    bool plainName = !name.empty() && name != u"." && name != u".." &&
                     name.find_first_of(u"\\/:") == std::u16string::npos;
    if ((msg.m_nFlags & kPackage) && !plainName) {
        // A package lives in the temp folder under its plain name only.
        LogError(u"[%s]: refused package name '%s'", kFn, path.GetString());
        msg.m_nFlags &= ~LONG(kInfoTransferNeeded | kInfoResume);
        msg.m_find = DSFindRecord{};
        msg.m_find.dwFileAttributes = INVALID_FILE_ATTRIBUTES;
    } else if (msg.m_nFlags & kSetAttributes) {
        SetFileAttributes(target, FILE_ATTRIBUTE_NORMAL);
        const FILETIME& created = msg.m_find.ftCreationTime;
        const FILETIME& written = msg.m_find.ftLastWriteTime;
        bool hasCreated = created.dwLowDateTime || created.dwHighDateTime;
        bool hasWritten = written.dwLowDateTime || written.dwHighDateTime;
        if (hasCreated || hasWritten)
            SetFileTimesByName(target, hasCreated ? &created : nullptr,
                               hasWritten ? &written : nullptr);
        DWORD attributes = msg.m_find.dwFileAttributes;
        if (attributes != INVALID_FILE_ATTRIBUTES && attributes != FILE_ATTRIBUTE_NORMAL)
            SetFileAttributes(target, attributes);
    } else {
        // A package resumes in its receive file itself.
        CString partial = (msg.m_nFlags & kPackage) ? target : target + u".mrx.tmp";
        FIM::PrepareReceive(msg, target, partial);
    }
    if (!(msg.m_hdr.dwFlags & DS_FLAG_NO_REPLY) && SendBack(msg) != 0) {
        LogError(u"[%s]: OnPackageInfo: an error", kFn);
        return kPumpNoConnection;
    }
    LogDebug(u"[%s]: OnPackageInfo: all OK", kFn);
    return 0;
}
