"""The enrolment scenario of the test server: a device's whole way from its
first connection to the installed full agent.

  python3 -m dsserver.enrolment --work DIR [--port N] [--port-file F]
        [--record F] [--agent-size BYTES] [--udp-answer SPEC]...

DIR receives what the server hands out: a small PKI made with the openssl
tool (the root, the server's certificate, the agent's certificate as a PFX
with an empty password), the file that the device downloads in two passes,
and the two packages (built with dsserver/pcg.py). Then the server listens,
with TLS switched on in the middle of the first connection, asking every TLS
peer for a certificate of the root (a peer without one is accepted).

  connection 1 (clear): the registration (22), the configuration (23: Pulse,
      device name, the server list), the root certificate (33 kind 1), the
      switch to TLS (23 TLS=1) and, in TLS, the agent's certificate (33 kind 4)
  connection 2 (TLS): the registration, the file
      "\\IPSM\\Demo\\handbook.txt", dropped after three blocks
  connection 3 (TLS): the registration, the same file, resumed; the package
      list (24); both packages (30 and 25 each); "no more files" (25, 201);
      then the server holds the connection until the device leaves

Every install report (26) is acknowledged whenever it comes, also one that a
device sends before its registration. The server keeps each device's
connections apart (by the device ID of its first message), so many devices
enrol through one server at once, each through the three connections in turn.

--agent-size gives the agent package a file of that many random bytes
("\\Program Files\\Fleetwarden\\agent.bin", default 64 KiB). --udp-answer starts
the discovery responder (dsserver/discovery.py) with these answers.
"""

import argparse
import errno
import os
import subprocess
import sys
import time
import urllib.parse

from . import codec
from . import pcg
from .server import Server

BASE = "FWBase"
BASE_VERSION = "1.0"
AGENT = "FWAgent"
AGENT_VERSION = "2.5"
# regset sets values of existing keys only: the key is made first as a
# subkey of "Apps".
AGENT_KEY = "HKLM\\SOFTWARE\\Apps\\Bexa Fleetwarden Device Agent"
HANDBOOK = "\\IPSM\\Demo\\handbook.txt"
HANDBOOK_SIZE = 5 * 8192 + 100
DEVICE_NAME = "Demo Scanner"
PULSE_MS = 600000  # the device waits 12 minutes for a message: big transfers on a fast clock

# The message 30 and 25 flags of a plain file and of a package.
FILE_INFO, FILE_BLOCKS = 0x21, 2
PACKAGE_INFO, PACKAGE_BLOCKS = 0x1021, 3
NO_MORE_FILES = 201
# Acknowledged whenever it comes: a device that was stopped before the
# acknowledgement of a report sends it again first on its next connection.
INSTALL_REPORT = 26

LINKSTARTER = "#!/bin/sh\necho 'Linkstarter: the Fleetwarden agent starts'\n"


def _script(*lines):
    return "".join(line + "\r\n" for line in lines)


def base_spec():
    return {
        "compressed": True, "packname": BASE, "wrapver": 1, "buildver": 0,
        "verstr": BASE_VERSION,
        "entries": [
            {"name": "|\\prei.cmd", "data": _script("echo FWBase prei: preparing the device")},
            {"name": "|\\main.cmd", "data": _script(
                "installpackage", "echo FWBase main: the base files are in place")},
            {"name": "|\\posti.cmd", "data": _script("echo FWBase posti: base installed")},
            {"name": "|\\unins.cmd", "data": _script("echo FWBase unins: removing the base")},
            {"name": "\\Program Files\\Fleetwarden\\base.ini",
             "data": "[Base]\r\nVersion=1.0\r\n"},
        ],
    }


def agent_spec(agent_size):
    return {
        "compressed": True, "packname": AGENT, "wrapver": 2, "buildver": 5,
        "verstr": AGENT_VERSION,
        "entries": [
            {"name": "|\\prei.cmd", "data": _script(
                "echo FWAgent prei: the base package is there, installing the agent")},
            {"name": "|\\main.cmd", "data": _script(
                "installpackage",
                'regset %s "%s"' % tuple(AGENT_KEY.rsplit("\\", 1)),
                'regset "%s" Version %s' % (AGENT_KEY, AGENT_VERSION),
                'regset "%s" Folder "\\Program Files\\Fleetwarden"' % AGENT_KEY,
                "echo FWAgent main: the agent files and its key are in place")},
            {"name": "|\\posti.cmd", "data": _script("echo FWAgent posti: agent installed")},
            {"name": "|\\unins.cmd", "data": _script("echo FWAgent unins: removing the agent")},
            {"name": "\\Windows\\Startup\\Linkstarter.exe", "data": LINKSTARTER},
            {"name": "\\Program Files\\Fleetwarden\\agent.ini",
             "data": "[Agent]\r\nVersion=2.5\r\n"},
            {"name": "\\Program Files\\Fleetwarden\\agent.bin", "random": agent_size},
        ],
    }


def package_file(name, version):
    """The name the device files the package under in its temp folder."""
    return "%s_version_%s" % (name, version)


def master_ini():
    return [
        "[Packages]",
        "InstallOrder=%s,%s" % (BASE, AGENT),
        "Pck1=%s;Ver=%s;PkgId=101" % (BASE, BASE_VERSION),
        "Pck2=%s;Ver=%s;PkgId=102;DepPkg1=%s;DepVer1=%s" % (AGENT, AGENT_VERSION, BASE,
                                                           BASE_VERSION),
    ]


