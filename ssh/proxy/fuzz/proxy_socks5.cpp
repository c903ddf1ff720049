// The SOCKS 5 method choice, password reply and connect reply, as a proxy may send it.
#include "ssh/proxy/fuzz/fuzz_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_proxy::Run(PROXY_SOCKS5, false, data, size);
}
