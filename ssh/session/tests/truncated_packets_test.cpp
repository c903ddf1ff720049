// Every handler of a server's message refuses a packet too short for its
// fields with one fatal naming the message, and acts on none of it.
#include "ssh/base/byte_order.h"
#include "ssh/channel/channel.h"
#include "ssh/session/session.h"
#include "ssh/testing/conn_fixture.h"
#include "ssh/transport/ssh1.h"
#include "ssh/transport/userauth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ssh_testing;

namespace {

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Str(const std::string& s) {
    return Be32(static_cast<uint32_t>(s.size())) + s;
}

std::string Zeros(size_t n) {
    return std::string(n, '\0');
}

// The channel each connection of the test has open.
const std::string kChan = Be32(kFirstChannelId);

// A string whose length claims more than follows.
std::string ShortStr(const std::string& s) {
    return Be32(static_cast<uint32_t>(s.size() + 4)) + s;
}

std::string Truncated(int version, int type) {
    char text[64];
    std::snprintf(text, sizeof text, kTruncatedPacketFatal, version, type);
    return text;
}

using Handler = void (*)(sshconn*, sshpkt*);

struct Row {
    Handler handler;
    int type;
    std::string body;  // after the type byte
    std::string fatal; // empty: the truncated-message text
};

class TruncatedPackets : public ConnTest {
  protected:
    // The packet as the SSH-2 or SSH-1 reader hands it on.
    void Feed(sshconn* c, const Row& r) {
        int start = c->version == 2 ? 5 : 0;
        sshpkt* p = pkt_new();
        pkt_ensure(p, start + 1 + static_cast<int>(r.body.size()));
        p->data[start] = static_cast<unsigned char>(r.type);
        std::memcpy(p->data + start + 1, r.body.data(), r.body.size());
        p->length = start + 1 + static_cast<int>(r.body.size());
        p->type = r.type;
        p->readpos = start + 1;
        p->body = p->data + start + 1;
        r.handler(c, p);
        pkt_free(p);
    }
    void Check(int version, const Row& r) {
        SCOPED_TRACE(r.type);
        Fatals().clear();
        sock_.written.clear();
        sshconn* c = NewConn(version);
        if (version == 2) {
            ssh2_channel_handlers_install(c);
            c->x11_enabled = 1;
        }
        // kChan is open both ways, so that no check of the channel
        // comes before the check of the fields.
        sshchan* ch = ssh_chan_new(c, CHAN_MAIN);
        ch->half_open = false;
        ch->remote_window = ch->local_window = kChanWindow;
        ch->remote_maxpkt = kChanMaxPacket;
        c->mainchan = ch;
        Feed(c, r);
        ASSERT_EQ(Fatals().size(), 1u);
        EXPECT_EQ(Fatals()[0], r.fatal.empty() ? Truncated(version, r.type) : r.fatal);
        EXPECT_EQ(c->state, SSH_STATE_CLOSED);
        EXPECT_EQ(sock_.written, ""); // no reply, no confirmation
    }
};

TEST_F(TruncatedPackets, Ssh2MessagesEndTheSessionNamingTheMessage) {
    const Row rows[] = {
        {ssh2_msg_disconnect, SSH2_MSG_DISCONNECT, Be32(2), ""},
        {ssh2_msg_debug, SSH2_MSG_DEBUG, "\x01" + ShortStr("hi"), ""},
        {ssh2_msg_userauth_banner, SSH2_MSG_USERAUTH_BANNER, ShortStr("welcome"), ""},
        {ssh2_msg_global_request, SSH2_MSG_GLOBAL_REQUEST, Str("keepalive@example.org"), ""},
        {ssh2_msg_chan_open, SSH2_MSG_CHANNEL_OPEN, Str("session") + Be32(7) + Be32(100), ""},
        {ssh2_msg_chan_open, SSH2_MSG_CHANNEL_OPEN,
         Str("x11") + Be32(7) + Be32(100) + Be32(100) + Str("127.0.0.1"), ""},
        {ssh2_msg_chan_open, SSH2_MSG_CHANNEL_OPEN,
         Str("forwarded-tcpip") + Be32(7) + Be32(100) + Be32(100) + Str("0.0.0.0") + Be32(22) +
             Str("192.0.2.1"),
         ""},
        {ssh2_msg_open_confirm, SSH2_MSG_CHANNEL_OPEN_CONFIRMATION, kChan + Be32(7) + Be32(100),
         ""},
        {ssh2_msg_open_failure, SSH2_MSG_CHANNEL_OPEN_FAILURE, kChan + Be32(2), ""},
        {ssh2_msg_window_adjust, SSH2_MSG_CHANNEL_WINDOW_ADJUST, kChan + "\x01", ""},
        {ssh2_msg_chan_data, SSH2_MSG_CHANNEL_DATA, "", ""},
        {ssh2_msg_chan_data, SSH2_MSG_CHANNEL_DATA, kChan + ShortStr("data"), ""},
        {ssh2_msg_chan_data, SSH2_MSG_CHANNEL_EXTENDED_DATA, kChan + Be32(1), ""},
        {ssh2_msg_chan_data, SSH2_MSG_CHANNEL_EXTENDED_DATA, kChan + Zeros(2), ""},
        {ssh2_msg_chan_eof, SSH2_MSG_CHANNEL_EOF, Zeros(3), ""},
        {ssh2_msg_chan_close, SSH2_MSG_CHANNEL_CLOSE, "", ""},
        {ssh2_msg_chan_request, SSH2_MSG_CHANNEL_REQUEST, kChan + Str("exit-status"), ""},
        {ssh2_msg_chan_request, SSH2_MSG_CHANNEL_REQUEST,
         kChan + Str("exit-status") + "\x01" + Zeros(2), ""},
    };
    for (const Row& r : rows)
        Check(2, r);
}

TEST_F(TruncatedPackets, Ssh1MessagesEndTheSessionNamingTheMessage) {
    const Row rows[] = {
        {ssh1_msg_disconnect, SSH1_MSG_DISCONNECT, ShortStr("bye"), ""},
        {ssh1_msg_debug, SSH1_MSG_DEBUG, "", ""},
        {ssh1_msg_output, SSH1_SMSG_STDOUT_DATA, ShortStr("out"),
         "Incoming terminal data packet was badly formed"},
        {ssh1_msg_output, SSH1_SMSG_STDERR_DATA, "",
         "Incoming terminal data packet was badly formed"},
        {ssh1_msg_exit_status, SSH1_SMSG_EXIT_STATUS, Zeros(2), ""},
        {ssh1_msg_open_confirm, SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, kChan, ""},
        {ssh1_msg_open_failure, SSH1_MSG_CHANNEL_OPEN_FAILURE, "", ""},
        {ssh1_msg_chan_data, SSH1_MSG_CHANNEL_DATA, kChan + ShortStr("data"), ""},
        {ssh1_msg_chan_close, SSH1_MSG_CHANNEL_CLOSE, Zeros(1), ""},
        {ssh1_msg_chan_close, SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, "", ""},
        {ssh1_msg_x11_open, SSH1_SMSG_X11_OPEN, "", ""},
        {ssh1_msg_port_open, SSH1_MSG_PORT_OPEN, Be32(3) + Str("localhost"), ""},
    };
    for (const Row& r : rows)
        Check(1, r);
}

} // namespace
