// A connection record on a fresh device with a socket that records what is
// written, and the event-log lines and fatal reports of the test.
#pragma once

#include "ce/testing/fresh_device.h"
#include "ssh/base/byte_order.h"
#include "platform/log.h"
#include "ssh/frontend/frontend.h"
#include "ssh/settings/settings.h"
#include "ssh/session/backend.h"
#include "ssh/session/session.h"
#include "ssh/transport/sshconn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ssh_testing {

inline std::vector<std::string>& Fatals() {
    static std::vector<std::string> f;
    return f;
}
inline std::vector<std::string>& Lines() {
    static std::vector<std::string> l;
    return l;
}
inline void RecordFatal(void*, const char* text) {
    Fatals().push_back(text);
}
inline void ObserveLog(LPCWSTR, LPCWSTR text) {
    Lines().push_back(ce::Utf16ToAnsi(text));
}

// Records writes; its backlog is what the test sets.
struct CaptureSocket {
    const socket_ops* fn;
    std::string written;
    int writes = 0;
    int backlog = 0;
    int frozen = 0;
    bool closed = false;
};

inline CaptureSocket* Cap(net_sock s) {
    return reinterpret_cast<CaptureSocket*>(s);
}

inline const socket_ops* CaptureOps() {
    static const socket_ops ops = {[](net_sock, plug p) { return p; },
                                   [](net_sock s) { Cap(s)->closed = true; },
                                   [](net_sock s, const char* d, int n) {
                                       Cap(s)->written.append(d, static_cast<size_t>(n));
                                       ++Cap(s)->writes;
                                       return Cap(s)->backlog;
                                   },
                                   [](net_sock s, const char*, int) { return Cap(s)->backlog; },
                                   [](net_sock) {},
                                   [](net_sock, void*) {},
                                   [](net_sock) -> void* { return nullptr; },
                                   [](net_sock s, int frozen) { Cap(s)->frozen = frozen; },
                                   [](net_sock) -> const char* { return nullptr; }};
    return &ops;
}

// Hands the connection one server packet: the type byte and the fields.
inline void DeliverPayload(sshconn* c, const std::string& payload) {
    sshpkt* p = pkt_new();
    pkt_ensure(p, static_cast<int>(payload.size()) + 5);
    std::memcpy(p->data + 5, payload.data(), payload.size());
    p->length = 5 + static_cast<int>(payload.size());
    p->type = static_cast<unsigned char>(payload[0]);
    p->readpos = 6;
    ssh2_dispatch(c, nullptr, 0, p);
    pkt_free(p);
}

// The payloads of the unencrypted SSH-2 packets in written from *read on;
// *read moves past them.
inline std::vector<std::string> SentPayloads(const std::string& written, size_t* read) {
    std::vector<std::string> out;
    while (*read + 5 <= written.size()) {
        uint32_t len = get_u32_be(reinterpret_cast<const unsigned char*>(written.data() + *read));
        unsigned pad = static_cast<unsigned char>(written[*read + 4]);
        out.push_back(written.substr(*read + 5, len - 1 - pad));
        *read += 4 + len;
    }
    return out;
}

class ConnTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_;
    CaptureSocket sock_ = MakeCapture();
    static CaptureSocket MakeCapture() {
        CaptureSocket s;
        s.fn = CaptureOps();
        return s;
    }

    void SetUp() override {
        Fatals().clear();
        Lines().clear();
        frontend_set_fatal_report(RecordFatal);
        g_pfnLogObserver = ObserveLog;
    }
    void TearDown() override {
        for (sshconn* c : conns_) {
            c->socket = nullptr; // the capture socket is the test's
            sshb_free(c);
        }
        frontend_set_fatal_report(nullptr);
        g_pfnLogObserver = nullptr;
    }

    // A record as sshb_init leaves it, on the capture socket.
    sshconn* NewConn(int version = 2) {
        auto* c = static_cast<sshconn*>(std::calloc(1, sizeof(sshconn)));
        c->plug_fn = &ssh_plug_ops;
        settings_load("Default Settings", &c->cfg);
        c->exitcode = -1;
        c->socket = reinterpret_cast<net_sock>(&sock_);
        c->host = static_cast<char*>(std::calloc(1, 1));
        session_install_hooks(c);
        if (version) {
            c->version = version;
            c->version_done = true;
            c->state = SSH_STATE_INTERMED;
            c->protocol = version == 2 ? ssh2_dispatch : ssh1_dispatch;
            c->reader = version == 2 ? pkt2_read : pkt1_read;
            if (version == 2)
                ssh2_install_handlers(c);
            else
                ssh1_install_handlers(c);
        }
        conns_.push_back(c);
        return c;
    }
    // What the event loop does just before it waits: the sends held since
    // the caller's input reach the socket.
    static void LoopWaits(sshconn* c) { pkt2_release_held(c); }
    bool Logged(const std::string& line) const {
        for (const std::string& l : Lines())
            if (l == line) return true;
        return false;
    }

  private:
    std::vector<sshconn*> conns_;
};

} // namespace ssh_testing
