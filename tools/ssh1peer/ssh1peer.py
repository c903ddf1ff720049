#!/usr/bin/python3
"""A scripted SSH-1 server for the client's tests: it listens on a loopback
port, writes the port number to a file, serves one connection as its options
say, logs what it saw as JSON lines, and exits 0 when the session ran its
script to the end, else 1. docs/ssh1-peer.md describes every option.

    ssh1peer.py --port-file FILE [options]
"""
import argparse
import os
import re
import socket
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ssh1crypto as crypto  # noqa: E402
from ssh1login import AUTH_BITS, Login, ScriptEnd  # noqa: E402
from ssh1session import Session  # noqa: E402
from ssh1wire import ClientGone, Conn, EventLog, ProtocolError  # noqa: E402

FAULTS = ["no-public-key", "short-cookie", "bad-keys", "bits-too-large", "no-session-success",
          "bizarre-rsa", "bizarre-rsa-response", "bad-challenge", "close-nonexistent",
          "close-half-open", "open-confirm-nonexistent", "open-failure-nonexistent",
          "data-nonexistent", "disconnect", "debug", "strange-auth-reply"]


ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}


def unescape(text):
    """\\n, \\r, \\t, \\\\ and \\xHH; so ":" and "=" can be written \\x3a, \\x3d."""
    return re.sub(r"\\(x[0-9a-fA-F]{2}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3
                  else ESCAPES.get(m.group(1), m.group(0)), text)


def names(choices):
    def parse(text):
        out = [w for w in text.split(",") if w]
        bad = [w for w in out if w not in choices]
        if bad:
            raise argparse.ArgumentTypeError("unknown: %s" % ",".join(bad))
        return out
    return parse


def exec_spec(text):
    """CMD=STDOUT:STDERR:STATUS, each text with the escapes of unescape."""
    cmd, sep, rest = text.partition("=")
    fields = rest.split(":")
    if not sep or len(fields) != 3:
        raise argparse.ArgumentTypeError("want CMD=STDOUT:STDERR:STATUS")
    return unescape(cmd), (unescape(fields[0]), unescape(fields[1]), int(fields[2]))


def options(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--port-file", required=True)
    p.add_argument("--log")
    p.add_argument("--version", default="SSH-1.5-ScriptPeer_1.0")
    p.add_argument("--protocol-flags", type=int, default=0)
    p.add_argument("--ciphers", type=names(crypto.CIPHER_NAMES), default="3des,blowfish,des")
    p.add_argument("--auths", type=names(AUTH_BITS), default="rsa,password,tis,ccard")
    p.add_argument("--host-key")
    p.add_argument("--server-key-bits", type=int, default=0)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--no-auth", action="store_true")
    p.add_argument("--rsa-key")
    p.add_argument("--tis-challenge", type=unescape)
    p.add_argument("--ccard-challenge", type=unescape)
    p.add_argument("--challenge-response")
    p.add_argument("--refuse", type=names(list(AUTH_BITS) + ["rsa-response"]), default="")
    p.add_argument("--max-auth", type=int, default=10)
    p.add_argument("--pty", choices=["yes", "no"], default="yes")
    p.add_argument("--compression", choices=["yes", "no"], default="yes")
    p.add_argument("--x11", choices=["yes", "no"], default="yes")
    p.add_argument("--exec", type=exec_spec, action="append", default=[])
    p.add_argument("--shell", action="store_true")
    p.add_argument("--exit-status", type=int, default=0)
    p.add_argument("--hold", action="store_true")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--listen-forwards", action="store_true")
    p.add_argument("--connect-forwards", action="store_true")
    p.add_argument("--x11-open-port", type=int)
    p.add_argument("--fault", choices=FAULTS, action="append", default=[])
    p.add_argument("--disconnect-text", default="Scripted disconnect")
    p.add_argument("--timeout", type=float, default=300)
    opt = p.parse_args(argv)
    opt.exec = dict(opt.exec)
    opt.user_key = crypto.read_key_file(opt.rsa_key, False) if opt.rsa_key else None
    return opt


def keys(opt):
    host = crypto.read_key_file(opt.host_key, True) if opt.host_key else crypto.generate_key(1024)
    bits = opt.server_key_bits or (768 if host.bits >= 1024 else host.bits - 256)
    return host, crypto.generate_key(bits)


def serve(opt, sock, log, host, server):
    log("host-key", key=host.key_string(), fingerprint=host.fingerprint(), bits=host.bits)
    conn = Conn(sock, log)
    try:
        Login(conn, opt, host, server).run()
        Session(conn, opt).run()
        return 0
    except ScriptEnd as end:
        # The last packet is out: let the client read it and close.
        try:
            while sock.recv(4096):
                pass
        except OSError:
            pass
        return end.status
    except ClientGone:
        log("closed")
        return 1
    except socket.timeout:
        log("error", text="no word from the client for %g seconds" % opt.timeout)
        return 1
    except (ProtocolError, ValueError) as e:
        log("error", text=str(e))
        return 1


def main(argv):
    opt = options(argv)
    log = EventLog(opt.log)
    host, server = keys(opt)
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    with open(opt.port_file + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(opt.port_file + ".tmp", opt.port_file)
    srv.settimeout(opt.timeout)
    try:
        sock, _ = srv.accept()
    except socket.timeout:
        log("error", text="no client within %g seconds" % opt.timeout)
        return 1
    sock.settimeout(opt.timeout)
    srv.close()
    try:
        return serve(opt, sock, log, host, server)
    except Exception:
        log("error", text=traceback.format_exc())
        raise
    finally:
        sock.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
