"""A scripted SSH-2 server for the key-exchange tests, written from RFC 4253,
RFC 4419 and RFC 4345 with python3-cryptography for the ciphers and keys.
It serves one connection: key exchanges as the options say, re-exchanges
the client starts, and then waits for the client to go. What it sees goes,
one event a line, to the log file.

    kex_peer.py PORTFILE LOGFILE HOSTKEY [options]

HOSTKEY is an OpenSSH private key file (RSA or DSA).
"""
import argparse
import hashlib
import hmac
import os
import socket
import struct
import sys
import warnings
import zlib

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

GROUP1 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
GROUP14 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA4836"
    "1C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804"
    "F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6"
    "955817183995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)

KEX = {
    "diffie-hellman-group1-sha1": (hashlib.sha1, GROUP1),
    "diffie-hellman-group14-sha1": (hashlib.sha1, GROUP14),
    "diffie-hellman-group-exchange-sha1": (hashlib.sha1, None),
    "diffie-hellman-group-exchange-sha256": (hashlib.sha256, None),
}

# name: (key bytes, block size, kind)
CIPHERS = {
    "aes256-ctr": (32, 16, "aes-ctr"), "aes192-ctr": (24, 16, "aes-ctr"),
    "aes128-ctr": (16, 16, "aes-ctr"), "aes256-cbc": (32, 16, "aes-cbc"),
    "rijndael-cbc@lysator.liu.se": (32, 16, "aes-cbc"), "aes192-cbc": (24, 16, "aes-cbc"),
    "aes128-cbc": (16, 16, "aes-cbc"), "blowfish-ctr": (32, 8, "bf-ctr"),
    "blowfish-cbc": (16, 8, "bf-cbc"), "3des-ctr": (24, 8, "3des-ctr"),
    "3des-cbc": (24, 8, "3des-cbc"), "des-cbc": (8, 8, "des-cbc"),
    "des-cbc@ssh.com": (8, 8, "des-cbc"), "arcfour256": (32, 8, "arcfour"),
    "arcfour128": (16, 8, "arcfour"),
}
MACS = {"hmac-sha1": (hashlib.sha1, 20, 20), "hmac-sha1-96": (hashlib.sha1, 20, 12),
        "hmac-md5": (hashlib.md5, 16, 16)}


