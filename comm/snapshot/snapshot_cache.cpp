#include "comm/snapshot/device_snapshot.h"

#include "comm/wire/plain_file.h"
#include "platform/log.h"
#include "platform/scoped_handle.h"

#include "ce/ce.h"

namespace fs = comm::plainfile;

namespace {

const WCHAR kTemp[] = u"\\Temp";
const WCHAR kCache[] = u"\\Temp\\snapshot.bin";

} // namespace

bool CDeviceSnapshot::LoadCached() {
    fs::CreateFolder(kTemp);
    ScopedHandle f(fs::Open(kCache, false));
    if (!f) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            LogEvent(u"Cached snapshot not found");
            return false;
        }
        LogError(u"Error loading cached snapshot [%u]", GetLastError());
        return false;
    }
    MB buffer;
    DWORD error = 0;
    BYTE chunk[8192];
    for (;;) {
        long n = fs::Read(f.Get(), chunk, sizeof chunk);
        if (n < 0) {
            error = GetLastError();
            break;
        }
        if (n == 0) break;
        if (!buffer.Append(chunk, int(n))) {
            error = ERROR_OUTOFMEMORY;
            break;
        }
    }
    f.Reset();
    if (!error && !ParseList(buffer)) {
        Reset();
        error = ERROR_INVALID_DATA;
    }
    if (error) {
        LogError(u"Error loading cached snapshot [%u]", error);
        return false;
    }
    return true;
}

void CDeviceSnapshot::SaveCached() {
    CWireNameValueList list(u'"');
    BuildList(list, false);
    MB text;
    text.PushString(list.ToString());
    fs::CreateFolder(kTemp);
    ScopedHandle f(fs::Open(kCache, true));
    if (!f) return;
    fs::Write(f.Get(), text.Data(), DWORD(text.Length()));
}

void DeleteCachedSnapshot() {
    fs::CreateFolder(kTemp);
    fs::Delete(kCache);
}
