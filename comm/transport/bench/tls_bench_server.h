// The TLS benchmarks' peer: "openssl s_server -WWW" on loopback (TLS 1.2) with
// the test PKI's server certificate, serving the PKI's folder; and a device
// that trusts its root and connects with TLS.
#pragma once

#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"
#include "comm/transport/bench/listener.h"
#include "platform/app_key.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// The CPU time (user and system) of this process (RUSAGE_SELF) or of its
// waited-for children (RUSAGE_CHILDREN), in milliseconds.
inline double CpuMs(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

class TlsBenchServer {
  public:
    // portSalt keeps the servers of one program on distinct ports.
    explicit TlsBenchServer(int portSalt) {
        port_ = 20000 + static_cast<int>((::getpid() + portSalt) % 20000);
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(pki_.Dir().c_str()) != 0) ::_exit(127);
            std::string accept = "127.0.0.1:" + std::to_string(port_);
            ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert",
                     "server.pem", "-key", "server.key", "-tls1_2", "-WWW", "-quiet",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        WaitForListener(port_);
    }
    ~TlsBenchServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    TlsBenchServer(const TlsBenchServer&) = delete;
    TlsBenchServer& operator=(const TlsBenchServer&) = delete;

    int Port() const { return port_; }
    const ce::testing::TestPki& Pki() const { return pki_; }

    // Puts the root on the device, switches TLS on and returns the server's
    // address for SC::Connect.
    std::u16string TrustedBy(ce::testing::FreshDevice& device) const {
        std::filesystem::copy_file(pki_.Path("root.der"), device.Fs() / "root.der");
        RegWriteAppString(u"TLS", u"1");
        RegWriteAppString(u"RootCA", u"\\root.der");
        std::u16string address = u"127.0.0.1:";
        for (char c : std::to_string(port_))
            address.push_back(static_cast<char16_t>(c));
        return address;
    }

  private:
    ce::testing::TestPki pki_;
    pid_t pid_ = -1;
    int port_ = 0;
};
