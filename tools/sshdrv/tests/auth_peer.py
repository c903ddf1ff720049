#!/usr/bin/python3
"""A scripted SSH-2 server for the user authentication (RFC 4252, 4256): the
key exchange of kex_peer.py, then one scenario of what sshd does not send.

    auth_peer.py PORTFILE EVENTS HOSTKEY SCENARIO [--version V]

Scenarios:
  service-refused  answers both service requests with USERAUTH_FAILURE
  ki-prompts       keyboard-interactive: zero prompts, then two, then success
  ki-huge-count    an INFO_REQUEST whose count the packet cannot hold
  password         logs the wire bytes of each password request (padded)
  password-change  CHANGEREQ for the password, again for the first new one,
                   success for the second
  publickey        PK_OK for the offer; checks the signed request, then success
  strange          a CHANNEL_DATA packet in reply to "none"

Events (one a line) go to EVENTS; kex_peer.py's options apply too.
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kex_peer  # noqa: E402
from kex_peer import Reader, sshstr  # noqa: E402

from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature  # noqa: E402
from cryptography.hazmat.primitives.serialization import load_ssh_public_key  # noqa: E402


def boolean(v):
    return b"\x01" if v else b"\x00"


class AuthPeer(kex_peer.Peer):
    wire = 0

    def recv(self, n):
        self.wire += n
        return super().recv(n)

    def packet_with_wire(self):
        """The next packet (IGNORE and DEBUG included) and its bytes on the wire."""
        before = self.wire
        p = self.read_packet()
        return p, self.wire - before

    def auth_packet(self):
        """The next packet; a padded one (password, INFO_RESPONSE) is logged with
        its wire bytes and those of the IGNORE that follows it."""
        while True:
            p, wire = self.packet_with_wire()
            if p[0] == 1:
                r = Reader(p[1:])
                code = r.u32()
                self.event("disconnect %d %s" % (code, r.str().decode()))
                raise EOFError
            if p[0] == 2:
                continue
            if p[0] == 61 or (p[0] == 50 and b"password" in p):
                nxt, more = self.packet_with_wire()
                self.event("padded %d %d%s" % (p[0], wire + more, "" if nxt[0] == 2 else " unpadded"))
            return p

    def request(self):
        """A USERAUTH_REQUEST: user, service, method and the rest's reader."""
        p = self.auth_packet()
        if p[0] != 50:
            self.event("packet %d" % p[0])
            raise EOFError
        r = Reader(p[1:])
        user, service, method = r.str().decode(), r.str().decode(), r.str().decode()
        self.event("request %s %s %s" % (user, service, method))
        return p, r, method

    def failure(self, methods, partial=False):
        self.send_packet(b"\x33" + sshstr(methods) + boolean(partial))

    def success(self):
        self.send_packet(b"\x34")

    def service(self):
        p = self.auth_packet()
        name = Reader(p[1:]).str().decode()
        self.event("service %s" % name)
        return name

    def run(self):
        self.greet()
        self.exchange()
        scenario = self.args.scenario
        if scenario == "service-refused":
            self.service()
            self.failure("password")
            self.service()
            self.failure("password")
            self.auth_packet()
            return
        self.service()
        self.send_packet(b"\x06" + sshstr("ssh-userauth"))
        getattr(self, "run_" + scenario.replace("-", "_"))()
        while True:
            self.event("packet %d" % self.auth_packet()[0])

    def run_strange(self):
        self.request()
        self.send_packet(b"\x5e" + struct.pack(">I", 0) + sshstr("data"))

    def run_ki_prompts(self):
        self.request()
        self.failure("keyboard-interactive")
        self.request()
        self.send_packet(b"\x3c" + sshstr("") + sshstr("") + sshstr("") + struct.pack(">I", 0))
        self.log_response()
        self.send_packet(b"\x3c" + sshstr("Check") + sshstr("Two questions") + sshstr("")
                         + struct.pack(">I", 2) + sshstr("Name: ") + boolean(True)
                         + sshstr("Code: ") + boolean(False))
        self.log_response()
        self.success()

    def log_response(self):
        p = self.auth_packet()
        if p[0] != 61:
            self.event("packet %d" % p[0])
            raise EOFError
        r = Reader(p[1:])
        n = r.u32()
        self.event("response %d%s" % (n, "".join(" " + r.str().decode() for _ in range(n))))

    def run_ki_huge_count(self):
        self.request()
        self.failure("keyboard-interactive")
        self.request()
        self.send_packet(b"\x3c" + sshstr("") + sshstr("") + sshstr("")
                         + struct.pack(">I", 0x7FFFFFFF) + sshstr("Only one: ") + boolean(False))

    def run_password(self):
        self.request()
        self.failure("password")
        _, r, _ = self.request()
        r.byte()
        self.event("password %s" % r.str().decode())
        self.success()

    def run_password_change(self):
        self.request()
        self.failure("password")
        _, r, _ = self.request()
        r.byte()
        self.event("password %s" % r.str().decode())
        self.send_packet(b"\x3c" + sshstr("Password expired") + sshstr(""))
        for answer in ("rejected", "accepted"):
            _, r, _ = self.request()
            change = r.byte()
            self.event("change %d %s %s" % (change, r.str().decode(), r.str().decode()))
            if answer == "rejected":
                self.send_packet(b"\x3c" + sshstr("Too simple") + sshstr(""))
        self.success()

    def run_publickey(self):
        self.request()
        self.failure("publickey")
        _, r, _ = self.request()
        signed = r.byte()
        alg, blob = r.str(), r.str()
        self.event("offer %d %s" % (signed, alg.decode()))
        self.send_packet(b"\x3c" + sshstr(alg) + sshstr(blob))
        p, r, _ = self.request()
        r.byte()
        r.str()
        r.str()
        body_end = r.pos + 1  # the request up to its signature, type byte included
        sigblob = r.str()
        sr = Reader(sigblob)
        salg, sig = sr.str(), sr.str()
        key = load_ssh_public_key(alg + b" " + __import__("base64").b64encode(blob))
        sid = self.session_id
        for name, data in (("string", sshstr(sid) + p[:body_end]), ("raw", sid + p[:body_end])):
            try:
                if isinstance(key, rsa.RSAPublicKey):
                    # The signature is sent as its minimal bytes; OpenSSL
                    # verifies only one of the modulus length, as sshd pads.
                    full = sig.rjust((key.key_size + 7) // 8, b"\x00")
                    key.verify(full, data, padding.PKCS1v15(), hashes.SHA1())
                else:
                    num_r = int.from_bytes(sig[:20], "big")
                    num_s = int.from_bytes(sig[20:], "big")
                    key.verify(encode_dss_signature(num_r, num_s), data, hashes.SHA1())
                mod = key.public_numbers().n if isinstance(key, rsa.RSAPublicKey) else 0
                self.event("signature %s %s %d %d" % (salg.decode(), name, len(sig),
                                                      (mod.bit_length() + 7) // 8))
                break
            except Exception:
                continue
        else:
            self.event("signature bad")
        self.success()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("portfile")
    ap.add_argument("logfile")
    ap.add_argument("hostkey")
    ap.add_argument("scenario")
    ap.add_argument("--version", default="SSH-2.0-AuthPeer_1.0")
    ap.add_argument("--kex", default="diffie-hellman-group14-sha1")
    ap.add_argument("--hostkey-algs", default="")
    ap.add_argument("--ciphers", default="aes128-ctr")
    ap.add_argument("--ciphers-sc", default="")
    ap.add_argument("--macs", default="hmac-sha1")
    ap.add_argument("--comp", default="none")
    args = ap.parse_args()
    kex_peer.serve(args, AuthPeer, args.version.encode())


if __name__ == "__main__":
    main()
