// A queued log item of another process, made into message 32 and written.
#include "enrol/conversation/log_upload.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    IdListMsg msg;
    if (MakeLogItemMessage(text.c_str(), msg)) {
        MB frame;
        msg.Serialize(frame);
    }
    return 0;
}
