// Message 31: a folder's listing in batches, or the find records of the
// files the server names.
#include "enrol/install/sync_controller.h"

#include "platform/log.h"

#include <memory>

namespace {

constexpr size_t kBatchEntries = 200;
constexpr int kBatchWaitSeconds = 60;

bool EndsWithNoCase(const WCHAR* name, size_t length, const WCHAR* tail) {
    size_t n = wcslen(tail);
    return length >= n && _wcsicmp(name + length - n, tail) == 0;
}

// Partial downloads of the file transfer are not listed.
bool Listed(const WIN32_FIND_DATA& found) {
    const WCHAR* name = found.cFileName;
    if (wcscmp(name, u".") == 0 || wcscmp(name, u"..") == 0) return false;
    size_t length = wcslen(name);
    if (length < 8) return true;
    return !EndsWithNoCase(name, length, u".mtx.tmp") && !EndsWithNoCase(name, length, u".mrx.tmp");
}

} // namespace

int CSyncConnectionController::OnDirList(FileListMsg& msg) {
    if (msg.m_nMode == 2) {
        if (msg.m_bTooMany) {
            // More names than one answer may hold: refused as a whole.
            LogError(u"SCC: Directory list of %d names refused", int(msg.m_entries.size()));
            msg.ClearEntries();
            msg.m_hdr.bError = kDirListTooLarge;
            return SendBack(msg);
        }
        for (DSFindRecord& entry : msg.m_entries) {
            CString path = msg.m_strFolder + u"\\" + entry.cFileName;
            WIN32_FIND_DATA found{};
            HANDLE search = FindFirstFile(path, &found);
            if (search == INVALID_HANDLE_VALUE) {
                entry.dwFileAttributes = INVALID_FILE_ATTRIBUTES;
                continue;
            }
            FindClose(search);
            entry = found;
        }
        return SendBack(msg);
    }
    if (msg.m_nMode != 0) return 0;

    FileListMsg* batch = &msg;
    std::unique_ptr<DSMsg> next;
    batch->ClearEntries();
    CString pattern = msg.m_strFolder + u"\\*";
    WIN32_FIND_DATA found{};
    HANDLE search = FindFirstFile(pattern, &found);
    for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFile(search, &found)) {
        if (!Listed(found)) continue;
        batch->AddEntry(found);
        if (batch->m_entries.size() < kBatchEntries) continue;
        int sent = SendBack(*batch);
        if (sent != 0) {
            FindClose(search);
            return sent;
        }
        DSMsg* received = nullptr;
        int result = WaitMessage(31, kBatchWaitSeconds, &received);
        next.reset(received);
        if (result != 0 || !received) {
            FindClose(search);
            return result != 0 ? result : kPumpNoConnection;
        }
        batch = static_cast<FileListMsg*>(received);
        batch->ClearEntries();
    }
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    batch->m_nMode = 1;
    return SendBack(*batch);
}
