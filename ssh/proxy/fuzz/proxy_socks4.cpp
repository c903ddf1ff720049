// The SOCKS 4 reply, as a proxy may send it.
#include "ssh/proxy/fuzz/fuzz_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_proxy::Run(PROXY_SOCKS4, false, data, size);
}