def _openssl(work, *args):
    subprocess.run(["openssl", *args], cwd=work, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_pki(work):
    """root.pem/der, server.pem/key (localhost, 127.0.0.1), agent.pfx."""
    subj = "/O=Fleetwarden Demo/CN="
    _openssl(work, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
             "-out", "root.pem", "-days", "3650", "-subj", subj + "Fleetwarden Demo Root",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    leaves = [("server", "localhost",
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"),
              ("agent", "Remote Tidewarden Agent", "extendedKeyUsage=clientAuth\n")]
    for name, cn, ext in leaves:
        with open(os.path.join(work, name + ".ext"), "w") as f:
            f.write(ext)
        _openssl(work, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                 "-out", name + ".csr", "-subj", subj + cn)
        _openssl(work, "x509", "-req", "-in", name + ".csr", "-CA", "root.pem", "-CAkey",
                 "root.key", "-CAcreateserial", "-out", name + ".pem", "-days", "825",
                 "-sha256", "-extfile", name + ".ext")
    _openssl(work, "x509", "-in", "root.pem", "-outform", "DER", "-out", "root.der")
    _openssl(work, "pkcs12", "-export", "-inkey", "agent.key", "-in", "agent.pem", "-name",
             "Agent Key", "-out", "agent.pfx", "-passout", "pass:")


def prepare(work, agent_size):
    """Everything the scenario hands out, in work."""
    os.makedirs(work, exist_ok=True)
    make_pki(work)
    with open(os.path.join(work, "handbook.txt"), "wb") as f:
        f.write(pcg._data({"size": HANDBOOK_SIZE}))
    for name, version, spec in ((BASE, BASE_VERSION, base_spec()),
                                (AGENT, AGENT_VERSION, agent_spec(agent_size))):
        with open(os.path.join(work, package_file(name, version) + ".pcg"), "wb") as f:
            f.write(pcg.build(spec))


def _q(text):
    """A field of a script step: ":", "," and "%" escaped."""
    return urllib.parse.quote(text, safe="")


def _info(name, flags, size):
    return "send:30:name=%s:flags=%d:size=%d,expect:30" % (_q(name), flags, size)


def scripts(work, address):
    """The steps of the three connections (the last for every later one)."""
    def path(f):
        return _q(os.path.join(work, f))

    config = "Pulse=%d;DeviceName=%s;DeploySvr1=%s" % (PULSE_MS, DEVICE_NAME, address)
    first = ["expect:22", "send:23:config=" + _q(config), "expect:1",
             "root33:" + path("root.der"), "expect:33",
             "send:23:config=TLS=1", "expect:1", "starttls", "expect:22",
             "pfx33:" + path("agent.pfx"), "expect:33", "close"]
    handbook = _info(HANDBOOK, FILE_INFO, HANDBOOK_SIZE).split(",")
    download = "download:%s:%s:%d" % (path("handbook.txt"), _q(HANDBOOK), FILE_BLOCKS)
    second = ["starttls", "expect:22"] + handbook + [download + ":3"]
    listing = codec.Writer()
    for line in master_ini():
        listing.string(line)
    third = ["starttls", "expect:22"] + handbook + [download,
                                       "send:24:count=2:hexdata=" + bytes(listing.b).hex(),
                                       "expect:1"]
    for name, version in ((BASE, BASE_VERSION), (AGENT, AGENT_VERSION)):
        stem = package_file(name, version)
        size = os.path.getsize(os.path.join(work, stem + ".pcg"))
        third += _info(stem, PACKAGE_INFO, size).split(",")
        third.append("download:%s:%s:%d" % (path(stem + ".pcg"), stem, PACKAGE_BLOCKS))
    third += ["send:25:command=%d:block=0" % ((PACKAGE_BLOCKS << 16) | NO_MORE_FILES),
              "acks:%d" % INSTALL_REPORT]
    return [first, second, third]


def main(argv=None):
    p = argparse.ArgumentParser(description="Test DS server: the enrolment scenario")
    p.add_argument("--work", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--record")
    p.add_argument("--agent-size", type=int, default=64 * 1024)
    p.add_argument("--udp-answer", action="append", default=[])
    p.add_argument("--udp-bind", default="127.255.255.255")
    a = p.parse_args(argv)
    work = os.path.abspath(a.work)
    try:
        server = Server(a.host, a.port, record=a.record, tls_later=True, per_device=True,
                        acknowledged=(INSTALL_REPORT,))
    except OSError as e:
        print("port %d is in use" % a.port if e.errno == errno.EADDRINUSE else
              "cannot listen on %s:%d: %s" % (a.host, a.port, e.strerror or e),
              file=sys.stderr, flush=True)
        return 1
    try:
        prepare(work, a.agent_size)
    except (OSError, subprocess.CalledProcessError) as e:
        print("cannot prepare the scenario in %s: %s" % (work, e), file=sys.stderr, flush=True)
        return 1
    server.use_tls(os.path.join(work, "server.pem"), os.path.join(work, "server.key"),
                   client_ca=os.path.join(work, "root.pem"), client_optional=True)
    server.scripts = scripts(work, "%s:%d" % (a.host, server.port))
    server.start()
    if a.udp_answer:
        server.start_responder(a.udp_answer, a.udp_bind)
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % server.port)
        os.replace(tmp, a.port_file)
    print("listening on %s:%d" % (a.host, server.port), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
