// SSH-1 pieces that need no server: the password's three sending styles as
// the wire shows them, the cipher choice, the terminal modes, and the data
// phase's handlers fed packets through ssh1_dispatch.
#include "ssh/base/byte_order.h"
#include "ssh/channel/channel.h"
#include "ssh/session/session.h"
#include "ssh/transport/ssh1.h"
#include "ssh/testing/conn_fixture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

using namespace ssh_testing;

namespace {

struct Wire {
    int type;
    std::string body; // after the type
};

// The SSH-1 packets of unencrypted bytes.
std::vector<Wire> Packets(const std::string& bytes) {
    std::vector<Wire> out;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        uint32_t len = get_u32_be(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        size_t pad = 8 - len % 8;
        size_t start = at + 4 + pad;
        if (start + len > bytes.size()) break;
        out.push_back({static_cast<unsigned char>(bytes[start]), bytes.substr(start + 1, len - 5)});
        at = start + len;
    }
    return out;
}

uint32_t U32(const std::string& s, size_t at = 0) {
    return get_u32_be(reinterpret_cast<const unsigned char*>(s.data() + at));
}

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Str(const std::string& s) {
    return Be32(static_cast<uint32_t>(s.size())) + s;
}

// An incoming packet as the reader hands it on.
sshpkt* Incoming(int type, const std::string& body) {
    sshpkt* p = pkt_new();
    pkt_ensure(p, static_cast<int>(body.size()) + 1);
    p->data[0] = static_cast<unsigned char>(type);
    std::memcpy(p->data + 1, body.data(), body.size());
    p->length = static_cast<int>(body.size()) + 1;
    p->type = type;
    p->readpos = 1;
    p->body = p->data + 1;
    return p;
}

class Ssh1Test : public ConnTest {
  protected:
    void Dispatch(sshconn* c, int type, const std::string& body) {
        sshpkt* p = Incoming(type, body);
        ssh1_dispatch(c, nullptr, 0, p);
        pkt_free(p);
    }
    // A connection in the data phase with the SSH-1 handlers installed.
    sshconn* DataPhase() {
        sshconn* c = NewConn(1);
        c->cfg.nopty = 1;
        c->cfg.compression = 0;
        c->cfg.x11_forward = 0;
        c->cfg.portfwd[0] = 0;
        ssh1_state* s = ssh1_state_of(c);
        s->login_done = true;
        ssh1_connection(c, nullptr, 0, nullptr); // straight through to the shell
        sock_.written.clear();
        return c;
    }
};

TEST_F(Ssh1Test, PasswordSendingStylesAsTheServerSeesThem) {
    struct Case {
        const char* name;
        unsigned bugs;
        std::string password;
        std::vector<int> lengths; // the string lengths of the packets in order
    } cases[] = {
        {"camouflage, 5 bytes", 0, "hello", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"camouflage, 20 bytes", 0, std::string(20, 'p'), {16, 17, 18, 19, 20, 21, 22, 23}},
        {"camouflage, 16 bytes", 0, std::string(16, 'p'), {16, 17, 18, 19, 20, 21, 22, 23}},
        {"camouflage, 15 bytes",
         0,
         std::string(15, 'p'),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"length-padded, 5 bytes", BUG_CHOKES_ON_SSH1_IGNORE, "hello", {64}},
        {"length-padded, 70 bytes", BUG_CHOKES_ON_SSH1_IGNORE, std::string(70, 'q'), {70}},
        {"unpadded wins over padded",
         BUG_NEEDS_SSH1_PLAIN_PASSWORD | BUG_CHOKES_ON_SSH1_IGNORE,
         "hello",
         {5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sock_.written.clear();
        sock_.writes = 0;
        sshconn* c = NewConn(1);
        c->bugs = k.bugs;
        ssh1_send_password(c, k.password.c_str());
        EXPECT_EQ(sock_.writes, 1) << "all packets leave in one write";
        std::vector<Wire> got = Packets(sock_.written);
        ASSERT_EQ(got.size(), k.lengths.size());
        int passwords = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_GE(got[i].body.size(), 4u);
            EXPECT_EQ(static_cast<int>(U32(got[i].body)), k.lengths[i]);
            EXPECT_EQ(got[i].body.size(), 4u + static_cast<size_t>(k.lengths[i]));
            if (got[i].type == SSH1_CMSG_AUTH_PASSWORD) {
                ++passwords;
                std::string sent = got[i].body.substr(4);
                EXPECT_EQ(sent.substr(0, k.password.size()), k.password);
                if (sent.size() > k.password.size()) {
                    EXPECT_EQ(sent[k.password.size()], '\0');
                }
            } else {
                EXPECT_EQ(got[i].type, SSH1_MSG_IGNORE);
                EXPECT_EQ(got[i].body.find('\0', 4), std::string::npos) << "non-zero noise";
            }
        }
        EXPECT_EQ(passwords, 1);
    }
}

TEST_F(Ssh1Test, CipherChoiceFollowsTheOrderAndTheServersMask) {
    const uint32_t des = 1u << SSH1_CIPHER_DES, tdes = 1u << SSH1_CIPHER_3DES,
                   bf = 1u << SSH1_CIPHER_BLOWFISH;
    struct Case {
        const char* name;
        std::vector<int> order;
        uint32_t mask;
        int type;
        bool warn;
        const char* fatal;
    } cases[] = {
        {"default order, only Blowfish",
         {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_DES},
         bf,
         SSH1_CIPHER_BLOWFISH,
         false,
         nullptr},
        {"first candidate the server has",
         {CIPHER_3DES, CIPHER_BLOWFISH, CIPHER_DES, CIPHER_WARN, CIPHER_AES, CIPHER_ARCFOUR},
         tdes | bf | des,
         SSH1_CIPHER_3DES,
         false,
         nullptr},
        {"below the warning line",
         {CIPHER_BLOWFISH, CIPHER_WARN, CIPHER_DES, CIPHER_3DES, CIPHER_AES, CIPHER_ARCFOUR},
         des | tdes,
         SSH1_CIPHER_DES,
         true,
         nullptr},
        {"none, 3DES offered",
         {CIPHER_BLOWFISH, CIPHER_AES, CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_AES, CIPHER_AES},
         tdes,
         0,
         false,
         "No supported ciphers found"},
        {"none, no 3DES",
         {CIPHER_3DES, CIPHER_AES, CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_AES, CIPHER_AES},
         bf,
         0,
         false,
         "Server violates SSH-1 protocol by not supporting 3DES encryption"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Lines().clear();
        bool warn = true;
        const char* fatal = nullptr;
        EXPECT_EQ(ssh1_choose_cipher(k.order.data(), k.mask, &warn, &fatal), k.type);
        EXPECT_EQ(warn, k.warn);
        EXPECT_STREQ(fatal, k.fatal);
    }
    bool warn;
    const char* fatal;
    Lines().clear();
    ssh1_choose_cipher(cases[0].order.data(), bf, &warn, &fatal);
    EXPECT_TRUE(Logged("AES not supported in SSH-1, skipping"));
}

TEST_F(Ssh1Test, TerminalModesTakeOneByteValues) {
    struct Case {
        const char* mode;
        const char* value;
        std::string bytes;
    } cases[] = {
        {"INTR", "^C", std::string("\x01\x03", 2)},
        {"ERASE", "", std::string("\x03\xff", 2)},
        {"ECHO", "yes", std::string("\x35\x01", 2)},
        {"ICANON", "off", std::string("\x33\x00", 2)},
        {"VERASE", "^H", std::string()}, // not a mode name
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        sshpkt* p = pkt_new();
        ssh1_add_tty_mode(p, k.mode, k.value);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p->data), static_cast<size_t>(p->length)),
                  k.bytes);
        pkt_free(p);
    }
}

