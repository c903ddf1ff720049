// MB's readers on arbitrary bytes: the first byte picks the sequence.
#include "comm/wire/message_buffer.h"
#include "comm/testing/fuzz_root.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UseFuzzDeviceRoot();
    if (size < 1) return 0;
    MB mb;
    mb.Append(data + 1, int(size - 1));
    BYTE pick = data[0];
    for (int step = 0; step < 64 && mb.Unread() > 0; ++step) {
        switch ((pick + step) % 9) {
        case 0: {
            DWORD v;
            mb.PopVarInt(v);
            break;
        }
        case 1: {
            std::u16string s;
            mb.PopString(s);
            break;
        }
        case 2: {
            WCHAR buf[16];
            mb.PopStringBuf(buf, 16, step & 1);
            break;
        }
        case 3:
            mb.SkipString();
            break;
        case 4: {
            const BYTE* p;
            int n;
            if (mb.PopBlob(p, n) && n) (void)p[n - 1];
            break;
        }
        case 5: {
            MB other;
            mb.PopMB(other);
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
            mb.PopInt(l);
            mb.PopByte(b);
            break;
        }
        }
    }
    mb.RemoveFrontMessage();
    (void)IsFrameComplete(mb);
    return 0;
}
