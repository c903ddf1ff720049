// The version exchange: the server's line read byte by byte, the protocol
// chosen by the settings, the own line sent and the chosen protocol's reader
// and handlers installed.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/transport/sshconn.h"

#include <cstdlib>
#include <cstring>

const char ssh_software_version[] = "Vireo-Local: May  2 2013 13:42:09";

namespace {

// Longest server version line we take before its line feed.
constexpr int kMaxVersionLine = 255;

// Reads a decimal number; moves the text on.
long number(const char*& s) {
    long v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        if (v > 1000000) v = 1000000;
        ++s;
    }
    return v;
}

void reset_state(version_state& vs) {
    std::free(vs.line);
    vs = version_state{};
}

} // namespace

int ssh_version_cmp(const char* a, const char* b) {
    long ma = number(a), mb = number(b);
    if (ma != mb) return ma < mb ? -1 : 1;
    if (*a == '.') ++a;
    if (*b == '.') ++b;
    long na = number(a), nb = number(b);
    return na < nb ? -1 : na > nb ? 1 : 0;
}

namespace {

void own_line(sshconn* c, const char* protover) {
    char* line;
    if (c->version == 1)
        line = text_printf("SSH-%s-%s\n", ssh_version_cmp(protover, "1.5") <= 0 ? protover : "1.5",
                           ssh_software_version);
    else
        line = text_printf("SSH-2.0-%s\r\n", ssh_software_version);
    // Blanks and hyphens of the software version become underscores.
    char* p = std::strchr(line + 4, '-') + 1;
    for (; *p; ++p)
        if (*p == '-' || *p == ' ') *p = '_';
    if (c->version == 2) {
        c->v_c = text_dup(line);
        c->v_c[std::strcspn(c->v_c, "\r\n")] = 0;
    }
    if (c->socket) (*c->socket)->write(c->socket, line, static_cast<int>(std::strlen(line)));
    std::free(line);
}

// Decides and installs the protocol; false after a refusal.
bool complete(sshconn* c) {
    version_state& vs = c->vs;
    c->incoming_sequence = 0;
    vs.line[std::strcspn(vs.line, "\r\n")] = 0;
    ssh_logf("Server version: %s", vs.line);
    ssh_detect_bugs(c, vs.line);
    bool offers1 = ssh_version_cmp(vs.protover, "2.0") < 0;
    bool offers2 = ssh_version_cmp(vs.protover, "1.99") >= 0;
    int prot = c->cfg.sshprot;
    if (prot == 0 && !offers1) {
        ssh_fatal(c, "SSH protocol version 1 required by user but not provided by server");
        return false;
    }
    if (!offers2) {
        if (prot == 3) {
            ssh_fatal(c, "SSH protocol version 2 required by user but not provided by server");
            return false;
        }
        c->version = 1;
    } else if (offers1) {
        c->version = prot <= 1 ? 1 : 2;
    } else {
        c->version = 2;
    }
    if (c->version == 2) c->v_s = text_dup(vs.line);
    own_line(c, vs.protover);
    if (c->version == 2) {
        c->protocol = ssh2_dispatch;
        c->reader = pkt2_read;
        ssh2_install_handlers(c);
    } else {
        c->protocol = ssh1_dispatch;
        c->reader = pkt1_read;
        ssh1_install_handlers(c);
    }
    if (c->version == 2 && c->transport) c->transport(c, nullptr, -1, nullptr);
    if (c->state == SSH_STATE_CLOSED) return false;
    ssh_logf("Using SSH protocol version %d", c->version);
    c->state = SSH_STATE_INTERMED;
    if (!c->keepalive) {
        c->keepalive = static_cast<keepalive_record*>(checked_calloc(1, sizeof(keepalive_record)));
        c->keepalive->send = [](void* handle) {
            auto* conn = static_cast<sshconn*>(handle);
            if (conn->hooks && conn->hooks->keepalive) conn->hooks->keepalive(conn);
        };
        c->keepalive->handle = c;
    }
    c->keepalive->interval = c->cfg.ping_interval;
    keepalive_schedule(c->keepalive);
    return true;
}

} // namespace

int version_exchange(sshconn* c, unsigned char byte) {
    version_state& vs = c->vs;
    static const char magic[] = "SSH-";
    switch (vs.resume) {
    case 0: // matching "SSH-" at a line start
        if (byte == static_cast<unsigned char>(magic[vs.match])) {
            if (++vs.match == 4) {
                vs.size = 16;
                vs.line = static_cast<char*>(checked_calloc(static_cast<size_t>(vs.size), 1));
                std::memcpy(vs.line, magic, 4);
                vs.len = 4;
                vs.protover_pos = 0;
                vs.resume = 2;
            }
            return 1;
        }
        vs.match = 0;
        vs.resume = byte == '\n' ? 0 : 1;
        return 1;
    case 1: // skipping a line that is not the version line
        if (byte == '\n') vs.resume = 0;
        return 1;
    case 2: {
        if (vs.len >= vs.size - 1) {
            vs.size += 16;
            vs.line = static_cast<char*>(checked_realloc(vs.line, static_cast<size_t>(vs.size), 1));
        }
        vs.line[vs.len++] = static_cast<char>(byte);
        vs.line[vs.len] = 0;
        if (vs.protover_pos >= 0) {
            if (byte == '-')
                vs.protover_pos = -1;
            else if (vs.protover_pos < 9)
                vs.protover[vs.protover_pos++] = static_cast<char>(byte);
        }
        if (byte != '\n') {
            if (vs.len > kMaxVersionLine) {
                ssh_fatal(c, "Server's version line is longer than %d characters", kMaxVersionLine);
                return 0;
            }
            return 1;
        }
        complete(c);
        std::free(vs.line);
        vs.line = nullptr;
        vs.resume = 3;
        return 0;
    }
    default:
        return 0;
    }
}

void version_state_free(sshconn* c) {
    reset_state(c->vs);
}
