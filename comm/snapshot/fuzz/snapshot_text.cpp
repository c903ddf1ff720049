// The snapshot text reader and message 22, through the message factory.
#include "comm/snapshot/device_info_msg.h"
#include "comm/snapshot/ds_factory.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MB text;
    text.Append(data, int(size));
    CDeviceSnapshot s;
    s.ParseList(text);

    MB body;
    body.Append(data, int(size));
    DeviceInfoMsg m;
    m.Read(body, false);

    MB frame;
    frame.Append(data, int(size));
    std::unique_ptr<DSMsg> any(CreateDSMessage(size > 5 ? data[5] : 22));
    if (any) any->Deserialize(frame);
    return 0;
}
