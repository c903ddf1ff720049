// X11 requests and opens against the scripted channel peer: the request's
// fields with the screen number of each display text, an open after a
// refused request, and the opens an enabled client refuses or accepts.
#include "tools/sshdrv/tests/channel_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace sshdrv_testing;

class X11Peer : public KexTest {
  protected:
    SessionRun Against(const std::string& scenario, std::vector<std::string> args) {
        Child peer;
        fs::remove(dir_ / "port");
        peer.Start({TAGSTAGE_TEST_PYTHON,
                    TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/channel_peer.py",
                    (dir_ / "port").string(), (dir_ / "peer.events").string(),
                    (dir_ / "rsa").string(), scenario},
                   dir_ / "peer.log");
        EXPECT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }))
            << Read(dir_ / "peer.log");
        int port = std::stoi(Read(dir_ / "port"));
        Trust("rsa", port);
        std::vector<std::string> all = {
            "-P", std::to_string(port), "-l", "someone", "-pw", "pw", "-T", "-X"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("127.0.0.1");
        all.push_back("true");
        SessionRun r = RunSession(dir_, all);
        peer.Wait();
        events_ = Read(dir_ / "peer.events");
        return r;
    }
    std::string events_;
};

// A loopback listener that never accepts: connections complete in its backlog.
struct Display {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Display() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Display() { ::close(fd); }
    std::string Text() const { return "127.0.0.1:" + std::to_string(port - 6000); }
};

TEST_F(X11Peer, RequestCarriesTheFakeAuthorisationAndTheScreenNumber) {
    struct Case {
        const char* display;
        const char* auth;
        const char* request;
    } cases[] = {
        {"", "1", "single 0 MIT-MAGIC-COOKIE-1 32 hex screen 0"},
        {":1", "1", "single 0 MIT-MAGIC-COOKIE-1 32 hex screen 0"},
        {"host:2", "2", "single 0 XDM-AUTHORIZATION-1 32 hex screen 0"},
        {"host:2.1", "1", "single 0 MIT-MAGIC-COOKIE-1 32 hex screen 1"},
        {"unix:0.3", "1", "single 0 MIT-MAGIC-COOKIE-1 32 hex screen 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        SessionRun r = Against("x11-refused", {"-x11-display", c.display, "-x11-auth", c.auth});
        EXPECT_TRUE(Has(events_, std::string("request x11-req ") + c.request + "\n")) << events_;
        EXPECT_EQ(r.code, 0) << r.log;
    }
}

TEST_F(X11Peer, OpenWithoutAGrantedRequestIsRefused) {
    SessionRun r = Against("x11-refused", {});
    EXPECT_TRUE(Has(r.log, "Requesting X11 forwarding\nX11 forwarding refused\n")) << r.log;
    EXPECT_TRUE(Has(events_, "refused x11 200 2 X11 forwarding is not enabled\n")) << events_;
    EXPECT_TRUE(Has(r.log, "Rejected channel open: X11 forwarding is not enabled")) << r.log;
    EXPECT_EQ(r.code, 0) << r.log;
}

TEST_F(X11Peer, OpensOnceEnabled) {
    Display display;
    struct Case {
        std::string display;
        const char* second; // the peer's line for the second open
    } cases[] = {
        {display.Text(), "open reply 91 for 202"},
        {"unix:0", "refused x11 202 2 Unable to open an X11 connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        SessionRun r = Against("x11-opens", {"-x11-display", c.display});
        EXPECT_TRUE(Has(r.log, "X11 forwarding enabled")) << r.log;
        // A maximum packet of 0 could carry nothing: refused before the display is opened.
        EXPECT_TRUE(Has(events_, "refused x11 201 2 Maximum packet of 0\n")) << events_;
        EXPECT_TRUE(Has(events_, std::string(c.second) + "\n")) << events_;
        EXPECT_EQ(r.code, 0) << r.log;
    }
}

} // namespace
