// Records the phone libraries hand back: TAPI texts by offset and size, and
// Connection Manager's status list with its links inside the buffer.
#include "platform/net/conn_mgr.h"
#include "platform/net/tapi_records.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    DWORD textSize = 0, textOffset = 0;
    std::memcpy(&textSize, data, 4);
    std::memcpy(&textOffset, data + 4, 4);
    std::vector<BYTE> record(data, data + size);
    TapiRecordText(record.data(), DWORD(record.size()), textSize, textOffset);

    // The links are pointers into the buffer: make some of them point inside.
    std::vector<BYTE> list(data + 8, data + size);
    for (size_t at = 0; at + sizeof(CONNMGR_CONNECTION_DETAILED_STATUS) <= list.size();
         at += sizeof(CONNMGR_CONNECTION_DETAILED_STATUS)) {
        auto* e = reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(list.data() + at);
        size_t next = size_t(reinterpret_cast<uintptr_t>(e->pNext)) % (list.size() + 1);
        e->pNext = reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(list.data() + next);
        e->szDescription =
            reinterpret_cast<WCHAR*>(list.data() + (at + e->dwSignalQuality) % list.size());
        e->pIPAddr = reinterpret_cast<CONNMGR_CONNECTION_IPADDR*>(list.data() +
                                                                  (at + e->dwType) % list.size());
    }
    if (list.size() < sizeof(CONNMGR_CONNECTION_DETAILED_STATUS)) return 0;
    ConnMgrStatusList walk(list.data(), DWORD(list.size()));
    int n = 0;
    for (auto* e = walk.Next(nullptr); e && n < 1000; e = walk.Next(e), ++n) {
        walk.Description(*e);
        walk.CarriesAddress(*e, 0x0100007F);
    }
    return 0;
}
