// A PC connection's WaitMessage on a stream of arbitrary bytes: the first
// byte is the receive key, the rest arrives as the peer sent it.
#include "comm/pc_connection.h"
#include "platform/testing/fuzz_device.h"

#include <cstring>

namespace {

class BytesStream : public ITransportStream {
  public:
    BytesStream(const uint8_t* d, size_t n) : p(d), left(n) {}
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* buffer, ULONG size, ULONG* count) override {
        ULONG n = size < left ? size : ULONG(left);
        std::memcpy(buffer, p, n);
        p += n;
        left -= n;
        *count = n;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG size, ULONG* count) override {
        *count = size;
        return S_OK;
    }
    HRESULT SetOption(DWORD, DWORD) override { return S_OK; }
    HRESULT GetOption(DWORD, DWORD* v) override {
        *v = 0;
        return S_OK;
    }
    const uint8_t* p;
    size_t left;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    if (size < 1) return 0;
    BytesStream s(data + 1, size - 1);
    PC pc;
    pc.m_pTransport = &s;
    pc.m_bRecvKey = data[0];
    PCCommand m;
    while (pc.IsConnected() && s.left > 0 && pc.WaitMessage(m) == 0) {
    }
    return 0;
}
