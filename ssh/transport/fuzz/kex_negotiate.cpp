// Negotiation of a server KEXINIT against the default candidate lists, with
// and without the HMAC bug.
#include "ssh/testing/fuzz_conn.h"
#include "ssh/transport/fuzz/kex_packet.h"
#include "ssh/transport/kex_negotiate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    static sshcfg cfg;
    static bool loaded;
    if (!loaded) {
        settings_load("Default Settings", &cfg);
        cfg.ssh2_des_cbc = 1;
        cfg.compression = 1;
        loaded = true;
    }
    kex_offer offer;
    kex_build_offer(&cfg, &offer);
    sshpkt* p = fuzz_kex_packet(data, size);
    kex_choice choice;
    char* err = kex_negotiate(&offer, size && (data[size - 1] & 1) ? BUG_SSH2_HMAC : 0, p, &choice);
    if (!err && (!choice.kex || !choice.hostkey || !choice.cscipher || !choice.sccipher ||
                 !choice.csmac || !choice.scmac))
        std::abort();
    std::free(err);
    pkt_free(p);
    return 0;
}
