"""Runs the commands of README.md as a newcomer pastes them, and checks them.

  python3 tools/readme_commands.py [--build DIR]

Every indented command block of README.md runs in a scratch copy of tools/
whose build/ is DIR (default: build/ of the repository, which must hold
Tagstage and cedev). Three kinds are checked without being run: the package
install (its list must be the one .ci/run installs), the build lines (DIR is
that build), and tools/test.sh (the whole suite, which CI runs on its own);
the benchmark runs, which need their own Release build, are listed but not
run. The SSH and SFTP examples run against the README's own sshd line, given
a configuration of Debian's defaults with a host key of the run's own and
loopback only, for a user made for the run whose home is $HOME of the
commands (they need root and /usr/sbin/sshd; without them they are listed as
not run). The test server's port 5494 and the SSH server's port 2222 become
free ports, so that the check runs beside other servers. Each command must
end with 0 and do what the README says; the scratch copy must end with no
file beyond device/. Exit code 0 when every command passed; prints one line
per command.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_PORT = "5494"
# What the demo's summary says: the registration, the goal, and what the
# server sent by name.
DEMO_SAYS = (
    "the device registered (message 22)", "Enrolment goal reached",
    'the root certificate (message 33, kind 1): "CN=Fleetwarden Demo Root,O=Fleetwarden Demo"',
    "the agent's certificate (message 33, kind 4, with its key): "
    '"CN=Remote Tidewarden Agent,O=Fleetwarden Demo"',
    'the file "\\IPSM\\Demo\\handbook.txt"', 'the package "FWAgent_version_2.5"',
)
SSH_PORT = "2222"
SSHD = "/usr/sbin/sshd"
# sshd's settings as Debian 12 ships them (its sshd_config without comments);
# the README's sshd line adds what the client needs.
DEBIAN_SSHD = """KbdInteractiveAuthentication no
UsePAM yes
X11Forwarding yes
PrintMotd no
AcceptEnv LANG LC_*
Subsystem sftp /usr/lib/openssh/sftp-server
"""


def command_blocks(text):
    """The indented blocks of a Markdown text whose first word is a command."""
    blocks, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
            continue
        if block:
            blocks.append(block)
            block = []
    commands = []
    for b in blocks:
        words = shlex.split(b[0], posix=True) if b else []
        while words and re.match(r"^[A-Z_]+=", words[0]):
            words = words[1:]
        if words and (words[0] in ("cd", "sudo") or "/" in words[0] or shutil.which(words[0])):
            commands.extend(b)
    return commands


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ci_packages():
    text = open(os.path.join(REPO, ".ci", "run"), encoding="utf-8").read()
    text = text.replace("\\\n", " ")
    m = re.search(r"apt-get install ([^\n>]*)", text)
    return sorted(w for w in m.group(1).split() if not w.startswith("-"))


class SshServer:
    """The README's sshd line, run with a configuration of the run's own (Debian's
    defaults, a host key of its own, loopback only), and a user made for the run,
    whose home the SSH examples see as $HOME."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tagstage-readme-sshd-")
        os.chmod(self.dir, 0o755)  # the user reaches its home inside
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        self.user = "tgreadme%d" % os.getpid()
        self.proc = None
        made = subprocess.run(["useradd", "-M", "-d", self.home, "-s", "/bin/sh", self.user],
                              capture_output=True, text=True)
        self.made_user = made.returncode == 0
        if not self.made_user:
            raise OSError("useradd failed: " + made.stderr.strip())
        shutil.chown(self.home, self.user, self.user)
        key = os.path.join(self.dir, "host_rsa")
        subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-N", "", "-f", key], check=True,
                       capture_output=True)
        self.config = os.path.join(self.dir, "sshd_config")
        with open(self.config, "w") as f:
            f.write(DEBIAN_SSHD + "HostKey %s\nListenAddress 127.0.0.1\nPidFile none\n" % key)
        self.log = os.path.join(self.dir, "sshd.log")
        self.port = str(free_port())

    def start(self, command, env):
        """The README's line with this configuration and port; True once it listens."""
        line = command.replace(SSHD, "%s -f %s" % (SSHD, self.config), 1)
        line = line.replace(SSH_PORT, self.port)
        if line.startswith("sudo "):
            line = line[len("sudo "):]
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(["bash", "-c", "exec " + line], env=env,
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if "Server listening" in self.read_log():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def read_log(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # userdel waits for the lock of /etc/passwd (other tests make users
        # too) and for the user's last session process to end.
        deadline = time.monotonic() + 60
        while self.made_user and time.monotonic() < deadline:
            if subprocess.run(["userdel", self.user], capture_output=True).returncode == 0:
                break
            time.sleep(0.2)
        shutil.rmtree(self.dir, ignore_errors=True)


def ssh_server():
    """The SSH server of the examples, or why there is none."""
    if os.getuid() != 0:
        return None, "needs root to make a user and run sshd"
    if not os.access(SSHD, os.X_OK):
        return None, "needs %s (openssh-server)" % SSHD
    try:
        return SshServer(), ""
    except (OSError, subprocess.CalledProcessError) as e:
        return None, str(e)


def needs_ssh(command):
    """The commands of the SSH examples: the server, its port, the user and its home."""
    return SSH_PORT in command or "~/" in command or SSHD in command or "/run/sshd" in command


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def sftp_done(runner):
    """The batch's get and put: the remote a.txt on the device, the device's a.txt
    as the remote b.txt."""
    read = read_file
    home = runner.ssh.home
    got = read(os.path.join(runner.scratch, "device", "fs", "a.txt"))
    put = read(os.path.join(home, "b.txt"))
    ok = got is not None and got == read(os.path.join(home, "a.txt")) and put is not None and \
        put == read(os.path.join(runner.scratch, "device", "fs", "data", "a.txt"))
    return ok, "the device's a.txt %r, the remote b.txt %r" % (got, put)


# What an SSH example must show beyond its exit code 0: (the command's words, a
# text its output holds, or a check of what it left).
SSH_EXPECTED = (
    ("hostkey-line", lambda r, run: (
        bool(read_file(os.path.join(run.scratch, "device", "fs", "Vireo", "sshhostkeys"))),
        "the store of known host keys is empty")),
    ("-stop-at-kexinit", lambda r, run: ("KEXINIT" in r.stdout, "no KEXINIT in its output")),
    ("-login", lambda r, run: ("Access granted" in r.stdout, "no \"Access granted\"")),
    ("sftpdrv", lambda r, run: sftp_done(run)),
)


class Runner:
    def __init__(self, build):
        self.build = build
        self.scratch = tempfile.mkdtemp(prefix="tagstage-readme-")
        shutil.copytree(os.path.join(REPO, "tools"), os.path.join(self.scratch, "tools"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(os.path.join(REPO, "README.md"), self.scratch)
        os.symlink(build, os.path.join(self.scratch, "build"))
        self.before = self.files()
        self.port = str(free_port())
        self.env = dict(os.environ)
        for k in ("TAGSTAGE_DEVICE_ROOT", "TAGSTAGE_CLOCK_SCALE"):
            self.env.pop(k, None)
        self.env["TAGSTAGE_DEMO_PORT"] = self.port
        self.failed = 0
        self.ssh, self.no_ssh = ssh_server()
        if self.ssh:
            self.env.update(HOME=self.ssh.home, USER=self.ssh.user, LOGNAME=self.ssh.user)

    def files(self):
        found = set()
        for root, dirs, names in os.walk(self.scratch):
            dirs[:] = [d for d in dirs if d != "__pycache__" and
                       not (root == self.scratch and d in ("build", "device"))]
            found.update(os.path.relpath(os.path.join(root, n), self.scratch) for n in names)
        return found

    def report(self, ok, command, why=""):
        print("%s  %s%s" % ("ok  " if ok else "FAIL", command, "" if ok else "\n      " + why))
        if not ok:
            self.failed += 1

    def run(self, command, timeout=180):
        # As root, "sudo" is left out (a fresh Debian has none).
        if os.getuid() == 0 and command.startswith("sudo "):
            command = command[len("sudo "):]
        return subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=self.scratch,
                              env=self.env, capture_output=True, text=True, timeout=timeout)

    def ssh_example(self, command):
        if not self.ssh:
            self.report(True, command[:60] + "...  (not run: %s)" % self.no_ssh)
        elif command.startswith(("sudo " + SSHD, SSHD)):
            self.report(self.ssh.start(command, self.env), command,
                        "sshd did not listen: " + self.ssh.read_log()[-2000:])
        else:
            r = self.run(command.replace(SSH_PORT, self.ssh.port))
            ok = r.returncode == 0
            why = "exit code %d: %s" % (r.returncode, (r.stdout + r.stderr)[-2000:])
            for words, expected in SSH_EXPECTED:
                if ok and words in command:
                    ok, why = expected(r, self)
                    why += "\n" + (r.stdout + r.stderr)[-2000:]
            self.report(ok, command, why)

    def check(self, command):
        if command.startswith("sudo apt-get update"):
            self.report(True, command + "  (not run: the package index)")
        elif command.startswith("sudo apt-get install"):
            listed = sorted(w for w in command.split()[3:] if not w.startswith("-"))
            self.report(listed == ci_packages(), command[:60] + "...  (the list of .ci/run)",
                        "the README lists %s, .ci/run %s" % (listed, ci_packages()))
        elif command.startswith("cmake "):
            built = all(os.access(os.path.join(self.build, p), os.X_OK)
                        for p in ("enrol/Tagstage", "tools/cedev/cedev"))
            self.report(built and " build" in command, command + "  (not run: built already)",
                        "no Tagstage and cedev in %s" % self.build)
        elif command.startswith("tools/test.sh"):
            path = os.path.join(REPO, "tools", "test.sh")
            ok = os.access(path, os.X_OK) and subprocess.run(["bash", "-n", path]).returncode == 0
            self.report(ok, command + "  (not run: the whole suite, which CI runs)")
        elif command.startswith(("build-bench/", "tools/fwdbench/", "tools/sftpbench/",
                                 "tools/regbench/", "tools/startbench/")):
            self.report(True, command + "  (not run: the benchmarks' own Release build)")
        elif needs_ssh(command):
            self.ssh_example(command)
        elif "dsserver.server" in command:
            self.server(command.replace(DEMO_PORT, self.port))
        elif command.startswith("tools/demo.sh"):
            r = self.run(command)
            said = all(text in r.stdout for text in DEMO_SAYS)
            self.report(r.returncode == 0 and said, command,
                        "exit code %d\n%s%s" % (r.returncode, r.stdout[-2000:], r.stderr[-2000:]))
        else:
            r = self.run(command)
            ok = r.returncode == 0
            why = "exit code %d: %s" % (r.returncode, (r.stderr or r.stdout)[-1000:])
            if ok and command.startswith("cat device/") and command.endswith("/zda.ini"):
                ok = "SiteName=Demo site" in r.stdout
                why = "no SiteName=Demo site in\n" + r.stdout
            self.report(ok, command, why)

    def server(self, command):
        """A server runs until stopped: it must listen, then stop on Ctrl-C."""
        p = subprocess.Popen(["bash", "-c", "exec " + command.replace("cd tools && ", "")],
                             cwd=os.path.join(self.scratch, "tools"), env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = p.stdout.readline()
        p.send_signal(signal.SIGINT)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        self.report(line.startswith("listening on 127.0.0.1:%s" % self.port) and p.returncode == 0,
                    command, "said %r, exit code %s: %s" % (line, p.returncode, p.stderr.read()))

    def finish(self):
        if self.ssh:
            self.ssh.stop()
        extra = sorted(self.files() - self.before)
        self.report(not extra, "(the tree holds no new files outside device/)",
                    "new files: %s" % ", ".join(extra))
        shutil.rmtree(self.scratch, ignore_errors=True)


def bootstrap_matches(runner, text):
    """The README's bootstrap file is the one the demo wrote."""
    m = re.search(r"\n\n((?:    \[Connection\]\n)(?:    .*\n)+)", text)
    shown = [l[4:] for l in m.group(1).splitlines()] if m else []
    path = os.path.join(runner.scratch, "device", "fs", "IPSM", "FWBootstrap.ini")
    try:
        written = open(path, encoding="utf-8", newline="").read().replace(DEMO_PORT, "PORT")
    except OSError:
        written = ""
    written = written.replace(runner.port, "PORT").split("\r\n")[:-1]
    shown = [l.replace(DEMO_PORT, "PORT") for l in shown]
    runner.report(shown == written and bool(shown),
                  "(the README's bootstrap file is the one the demo writes)",
                  "README %s, demo %s" % (shown, written))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(REPO, "build"))
    a = p.parse_args()
    text = open(os.path.join(REPO, "README.md"), encoding="utf-8").read()
    runner = Runner(os.path.abspath(a.build))
    try:
        for command in command_blocks(text):
            runner.check(command)
            if command.startswith("tools/demo.sh"):
                bootstrap_matches(runner, text)
    finally:
        runner.finish()
    print("%d commands checked, %d failed" % (len(command_blocks(text)) + 2, runner.failed))
    return 1 if runner.failed else 0


if __name__ == "__main__":
    sys.exit(main())
