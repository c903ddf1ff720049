// The PC envelope reader on arbitrary bytes: the first byte is the receive
// key. An envelope that reads is written again: the written form reads back
// to the same command, fields and body, and writes the same bytes (the writer
// sets its own flag bits afresh, so only write(read(write(m))) = write(m)
// holds).
#include "comm/wire/pc_envelope.h"
#include "platform/testing/fuzz_device.h"

#include <cstring>

namespace {

bool Same(const MB& a, const MB& b) {
    return a.Length() == b.Length() &&
           (a.Length() == 0 || std::memcmp(a.Data(), b.Data(), size_t(a.Length())) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    if (size < 1) return 0;
    BYTE key = data[0];
    MB in;
    in.Append(data + 1, int(size - 1));
    PCCommand m;
    if (!CCommMsgBase::DoUncompress(m, in, key)) return 0;
    MB out;
    CCommMsgBase::DoCompress(m, out, 1, key);
    PCCommand back;
    if (!CCommMsgBase::DoUncompress(back, out, key)) __builtin_trap();
    if (back.m_nCommand != m.m_nCommand || !Same(back.m_body, m.m_body)) __builtin_trap();
    if ((back.m_dwFlags & PC_FLAG_FIELD_A) && back.m_dwFieldA != m.m_dwFieldA) __builtin_trap();
    if ((back.m_dwFlags & PC_FLAG_FIELD_B) && back.m_dwFieldB != m.m_dwFieldB) __builtin_trap();
    MB out2;
    CCommMsgBase::DoCompress(back, out2, 1, key);
    if (!Same(out, out2)) __builtin_trap();
    return 0;
}
