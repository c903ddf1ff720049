// The snapshot text reader and message 22, through the message factory. A
// text that reads is built again as a complete snapshot, and when the text
// holds no quote character, the text built from a re-read is the same
// (write(read(write(s))) = write(s)): the wire list writes values as given,
// for the server, so a value holding quotes may read back as other items. Left
// out of the compare: the device time (the clock's) and the program list,
// whose own encoding reads back only for items of the form "program=...".
// Message 22's body is the snapshot text first: the snapshot it read is the
// one built again, not a second read of the same text. Building and
// re-reading a hundred keys cost about as much as all the reading, whatever
// the input: one input in eight, chosen by a hash of its bytes (so an input
// always runs the same way), is built again.
#include "comm/snapshot/device_info_msg.h"
#include "comm/snapshot/ds_factory.h"
#include "platform/testing/fuzz_device.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace {

std::u16string Built(CDeviceSnapshot& s) {
    CWireNameValueList list(u'"');
    s.BuildList(list, false);
    list.Remove(u"DeviceTime");
    list.Remove(u"Programs");
    return list.ToString();
}

// The text built from a snapshot read from text.
std::u16string Reread(const std::u16string& text) {
    MB in;
    in.PushString(text);
    CDeviceSnapshot s;
    if (!s.ParseList(in)) __builtin_trap();
    return Built(s);
}

// Whether this text has been read back before: the read-back of a text is
// the same whenever it runs, and most inputs that read build one of few
// texts. The texts' hashes in a table of fixed size, so that the check
// allocates nothing; a text whose slot another took is read back again.
bool Checked(const std::u16string& text) {
    static std::array<std::size_t, 1 << 12> seen{};
    std::size_t h = std::hash<std::u16string>{}(text) | 1;
    std::size_t& slot = seen[(h >> 1) % seen.size()];
    if (slot == h) return true;
    slot = h;
    return false;
}

// One input in eight, by a hash of its bytes.
bool BuiltAgain(const uint8_t* data, size_t size) {
    std::uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return (h >> 29) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    MB body;
    body.Append(data, int(size));
    DeviceInfoMsg m;
    m.Read(body, false);
    // The reader read a snapshot when it could pop its text: the same pop tells.
    std::u16string plain;
    MB peek;
    peek.Append(data, int(size));
    if (BuiltAgain(data, size) && peek.PopString(plain) &&
        plain.find(u'"') == std::u16string::npos) {
        std::u16string written = Built(m.m_snapshot);
        if (!Checked(written) && Reread(written) != written) __builtin_trap();
    }

    MB frame;
    frame.Append(data, int(size));
    std::unique_ptr<DSMsg> any(CreateDSMessage(size > 5 ? data[5] : 22));
    if (any) any->Deserialize(frame);
    return 0;
}
