#include "ssh/sftp/tests/child_backend.h"

#include "ssh/sftp/session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sftp_test {

namespace {

std::vector<std::string> command;
size_t cut_output, cut_input;

struct child {
    pid_t pid = -1;
    int in = -1, out = -1; // the child's standard input and output
    std::string queue;     // waiting for the pipe
    bool eof_pending = false;
    int exit_code = -1;
    size_t from_child = 0, to_child = 0;
};

child* live;
sshcfg last_cfg;
std::string last_host;
int last_port;

void reap(child* c) {
    if (c->out >= 0) ::close(c->out);
    c->out = -1;
    if (c->in >= 0) ::close(c->in);
    c->in = -1;
    if (c->pid > 0) {
        int status = 0;
        ::waitpid(c->pid, &status, 0);
        c->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        c->pid = -1;
    }
}

void cut(child* c) {
    if (c->pid > 0) ::kill(c->pid, SIGKILL);
    reap(c);
}

void flush(child* c) {
    while (c->in >= 0 && !c->queue.empty()) {
        size_t n = c->queue.size();
        if (cut_input && c->to_child + n > cut_input) n = cut_input - c->to_child;
        ssize_t w = n ? ::write(c->in, c->queue.data(), n) : 0;
        if (w < 0 && errno == EAGAIN) return;
        if (w <= 0) {
            c->queue.clear();
            if (n == 0) cut(c);
            return;
        }
        c->queue.erase(0, static_cast<size_t>(w));
        c->to_child += static_cast<size_t>(w);
        if (cut_input && c->to_child >= cut_input) {
            cut(c);
            return;
        }
    }
    if (c->in >= 0 && c->queue.empty() && c->eof_pending) {
        ::close(c->in);
        c->in = -1;
    }
}

const char* child_init(void*, void** handle, const sshcfg* cfg, const char* host, int port, char**,
                       int, int) {
    std::signal(SIGPIPE, SIG_IGN);
    last_cfg = *cfg;
    last_host = host;
    last_port = port;
    int in[2], out[2];
    if (::pipe(in) || ::pipe(out)) return "cannot make pipes";
    pid_t pid = ::fork();
    if (pid < 0) return "cannot start the server";
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (auto& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    auto* c = new child;
    c->pid = pid;
    c->in = in[1];
    c->out = out[0];
    ::fcntl(c->in, F_SETFL, ::fcntl(c->in, F_GETFL) | O_NONBLOCK);
    live = c;
    *handle = c;
    return nullptr;
}

void child_free(void* handle) {
    auto* c = static_cast<child*>(handle);
    if (c->in >= 0) ::close(c->in);
    c->in = -1;
    if (c->pid > 0) {
        // Closed input ends a server; one that is stuck is stopped. A loaded
        // machine may take long to end a Python server: a minute bounds a hang.
        for (int i = 0; i < 60000; ++i) {
            int status;
            if (::waitpid(c->pid, &status, WNOHANG) == c->pid) {
                c->pid = -1;
                break;
            }
            ::usleep(1000);
        }
        if (c->pid > 0) ::kill(c->pid, SIGKILL);
    }
    reap(c);
    if (live == c) live = nullptr;
    delete c;
}

int child_send(void* handle, const char* data, int len) {
    auto* c = static_cast<child*>(handle);
    c->queue.append(data, static_cast<size_t>(len));
    flush(c);
    return static_cast<int>(c->queue.size());
}

void child_special(void* handle, int code) {
    auto* c = static_cast<child*>(handle);
    if (code != 12) return;
    c->eof_pending = true;
    flush(c);
}

int child_connected(void* handle) {
    return static_cast<child*>(handle)->out >= 0;
}

int child_exitcode(void* handle) {
    auto* c = static_cast<child*>(handle);
    return c->out >= 0 ? -1 : c->exit_code;
}

int child_sendok(void* handle) {
    auto* c = static_cast<child*>(handle);
    return c->out >= 0 && !c->eof_pending;
}

const backend_ops ops = {child_init,
                         child_free,
                         nullptr,
                         child_send,
                         nullptr,
                         nullptr,
                         child_special,
                         nullptr,
                         child_connected,
                         child_exitcode,
                         child_sendok,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         0};

} // namespace

const sshcfg& LastSettings() {
    return last_cfg;
}

const std::string& LastHost() {
    return last_host;
}

int LastPort() {
    return last_port;
}

void SetServerCommand(const std::vector<std::string>& argv) {
    command = argv;
}

void CutAfterOutput(size_t bytes) {
    cut_output = bytes;
}

void CutAfterInput(size_t bytes) {
    cut_input = bytes;
}

const backend_ops& ChildBackend() {
    return ops;
}

void UseChildBackend() {
    sftpcli_use_backend(&ops, ChildWait);
}

int ChildWait() {
    child* c = live;
    if (!c || c->out < 0) return -1;
    pollfd p[2] = {{c->out, POLLIN, 0}, {c->in, POLLOUT, 0}};
    int n = (c->in >= 0 && !c->queue.empty()) ? 2 : 1;
    if (::poll(p, static_cast<nfds_t>(n), -1) < 0) return errno == EINTR ? 0 : -1;
    if (n == 2 && p[1].revents) flush(c);
    if (c->out >= 0 && p[0].revents) {
        char buf[65536];
        ssize_t r = ::read(c->out, buf, sizeof buf);
        if (r <= 0) {
            reap(c);
            return 0;
        }
        size_t give = static_cast<size_t>(r);
        bool cutting = cut_output && c->from_child + give >= cut_output;
        if (cutting) give = cut_output - c->from_child;
        c->from_child += give;
        sftpcli_from_backend(nullptr, 0, buf, static_cast<int>(give));
        if (cutting) cut(c);
    }
    return 0;
}

} // namespace sftp_test
