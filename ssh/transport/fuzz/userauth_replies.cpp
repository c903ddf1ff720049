// Server packets through the dispatcher into the user authentication, with
// a fixed session state: a user name, a session id, every prompt answered.
// Each packet is a 2-byte length and its payload from the type byte on.
#include "ssh/testing/fuzz_conn.h"
#include "ssh/transport/fuzz/kex_packet.h"
#include "ssh/transport/userauth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    frontend_set_answer_source([](prompt_set* set) {
        for (size_t i = 0; i < set->n_prompts; ++i)
            set->prompts[i].result[0] = 'a';
        return 1;
    });
    sshconn* c = fuzz_conn::New(2);
    std::snprintf(c->cfg.username, sizeof c->cfg.username, "fuzz");
    c->cfg.try_ki_auth = 1;
    c->cfg.change_username = size > 0 && (data[0] & 1);
    c->session_id_len = 20;
    std::memset(c->session_id, 7, 20);
    c->transport = [](sshconn*, const char*, int, sshpkt*) { return 1; };
    ssh2_install_handlers(c);
    ssh2_userauth(c, nullptr);
    size_t at = 0;
    while (at + 2 <= size && c->state != SSH_STATE_CLOSED) {
        size_t len = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        sshpkt* p = fuzz_kex_packet(data + at, len);
        at += len;
        ssh2_dispatch(c, nullptr, 0, p);
        pkt_free(p);
    }
    fuzz_conn::Free(c);
    return 0;
}
