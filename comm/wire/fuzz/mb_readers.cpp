// MB's readers on arbitrary bytes: the first byte picks the sequence. What a
// reader takes, its writer gives back: exactly for blobs, integers and
// well-formed strings; for varints and strings read leniently, the written
// form reads back to the same value.
#include "comm/wire/message_buffer.h"
#include "platform/testing/fuzz_device.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The bytes a reader took, from the cursor before it to the cursor after.
bool SameAsTaken(const MB& from, int start, const MB& written) {
    return written.Length() == from.ReadPos() - start &&
           std::memcmp(written.Data(), from.Data() + start, size_t(written.Length())) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    if (size < 1) return 0;
    MB mb;
    mb.Append(data + 1, int(size - 1));
    BYTE pick = data[0];
    for (int step = 0; step < 64 && mb.Unread() > 0; ++step) {
        int start = mb.ReadPos();
        switch ((pick + step) % 9) {
        case 0: {
            DWORD v;
            if (mb.PopVarInt(v)) {
                // Overlong and oversized encodings read, so only the value survives.
                MB w;
                w.PushVarInt(v);
                DWORD back;
                if (!w.PopVarInt(back) || back != v || w.Unread() != 0) __builtin_trap();
            }
            break;
        }
        case 1: {
            std::u16string s;
            if (mb.PopString(s)) {
                // The reader stops at a terminator or an odd byte: the written
                // form reads back to the same text.
                MB w;
                w.PushString(s);
                std::u16string back;
                if (!w.PopString(back) || back != s || w.Unread() != 0) __builtin_trap();
            }
            break;
        }
        case 2: {
            WCHAR buf[16];
            mb.PopStringBuf(buf, 16, step & 1);
            break;
        }
        case 3:
            if (mb.SkipString()) {
                // A string the strict reader accepts is exactly its written form.
                MB again;
                again.Append(mb.Data() + start, mb.ReadPos() - start);
                std::u16string s;
                MB w;
                if (!again.PopString(s) || !w.PushString(s) || !SameAsTaken(mb, start, w))
                    __builtin_trap();
            }
            break;
        case 4: {
            const BYTE* p;
            int n;
            if (mb.PopBlob(p, n)) {
                if (n) (void)p[n - 1];
                MB w;
                w.PushBlob(p, n);
                if (!SameAsTaken(mb, start, w)) __builtin_trap();
            }
            break;
        }
        case 5: {
            MB other;
            if (mb.PopMB(other)) {
                MB w;
                w.PushBlob(other.Data(), other.Length());
                if (!SameAsTaken(mb, start, w)) __builtin_trap();
            }
            break;
        }
        case 6: {
            BYTE* heap = nullptr;
            int cap = 0;
            LONG n;
            if (mb.PopInt(n)) mb.PopData(n, &heap, &cap, true);
            std::free(heap);
            break;
        }
        case 7: {
            MB other;
            mb.TransferTo(other, step % 5 - 1);
            break;
        }
        case 8: {
            SHORT s;
            LONG l;
            BYTE b;
            mb.PopShort(s);
            int at = mb.ReadPos();
            if (mb.PopInt(l)) {
                MB w;
                w.PushInt(DWORD(l));
                if (!SameAsTaken(mb, at, w)) __builtin_trap();
            }
            mb.PopByte(b);
            break;
        }
        }
    }
    mb.RemoveFrontMessage();
    (void)IsFrameComplete(mb);
    return 0;
}