TEST_F(Ssh1Test, ChannelIsFreedOnlyAfterAllFourCloseMessages) {
    sshconn* c = DataPhase();
    // Both orders: the server closes first, or answers the client's close.
    for (bool server_first : {true, false}) {
        SCOPED_TRACE(server_first ? "server closes first" : "client closes first");
        sshchan* ch = ssh_chan_new(c, CHAN_PORT);
        ch->remote_id = 77;
        uint32_t id = ch->local_id;
        sock_.written.clear();
        if (server_first) {
            Dispatch(c, SSH1_MSG_CHANNEL_CLOSE, Be32(id));
            ASSERT_EQ(ssh_chan_find(c, id), ch);
            // The client answers with its own CLOSE.
            std::vector<Wire> w = Packets(sock_.written);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].type, SSH1_MSG_CHANNEL_CLOSE);
            EXPECT_EQ(U32(w[0].body), 77u);
        } else {
            fwdchan_close(ch);
            Dispatch(c, SSH1_MSG_CHANNEL_CLOSE, Be32(id));
            EXPECT_TRUE(Packets(sock_.written).size() == 1u);
        }
        EXPECT_EQ(ssh_chan_find(c, id), ch);
        sock_.written.clear();
        Dispatch(c, SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, Be32(id));
        std::vector<Wire> w = Packets(sock_.written);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].type, SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION);
        EXPECT_EQ(ssh_chan_find(c, id), nullptr);
    }
    EXPECT_TRUE(Fatals().empty());
}

