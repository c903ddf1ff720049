// Connect to both NEWKEYS against sshd, for each key-exchange method
// with an RSA host key, aes128-ctr and hmac-sha1: the client (through
// sshdrv) beside OpenSSH's ssh -vvv, each timed from its start to the line
// that marks the server's NEWKEYS read. Both times include starting the
// process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Server {
    fs::path dir;
    int port = 0;
    pid_t pid = -1;
    explicit Server(const char* method) {
        char tmpl[] = "/tmp/kex-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::system(("ssh-keygen -q -t rsa -b 2048 -N '' -f " + (dir / "rsa").string()).c_str());
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        port = ntohs(a.sin_port);
        std::ofstream(dir / "sshd_config")
            << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "rsa").string()
            << "\nPidFile none\nUsePAM no\nStrictModes no\nHostKeyAlgorithms ssh-rsa\n"
            << "KexAlgorithms " << method << "\n"
            << "Ciphers aes128-ctr\nMACs hmac-sha1\nLogLevel ERROR\n";
        std::system(("mkdir -p " + (dir / "device/fs").string() +
                     " && " SSHDRV_DIR "/hostkey-line 127.0.0.1 " + std::to_string(port) + " < " +
                     (dir / "rsa.pub").string() + " > " + (dir / "device/fs/hostkeys").string())
                        .c_str());
        if (::getuid() == 0) std::system(("chown -R nobody " + dir.string()).c_str());
        pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string conf = (dir / "sshd_config").string();
            if (::getuid() == 0)
                ::execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup",
                         "--clear-groups", "/usr/sbin/sshd", "-D", "-f", conf.c_str(), nullptr);
            ::execl("/usr/sbin/sshd", "sshd", "-D", "-f", conf.c_str(), nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Server() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(dir);
    }
};

const char* const kMethods[] = {"diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1",
                                "diffie-hellman-group-exchange-sha1",
                                "diffie-hellman-group-exchange-sha256"};

// One sshd per method, offering that method alone.
Server& TheServer(int m) {
    static std::unique_ptr<Server> servers[4];
    if (!servers[m]) servers[m] = std::make_unique<Server>(kMethods[m]);
    return *servers[m];
}

// Seconds from the start of the program to the first output line holding
// the mark; the program is then stopped.
double TimeToLine(const std::vector<std::string>& argv, const std::string& mark,
                  const std::string& device) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::setenv("TAGSTAGE_DEVICE_ROOT", device.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    double seconds = -1;
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
        if (text.find(mark) != std::string::npos) {
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    ::kill(pid, SIGTERM);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return seconds;
}

void Run(benchmark::State& state, bool ours) {
    int m = static_cast<int>(state.range(0));
    Server& s = TheServer(m);
    std::string port = std::to_string(s.port);
    std::string device = (s.dir / "device").string();
    std::vector<std::string> argv;
    std::string mark;
    if (ours) {
        argv = {SSHDRV_DIR "/sshdrv", "-hostkeys", "\\hostkeys", "-P", port, "127.0.0.1"};
        mark = "server->client MAC algorithm";
    } else {
        argv = {"ssh",      "-vvv",
                "-F",       "/dev/null",
                "-o",       std::string("KexAlgorithms=") + kMethods[m],
                "-o",       "HostKeyAlgorithms=ssh-rsa",
                "-o",       "StrictHostKeyChecking=no",
                "-o",       "UserKnownHostsFile=/dev/null",
                "-o",       "BatchMode=yes",
                "-c",       "aes128-ctr",
                "-m",       "hmac-sha1",
                "-p",       port,
                "127.0.0.1"};
        mark = "SSH2_MSG_NEWKEYS received";
    }
    for (auto _ : state) {
        double t = TimeToLine(argv, mark, device);
        if (t < 0) {
            state.SkipWithError("the mark line never came");
            break;
        }
        state.SetIterationTime(t);
    }
    state.SetLabel(kMethods[m]);
}

void BM_OursConnectToNewkeys(benchmark::State& state) {
    Run(state, true);
}
void BM_OpenSshConnectToNewkeys(benchmark::State& state) {
    Run(state, false);
}

BENCHMARK(BM_OursConnectToNewkeys)->DenseRange(0, 3)->UseManualTime()->Iterations(10);
BENCHMARK(BM_OpenSshConnectToNewkeys)->DenseRange(0, 3)->UseManualTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
