// The DS frame reader and every message body reader of the communication
// layer: the frame's type byte picks the class, as on a connection.
#include "comm/ds_messages.h"
#include "fuzz_root.h"

#include <memory>

namespace {

std::unique_ptr<DSMsg> Make(int type) {
    switch (type) {
    case 1:
        return std::make_unique<ReplyMsg>();
    case 3:
        return std::make_unique<PulseMsg>();
    case 21:
        return std::make_unique<ResultMsg>();
    case 23:
        return std::make_unique<DeviceConfigMsg>();
    case 24:
        return std::make_unique<DataMsg>();
    case 25:
        return std::make_unique<FileBlockMsg>();
    case 26:
        return std::make_unique<IdDataMsg>();
    case 27:
        return std::make_unique<DeviceMessageMsg>();
    case 28:
        return std::make_unique<NamedDataMsg>();
    case 29:
        return std::make_unique<StringMsg>();
    case 30:
        return std::make_unique<FileInfoMsg>();
    case 31:
        return std::make_unique<FileListMsg>();
    case 32:
        return std::make_unique<IdListMsg>();
    case 33:
        return std::make_unique<BinaryDataMsg>();
    default:
        return std::make_unique<UiRequestMsg>();
    }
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
