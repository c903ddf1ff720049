"""Runs the commands of README.md as a newcomer pastes them, and checks them.

  python3 tools/readme_commands.py [--build DIR]

Every indented command block of README.md runs in a scratch copy of tools/
whose build/ is DIR (default: build/ of the repository, which must hold
Tagstage and cedev). Three kinds are checked without being run: the package
install (its list must be the one .ci/run installs), the build lines (DIR is
that build), and tools/test.sh (the whole suite, which CI runs on its own);
the benchmark runs and the SSH commands, which need their own Release build
and an SSH server on port 2222, are listed but not run.
The test server's port 5494 becomes a free port, so that the check runs
beside other servers. Each command must end with 0 and do what the README
says; the scratch copy must end with no file beyond device/. Exit code 0
when every command passed; prints one line per command.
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

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_PORT = "5494"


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
        return subprocess.run(["bash", "-c", command], cwd=self.scratch, env=self.env,
                              capture_output=True, text=True, timeout=timeout)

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
        elif " -P 2222 " in command or "-p 2222" in command:
            self.report(True, command[:60] + "...  (not run: needs an SSH server on port 2222)")
        elif "dsserver.server" in command:
            self.server(command.replace(DEMO_PORT, self.port))
        elif command.startswith("tools/demo.sh"):
            r = self.run(command)
            said = ("the device registered (message 22)" in r.stdout and
                    "Enrolment goal reached" in r.stdout)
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
