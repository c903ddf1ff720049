// What a DS connection does with received bytes: frames split off the
// buffer, PC frames set aside, pulses, receipts, types without a class and
// bodies read by the factory's classes. No socket: nothing goes out.
#include "platform/testing/fuzz_device.h"
#include "comm/snapshot/ds_comm_mgr.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    static DSCommMgr* conn = new DSCommMgr();
    conn->ResetForConnect();
    conn->m_recv.Append(data, int(size));
    for (int left = conn->m_recv.Length(); left > 0;) {
        std::unique_ptr<DSMsg> msg(conn->ReceiveMsg(0));
        if (conn->m_recv.Length() >= left) break;
        left = conn->m_recv.Length();
    }
    return 0;
}
