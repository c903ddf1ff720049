// Recognising server software with known protocol bugs.
#include "ssh/base/wild_match.h"
#include "ssh/transport/sshconn.h"

#include <cstring>

namespace {

bool equals_any(const char* v, std::initializer_list<const char*> list) {
    for (const char* s : list)
        if (!std::strcmp(v, s)) return true;
    return false;
}

bool matches_any(const char* v, std::initializer_list<const char*> list) {
    for (const char* s : list)
        if (wild_match(s, v)) return true;
    return false;
}

// Forced on sets the flag, forced off never does, automatic asks the test.
void apply(sshconn* c, int setting, bool detected, unsigned flag, const char* line) {
    if (setting == TRI_YES || (setting == TRI_AUTO && detected)) {
        c->bugs |= flag;
        ssh_logf("%s", line);
    }
}

} // namespace

void ssh_detect_bugs(sshconn* c, const char* vstring) {
    const char* imp = vstring;
    for (int dashes = 0; *imp && dashes < 2; ++imp)
        if (*imp == '-') ++dashes;
    const sshcfg& cfg = c->cfg;
    c->bugs = 0;
    apply(c, cfg.sshbug_ignore1,
          equals_any(imp, {"1.2.18", "1.2.19", "1.2.20", "1.2.21", "1.2.22", "Cisco-1.25",
                           "OSU_1.4alpha3", "OSU_1.5alpha4"}),
          BUG_CHOKES_ON_SSH1_IGNORE, "We believe remote version has SSH-1 ignore bug");
    apply(c, cfg.sshbug_plainpw1, equals_any(imp, {"Cisco-1.25", "OSU_1.4alpha3"}),
          BUG_NEEDS_SSH1_PLAIN_PASSWORD, "We believe remote version needs a plain SSH-1 password");
    apply(c, cfg.sshbug_rsa1, equals_any(imp, {"Cisco-1.25"}), BUG_CHOKES_ON_RSA,
          "We believe remote version can't handle SSH-1 RSA authentication");
    bool vshell = wild_match("* VShell", imp);
    apply(c, cfg.sshbug_hmac2,
          !vshell && matches_any(imp, {"2.1.0*", "2.0.*", "2.2.0*", "2.3.0*", "2.1 *"}),
          BUG_SSH2_HMAC, "We believe remote version has SSH-2 HMAC bug");
    apply(c, cfg.sshbug_derivekey2, !vshell && matches_any(imp, {"2.0.0*", "2.0.10*"}),
          BUG_SSH2_DERIVEKEY, "We believe remote version has SSH-2 key-derivation bug");
    apply(c, cfg.sshbug_rsapad2, matches_any(imp, {"OpenSSH_2.[5-9]*", "OpenSSH_3.[0-2]*"}),
          BUG_SSH2_RSA_PADDING, "We believe remote version has SSH-2 RSA padding bug");
    apply(c, cfg.sshbug_pksessid2, matches_any(imp, {"OpenSSH_2.[0-2]*"}), BUG_SSH2_PK_SESSIONID,
          "We believe remote version has SSH-2 public-key-session-ID bug");
    apply(c, cfg.sshbug_rekey2,
          matches_any(imp, {"DigiSSH_2.0", "OpenSSH_2.[0-4]*", "OpenSSH_2.5.[0-3]*", "Sun_SSH_1.0",
                            "Sun_SSH_1.0.1", "WeOnlyDo-*"}),
          BUG_SSH2_REKEY, "We believe remote version has SSH-2 rekey bug");
}
