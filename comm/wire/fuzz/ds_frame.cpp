// The DS frame reader and every message body reader of the communication
// layer: the frame's type byte picks the class, as on a connection. A frame
// or body that reads is written again, and the written form must read back
// and write the same bytes (write(read(write(m))) = write(m): readers accept
// slack, such as unused flags and trailing bytes, that no writer emits).
#include "comm/wire/tests/message_for_type.h"
#include "platform/testing/fuzz_device.h"

#include <cstring>
#include <memory>

namespace {

// Types without a class of their own read as the widest body, message 100.
std::unique_ptr<DSMsg> Make(int type) {
    auto m = MessageForType(type);
    return m ? std::move(m) : MessageForType(100);
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Whether a list's header keeps its ends when read back. A header read in
// double quotes keeps the white space inside them, but the text form is the
// header, ";" and the body, without the quotes: read back, the header is
// trimmed of that white space.
bool HeaderReadsBack(const CWireNameValueList& list) {
    std::u16string text = list.ToString();
    size_t end = 0;
    for (bool quoted = false; end < text.size() && (quoted || text[end] != u';'); ++end)
        if (text[end] == u'"') quoted = !quoted;
    std::u16string first = text.substr(0, end);
    size_t eq = first.find(u'=');
    if (first.empty() || (eq != std::u16string::npos && eq != 0)) return true; // no header
    return !IsSpace(first.front()) && !IsSpace(first.back());
}

// The UI request is only read by the device: its writer gives neither the
// trailing values nor the third text that flags 0x20 and 0x40 announce, so
// such a request is not written back. Nor is an ID-and-data message whose ID
// holds a '"': its text list has no escape for its own quote character, so
// the ID is written as it is and reads back as another. Nor is a list whose
// header would read back trimmed (HeaderReadsBack).
bool Writable(DSMsg& m) {
    if (auto* ui = dynamic_cast<UiRequestMsg*>(&m)) return !(ui->m_dwFlags & 0x60);
    if (auto* id = dynamic_cast<IdDataMsg*>(&m)) return id->m_strId.Find(u'"') < 0;
    if (auto* config = dynamic_cast<DeviceConfigMsg*>(&m)) return HeaderReadsBack(config->m_list);
    if (auto* ids = dynamic_cast<IdListMsg*>(&m)) return HeaderReadsBack(ids->m_list);
    return true;
}

bool Same(const MB& a, const MB& b) {
    return a.Length() == b.Length() &&
           (a.Length() == 0 || std::memcmp(a.Data(), b.Data(), size_t(a.Length())) == 0);
}

constexpr DWORD kProduct = 0x12345678;

// Whether b writes the bytes a wrote (written). A file list's writer puts the
// free space of its folder's volume in at each write, and the fuzz device's
// volume is a memory file system other processes use too: writes that differ
// are made again, both, and must agree within ten tries (a difference of
// the messages themselves shows in every one).
template <typename WriteFn> bool WritesAlike(WriteFn write, const MB& written, DSMsg& a, DSMsg& b) {
    const MB* first = &written;
    MB rewritten;
    for (int tries = 0; tries < 10; ++tries) {
        MB second;
        write(b, second);
        if (Same(*first, second)) return true;
        rewritten = MB();
        write(a, rewritten);
        first = &rewritten;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    MB in;
    in.Append(data, int(size));
    (void)CheckFrameFront(in);
    int type = size > 5 ? data[5] : 0;
    auto m = Make(type);
    if (m->Deserialize(in) && Writable(*m)) {
        MB out;
        m->SerializeWith(out, kProduct);
        auto again = Make(type);
        if (!again->Deserialize(out)) __builtin_trap();
        auto serialize = [](DSMsg& msg, MB& to) { msg.SerializeWith(to, kProduct); };
        if (!WritesAlike(serialize, out, *m, *again)) __builtin_trap();
    }
    // The same bytes as a bare body, both directions.
    for (bool reply : {false, true}) {
        MB body;
        body.Append(data, int(size));
        auto b = Make(type);
        b->m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        if (!b->Read(body, reply) || !Writable(*b)) continue;
        MB written;
        b->Write(written, reply);
        auto c = Make(type);
        c->m_hdr.dwFlags = DS_FLAG_NO_REPLY;
        if (!c->Read(written, reply)) __builtin_trap();
        auto writeBody = [reply](DSMsg& msg, MB& to) { msg.Write(to, reply); };
        if (!WritesAlike(writeBody, written, *b, *c)) __builtin_trap();
    }
    return 0;
}