def sshstr(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def mpint(v):
    if v == 0:
        return sshstr(b"")
    b = v.to_bytes((v.bit_length() + 8) // 8, "big")
    return sshstr(b)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def u32(self):
        self.pos += 4
        return struct.unpack(">I", self.data[self.pos - 4:self.pos])[0]

    def str(self):
        n = self.u32()
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def mpint(self):
        return int.from_bytes(self.str(), "big")


class Counter:
    """CTR mode over a block cipher's ECB, the counter big-endian."""

    def __init__(self, algo, iv):
        self.ecb = Cipher(algo, modes.ECB()).encryptor()
        self.ctr = int.from_bytes(iv, "big")
        self.bs = len(iv)
        self.stream = b""

    def update(self, data):
        while len(self.stream) < len(data):
            block = (self.ctr % (1 << (8 * self.bs))).to_bytes(self.bs, "big")
            self.stream += self.ecb.update(block)
            self.ctr += 1
        out = bytes(a ^ b for a, b in zip(data, self.stream))
        self.stream = self.stream[len(data):]
        return out


def make_cipher(name, key, iv, encrypt):
    klen, bs, kind = CIPHERS[name]
    key, iv = key[:klen], iv[:bs]
    if kind == "aes-ctr":
        return Counter(algorithms.AES(key), iv)
    if kind == "bf-ctr":
        return Counter(algorithms.Blowfish(key), iv)
    if kind == "3des-ctr":
        return Counter(algorithms.TripleDES(key), iv)
    if kind == "arcfour":
        c = Cipher(algorithms.ARC4(key), None)
        c = c.encryptor() if encrypt else c.decryptor()
        c.update(b"\0" * 1536)  # RFC 4345 drops the first 1536 bytes
        return c
    algo = {"aes-cbc": algorithms.AES, "bf-cbc": algorithms.Blowfish,
            "3des-cbc": algorithms.TripleDES, "des-cbc": algorithms.TripleDES}[kind](key)
    c = Cipher(algo, modes.CBC(iv))
    return c.encryptor() if encrypt else c.decryptor()


class Direction:
    def __init__(self):
        self.cipher = None
        self.bs = 8
        self.mac = None
        self.maclen = 0
        self.seq = 0
        self.comp = None


class Peer:
    def __init__(self, conn, args, log):
        self.conn, self.args, self.log = conn, args, log
        self.inp, self.out = Direction(), Direction()
        self.buf = b""
        self.session_id = None
        self.exchanges = 0
        with open(args.hostkey, "rb") as f:
            self.key = serialization.load_ssh_private_key(f.read(), None)
        if isinstance(self.key, rsa.RSAPrivateKey):
            n = self.key.public_key().public_numbers()
            self.keyalg = "ssh-rsa"
            self.blob = sshstr("ssh-rsa") + mpint(n.e) + mpint(n.n)
        else:
            n = self.key.public_key().public_numbers()
            self.keyalg = "ssh-dss"
            pn = n.parameter_numbers
            self.blob = sshstr("ssh-dss") + mpint(pn.p) + mpint(pn.q) + mpint(pn.g) + mpint(n.y)

    def event(self, text):
        self.log.write(text + "\n")
        self.log.flush()

    # Packets.
    def recv(self, n):
        while len(self.buf) < n:
            d = self.conn.recv(65536)
            if not d:
                raise EOFError
            self.buf += d
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_packet(self):
        d = self.inp
        first = self.recv(d.bs)
        if d.cipher:
            first = d.cipher.update(first)
        length = struct.unpack(">I", first[:4])[0]
        rest = self.recv(length + 4 - d.bs)
        if d.cipher:
            rest = d.cipher.update(rest)
        whole = first + rest
        mac = self.recv(d.maclen)
        if d.mac:
            h, klen, mlen = d.mac
            want = hmac.new(d.mackey, struct.pack(">I", d.seq) + whole, h).digest()[:mlen]
            if want != mac:
                self.event("bad-mac")
                raise EOFError
        d.seq = (d.seq + 1) & 0xFFFFFFFF
        payload = whole[5:5 + length - 1 - whole[4]]
        if d.comp:
            payload = d.comp.decompress(payload)
        return payload

    def send_packet(self, payload):
        d = self.out
        if d.comp:
            payload = d.comp.compress(payload) + d.comp.flush(zlib.Z_SYNC_FLUSH)
        bs = max(d.bs, 8)
        pad = 4
        while (5 + len(payload) + pad) % bs:
            pad += 1
        whole = struct.pack(">IB", 1 + len(payload) + pad, pad) + payload + os.urandom(pad)
        mac = b""
        if d.mac:
            h, klen, mlen = d.mac
            mac = hmac.new(d.mackey, struct.pack(">I", d.seq) + whole, h).digest()[:mlen]
        d.seq = (d.seq + 1) & 0xFFFFFFFF
        if d.cipher:
            whole = d.cipher.update(whole)
        self.conn.sendall(whole + mac)

    def next_packet(self):
        """The next packet that is not IGNORE or DEBUG."""
        while True:
            p = self.read_packet()
            if p[0] == 2:
                self.event("ignore %d" % len(p))
                continue
            if p[0] == 1:
                r = Reader(p[1:])
                code = r.u32()
                self.event("disconnect %d %s" % (code, r.str().decode()))
                raise EOFError
            return p

    # The key exchange.
    def kexinit(self, follows):
        a = self.args
        return (b"\x14" + os.urandom(16) + sshstr(a.kex) + sshstr(a.hostkey_algs or self.keyalg) +
                sshstr(a.ciphers) + sshstr(a.ciphers_sc or a.ciphers) + sshstr(a.macs) +
                sshstr(a.macs) +
                sshstr(a.comp) + sshstr(a.comp) + sshstr("") + sshstr("") +
                bytes([1 if follows else 0]) + struct.pack(">I", 0))

    @staticmethod
    def choose(client, server):
        for name in client.split(","):
            if name in server.split(","):
                return name
        return None

    def exchange(self, theirs=None, server_first=False):
        follows = self.args.first_kex_follows and not server_first
        if server_first:
            mine = self.kexinit(False)
            self.send_packet(mine)
        if theirs is None:
            theirs = self.next_packet()
        if theirs[0] != 20:
            self.event("expected-kexinit %d" % theirs[0])
            raise EOFError
        r = Reader(theirs[17:])
        lists = [r.str().decode() for _ in range(10)]
        if not server_first:
            mine = self.kexinit(follows)
            self.send_packet(mine)
            hostkeys = self.args.hostkey_algs or self.keyalg
            if follows and (lists[0].split(",")[0] != self.args.kex.split(",")[0] or
                            lists[1].split(",")[0] != hostkeys.split(",")[0]):
                # A wrong guess: the client must drop this packet.
                self.event("guess-sent")
                self.send_packet(b"\x1e" + mpint(12345))
        self.event("client-kexinit " + " | ".join(lists[:8]))
        kex = self.choose(lists[0], self.args.kex)
        enc_cs = self.choose(lists[2], self.args.ciphers)
        enc_sc = self.choose(lists[3], self.args.ciphers_sc or self.args.ciphers)
        mac_cs = self.choose(lists[4], self.args.macs)
        mac_sc = self.choose(lists[5], self.args.macs)
        comp_cs = self.choose(lists[6], self.args.comp)
        comp_sc = self.choose(lists[7], self.args.comp)
        self.event("chosen %s %s %s %s %s %s %s" % (kex, enc_cs, enc_sc, mac_cs, mac_sc,
                                                   comp_cs, comp_sc))
        hfun, p = KEX[kex]
        g = 2
        h = hfun()

        def hstr(b):
            h.update(sshstr(b))

        hstr(self.client_version)
        hstr(self.server_version)
        hstr(theirs)
        hstr(mine)
        req = self.next_packet()
        gex_hash = b""
        if p is None:
            if req[0] == 34:
                rr = Reader(req[1:])
                lo, n, hi = rr.u32(), rr.u32(), rr.u32()
                self.event("gex-request 34 %d %d %d" % (lo, n, hi))
                gex_hash = struct.pack(">III", lo, n, hi)
                if self.args.old_gex_only:
                    self.send_packet(b"\x03" + struct.pack(">I", self.inp.seq - 1))
                    self.next_packet()
                    raise EOFError
            elif req[0] == 30:
                n = Reader(req[1:]).u32()
                self.event("gex-request 30 %d" % n)
                gex_hash = struct.pack(">I", n)
            else:
                self.event("unexpected %d" % req[0])
                raise EOFError
            p = GROUP14
            send_p, send_g = p, g
            if self.args.bad_group == "small":
                send_p = (1 << 511) | 1
            elif self.args.bad_group == "generator":
                send_g = p - 1
            self.send_packet(b"\x1f" + mpint(send_p) + mpint(send_g))
            if self.args.bad_group:
                self.next_packet()
                raise EOFError
            gex_hash += mpint(p) + mpint(g)
            req = self.next_packet()
        init_type = 32 if KEX[kex][1] is None else 30
        if req[0] != init_type:
            self.event("unexpected %d" % req[0])
            raise EOFError
        e = Reader(req[1:]).mpint()
        self.event("e-bits %d" % e.bit_length())
        y = int.from_bytes(os.urandom(64), "big") % (p - 3) + 2
        f = pow(g, y, p)
        K = pow(e, y, p)
        send_f = {"one": 1, "pminus1": p - 1}.get(self.args.bad_f, f)
        hstr(self.blob)
        h.update(gex_hash)
        h.update(mpint(e) + mpint(f) + mpint(K))
        H = h.digest()
        if self.session_id is None:
            self.session_id = H
        sig = self.sign(H)
        self.send_packet(bytes([init_type + 1]) + sshstr(self.blob) + mpint(send_f) + sshstr(sig))
        if self.args.bad_f:
            self.next_packet()
            raise EOFError
        self.send_packet(b"\x15")
        nk = self.next_packet()
        if nk[0] != 21:
            self.event("expected-newkeys %d" % nk[0])
            raise EOFError

        def derive(letter, need):
            kk = b"" if self.args.bug_derivekey else mpint(K)
            out = hfun(kk + H + letter + self.session_id).digest()
            while len(out) < need:
                out += hfun(kk + H + out).digest()
            return out[:need]

        for d, cname, mname, cname_comp, iv, key, mk, encrypt in (
                (self.out, enc_sc, mac_sc, comp_sc, b"B", b"D", b"F", True),
                (self.inp, enc_cs, mac_cs, comp_cs, b"A", b"C", b"E", False)):
            klen, bs, _ = CIPHERS[cname]
            d.cipher = make_cipher(cname, derive(key, klen), derive(iv, bs), encrypt)
            d.bs = bs
            hm, mklen, mlen = MACS[mname]
            if self.args.bug_hmac and mname != "hmac-md5":
                mklen = 16
            d.mac = (hm, mklen, mlen)
            d.mackey = derive(mk, mklen)
            d.maclen = mlen
            if cname_comp == "zlib":
                d.comp = zlib.compressobj() if encrypt else zlib.decompressobj()
            else:
                d.comp = None
        self.exchanges += 1
        self.event("newkeys %d" % self.exchanges)

    def sign(self, H):
        if self.keyalg == "ssh-rsa":
            s = self.key.sign(H, padding.PKCS1v15(), hashes.SHA1())
            return sshstr("ssh-rsa") + sshstr(s)
        r, s = decode_dss_signature(self.key.sign(H, hashes.SHA1()))
        return sshstr("ssh-dss") + sshstr(r.to_bytes(20, "big") + s.to_bytes(20, "big"))

    def send_ignores(self):
        for i in range(self.args.send_ignores):
            self.send_packet(b"\x02" + sshstr(os.urandom(1000)))

    def greet(self):
        self.conn.sendall(self.server_version + b"\r\n")
        line = b""
        while not line.endswith(b"\n"):
            b = self.conn.recv(1)
            if not b:
                raise EOFError
            line += b
        self.client_version = line.rstrip(b"\r\n")

    def run(self):
        self.greet()
        self.exchange()
        # The IGNOREs go out before the last exchange: a client that ends
        # the session right after it would leave them unread, and its close
        # would then reset the connection before its DISCONNECT is read.
        rekeys = self.args.server_rekeys
        for i in range(rekeys):
            if i == rekeys - 1:
                self.send_ignores()
            self.exchange(server_first=True)
        if not rekeys:
            self.send_ignores()
        while True:
            p = self.next_packet()
            if p[0] == 20:
                self.event("client-rekey")
                self.exchange(p)
            else:
                self.event("packet %d" % p[0])


# The options of a key exchange, as this peer's command line sets them by
# default: peers built on it that offer fewer options take these.
KEX_DEFAULTS = {
    "kex": "diffie-hellman-group14-sha1", "hostkey_algs": "", "ciphers": "aes128-ctr",
    "ciphers_sc": "", "macs": "hmac-sha1", "comp": "none", "first_kex_follows": False,
    "server_rekeys": 0, "send_ignores": 0, "bug_derivekey": False, "bug_hmac": False,
    "old_gex_only": False, "bad_group": "", "bad_f": "",
}


def serve(args, peer_class, version):
    """Fills the options args lacks, listens on a free loopback port (its
    number written to args.portfile), and runs one peer on the connection."""
    for name, value in KEX_DEFAULTS.items():
        if not hasattr(args, name):
            setattr(args, name, value)
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    with open(args.portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(args.portfile + ".tmp", args.portfile)
    conn, _ = srv.accept()
    with open(args.logfile, "w") as log:
        peer = peer_class(conn, args, log)
        peer.server_version = version
        try:
            peer.run()
        except (EOFError, ConnectionError):
            pass
        log.write("end\n")
    conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("portfile")
    ap.add_argument("logfile")
    ap.add_argument("hostkey")
    ap.add_argument("--version", default="SSH-2.0-KexPeer_1.0")
    ap.add_argument("--kex", default="diffie-hellman-group14-sha1")
    ap.add_argument("--hostkey-algs", default="")
    ap.add_argument("--ciphers", default="aes128-ctr")
    ap.add_argument("--ciphers-sc", default="")
    ap.add_argument("--macs", default="hmac-sha1")
    ap.add_argument("--comp", default="none")
    ap.add_argument("--first-kex-follows", action="store_true")
    ap.add_argument("--server-rekeys", type=int, default=0)
    ap.add_argument("--send-ignores", type=int, default=0)
    ap.add_argument("--bug-derivekey", action="store_true")
    ap.add_argument("--bug-hmac", action="store_true")
    ap.add_argument("--old-gex-only", action="store_true")
    ap.add_argument("--bad-group", default="")
    ap.add_argument("--bad-f", default="")
    args = ap.parse_args()
    serve(args, Peer, args.version.encode())


if __name__ == "__main__":
    main()
