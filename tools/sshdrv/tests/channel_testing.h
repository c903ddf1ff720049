// Helpers of the session tests: one driver run in session mode with its
// standard input from a file and its output, error stream and log kept
// apart.
#pragma once

#include "tools/sshdrv/tests/kex_testing.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace sshdrv_testing {

struct SessionRun {
    int code = -1;
    std::string out, err, log;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// The driver with -session and the arguments; standard input from the file
// (none: /dev/null).
inline SessionRun RunSession(const fs::path& dir, const std::vector<std::string>& args,
                             const fs::path& input = {}) {
    std::string cmd = "TAGSTAGE_DEVICE_ROOT=" + Quote((dir / "device").string()) + " " +
                      SSHDRV_PROGRAM + " -hostkeys '\\hostkeys' -session -log " +
                      Quote((dir / "session.log").string());
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += Quote(a);
    }
    cmd += " < " + (input.empty() ? std::string("/dev/null") : Quote(input.string()));
    cmd += " > " + Quote((dir / "session.out").string()) + " 2> " +
           Quote((dir / "session.err").string());
    int status = std::system(cmd.c_str());
    SessionRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Read(dir / "session.out");
    r.err = Read(dir / "session.err");
    r.log = Read(dir / "session.log");
    return r;
}

} // namespace sshdrv_testing