TEST_F(Ssh1Test, MessagesForChannelsThatDoNotExistEndTheSession) {
    struct Case {
        int type;
        bool half_open; // the channel exists, still opening
        std::string body_after_id;
        const char* text;
    } cases[] = {
        {SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, false, Be32(5),
         "Received CHANNEL_OPEN_CONFIRMATION for nonexistent channel 999"},
        {SSH1_MSG_CHANNEL_OPEN_FAILURE, false, "",
         "Received CHANNEL_OPEN_FAILURE for nonexistent channel 999"},
        {SSH1_MSG_CHANNEL_DATA, false, Str("x"),
         "Received CHANNEL_DATA for nonexistent channel 999"},
        {SSH1_MSG_CHANNEL_CLOSE, false, "", "Received CHANNEL_CLOSE for nonexistent channel 999\n"},
        {SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, false, "",
         "Received CHANNEL_CLOSE_CONFIRMATION for nonexistent channel 999\n"},
        {SSH1_MSG_CHANNEL_CLOSE, true, "", "Received CHANNEL_CLOSE for half-open channel 999\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        Fatals().clear();
        sshconn* c = DataPhase();
        uint32_t id = 999;
        if (k.half_open) {
            sshchan* ch = ssh_chan_new_port(c, nullptr);
            id = ch->local_id;
        }
        std::string text = k.text;
        if (k.half_open) text.replace(text.find("999"), 3, std::to_string(id));
        Dispatch(c, k.type, Be32(id) + k.body_after_id);
        ASSERT_EQ(Fatals().size(), 1u);
        EXPECT_EQ(Fatals()[0], text);
        EXPECT_EQ(c->state, SSH_STATE_CLOSED);
    }
}

TEST_F(Ssh1Test, ExitStatusIsConfirmedAndEndsTheSessionCleanly) {
    sshconn* c = DataPhase();
    Dispatch(c, SSH1_SMSG_EXIT_STATUS, Be32(3));
    std::vector<Wire> w = Packets(sock_.written);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].type, SSH1_CMSG_EXIT_CONFIRMATION);
    EXPECT_EQ(c->exitcode, 3);
    EXPECT_TRUE(c->clean_exit);
    EXPECT_TRUE(Fatals().empty());
}

int held_output;
int HeldOutput(void*, int, const char*, int) {
    return held_output;
}

TEST_F(Ssh1Test, StandardOutputThrottlesUntilTheFrontEndCatchesUp) {
    sshconn* c = DataPhase();
    frontend_set_output(HeldOutput);
    held_output = 0x8000;
    Dispatch(c, SSH1_SMSG_STDOUT_DATA, Str("a"));
    EXPECT_EQ(sock_.frozen, 0) << "at the limit, not past it";
    held_output = 0x8001;
    Dispatch(c, SSH1_SMSG_STDERR_DATA, Str("b"));
    Dispatch(c, SSH1_SMSG_STDOUT_DATA, Str("c"));
    EXPECT_EQ(sock_.frozen, 1);
    EXPECT_EQ(c->conn_throttle_count, 1) << "one count however much arrives";
    sshb_unthrottle(c, 0x8000);
    EXPECT_EQ(sock_.frozen, 1);
    sshb_unthrottle(c, 0x7fff);
    EXPECT_EQ(sock_.frozen, 0);
    EXPECT_EQ(c->conn_throttle_count, 0);
    Dispatch(c, SSH1_SMSG_STDOUT_DATA, "");
    ASSERT_EQ(Fatals().size(), 1u);
    EXPECT_EQ(Fatals()[0], "Incoming terminal data packet was badly formed");
    frontend_set_output(nullptr);
}

