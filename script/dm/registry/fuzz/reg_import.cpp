// A .reg file of arbitrary bytes imported into a scratch registry: bad
// headers, marks, odd lengths, quotes, escapes, continuations, long lines and
// numbers too large for a byte are refused or skipped, never read past.
#include "platform/testing/fuzz_device.h"
#include "script/dm/registry/regx.h"

#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    static const std::string host = (platform_testing::FuzzDeviceFs() / "in.reg").string();
    if (FILE* f = std::fopen(host.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // One owner for the process: the import reads only its cancel event,
    // which nothing sets, and the device maps and unmaps an event's record
    // on every creation and close.
    static CDOSMgr* owner = new CDOSMgr;
    RegX regx(owner);
    regx.Import(u"\\in.reg");
    // The next input starts from an empty scratch tree.
    RegDeleteKey(HKEY_CURRENT_USER, u"Fuzz");
    return 0;
}
