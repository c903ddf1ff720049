// The DS frame reader and every message body reader of the communication
// layer: the frame's type byte picks the class, as on a connection.
#include "comm/wire/tests/message_for_type.h"
#include "comm/testing/fuzz_root.h"

#include <memory>

namespace {

// Types without a class of their own read as the widest body, message 100.
std::unique_ptr<DSMsg> Make(int type) {
    auto m = MessageForType(type);
    return m ? std::move(m) : MessageForType(100);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UseFuzzDeviceRoot();
    MB in;
    in.Append(data, int(size));
    (void)CheckFrameFront(in);
    int type = size > 5 ? data[5] : 0;
    auto m = Make(type);
    if (m->Deserialize(in)) {
        MB out;
        m->SerializeWith(out, 0x12345678);
    }
    // The same bytes as a bare body, both directions.
    for (bool reply : {false, true}) {
        MB body;
        body.Append(data, int(size));
        auto b = Make(type);
        b->m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        b->Read(body, reply);
    }
    return 0;
}