TEST_F(Ssh1Test, InputLeavesInChunksOf512Bytes) {
    sshconn* c = DataPhase();
    std::string input(1100, 'i');
    sshb_send(c, input.data(), static_cast<int>(input.size()));
    LoopWaits(c);
    std::vector<Wire> w = Packets(sock_.written);
    ASSERT_EQ(w.size(), 3u);
    std::string joined;
    for (const Wire& x : w) {
        EXPECT_EQ(x.type, SSH1_CMSG_STDIN_DATA);
        joined += x.body.substr(4, U32(x.body));
    }
    EXPECT_EQ(U32(w[0].body), 512u);
    EXPECT_EQ(U32(w[2].body), 76u);
    EXPECT_EQ(joined, input);
}

struct SeenPrompt {
    std::string name, instruction, item;
    int echo;
};
std::vector<SeenPrompt> seen_prompts;
int RecordPrompt(prompt_set* set) {
    seen_prompts.push_back({set->name ? set->name : "", set->instruction ? set->instruction : "",
                            set->n_prompts ? set->prompts[0].prompt : "",
                            set->n_prompts ? set->prompts[0].echo : -1});
    std::snprintf(set->prompts[0].result, set->prompts[0].result_size, "42");
    return 1;
}

TEST_F(Ssh1Test, ChallengePromptsShowTheChallengeAsInstructionOrAsTheItem) {
    struct Case {
        bool tis;
        std::string challenge;
        SeenPrompt want;
    } cases[] = {
        {true,
         "Code 1234",
         {"SSH TIS authentication", "Using TIS authentication.\nCode 1234", "Response: ", 0}},
        {true,
         "Code:\nAnswer? ",
         {"SSH TIS authentication", "Using TIS authentication.", "Code:\nAnswer? ", 0}},
        {false,
         "Card 7",
         {"SSH CryptoCard authentication", "Using CryptoCard authentication.\nCard 7",
          "Response: ", 0}},
        {false,
         "Card\n7: ",
         {"SSH CryptoCard authentication", "Using CryptoCard authentication.", "Card\n7: ", 0}},
    };
    frontend_set_answer_source(RecordPrompt);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.challenge);
        seen_prompts.clear();
        sshconn* c = NewConn(1);
        c->cfg.try_tis_auth = 1;
        ssh1_state* s = ssh1_state_of(c);
        s->auths_mask = 1u << (k.tis ? SSH1_AUTH_TIS : SSH1_AUTH_CCARD);
        s->key_tried = true;
        s->step = SSH1_LOGIN_USER_REPLY;
        sock_.written.clear();
        Dispatch(c, SSH1_SMSG_FAILURE, "");
        Dispatch(c, k.tis ? SSH1_SMSG_AUTH_TIS_CHALLENGE : SSH1_SMSG_AUTH_CCARD_CHALLENGE,
                 Str(k.challenge));
        ASSERT_EQ(seen_prompts.size(), 1u);
        EXPECT_EQ(seen_prompts[0].name, k.want.name);
        EXPECT_EQ(seen_prompts[0].instruction, k.want.instruction);
        EXPECT_EQ(seen_prompts[0].item, k.want.item);
        EXPECT_EQ(seen_prompts[0].echo, 0);
        std::vector<Wire> w = Packets(sock_.written);
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].type, k.tis ? SSH1_CMSG_AUTH_TIS : SSH1_CMSG_AUTH_CCARD);
        EXPECT_EQ(w[1].type, k.tis ? SSH1_CMSG_AUTH_TIS_RESPONSE : SSH1_CMSG_AUTH_CCARD_RESPONSE);
        EXPECT_EQ(w[1].body, Str("42"));
    }
    frontend_set_answer_source(nullptr);
}

TEST_F(Ssh1Test, SpecialsListAndIgnoreFollowPeerBug01) {
    for (unsigned bugs : {0u, unsigned(BUG_CHOKES_ON_SSH1_IGNORE)}) {
        SCOPED_TRACE(bugs);
        sshconn* c = DataPhase();
        c->bugs = bugs;
        const auto* list = static_cast<const special_cmd*>(sshb_specials(c));
        sshb_special(c, 6);
        std::vector<Wire> w = Packets(sock_.written);
        if (bugs) {
            EXPECT_EQ(list, nullptr);
            EXPECT_TRUE(w.empty());
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_STREQ(list[0].text, "IGNORE message");
            EXPECT_EQ(list[0].code, 6);
            EXPECT_EQ(list[1].code, 33);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].type, SSH1_MSG_IGNORE);
        }
    }
}

} // namespace
