"""The client side of the SSH-1 server's self-check: the server started with
its options, a client connection to it with the client's half of the
protocol, and the helpers the session tests share."""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

import ssh1crypto as crypto
import ssh1wire as w
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "ssh1peer.py")
WRITE_KEYFILE = os.path.join(HERE, "..", "keyfile", "write_keyfile.py")


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def client_encrypt_session_key(key, sid, server_key, host_key):
    data = xor(key[:16], sid) + key[16:]
    first, second = sorted((server_key, host_key), key=lambda k: k.nbytes)
    inner = crypto.rsa_encrypt(first, data)
    return crypto.rsa_encrypt(second, inner.to_bytes(first.nbytes, "big"))


class Peer:
    """ssh1peer.py started with its options, and a client connection to it."""

    def __init__(self, tmp, *args):
        self.tmp = tmp
        self.log_path = os.path.join(tmp, "peer.log")
        port_file = os.path.join(tmp, "port")
        self.proc = subprocess.Popen([sys.executable, PEER, "--port-file", port_file,
                                      "--log", self.log_path] + list(args))
        while not os.path.exists(port_file):
            if self.proc.poll() is not None:
                raise AssertionError("ssh1peer.py ended before listening")
            self.proc_wait_a_little()
        with open(port_file) as f:
            self.port = int(f.read())
        self.sock = socket.create_connection(("127.0.0.1", self.port))
        self.conn = w.Conn(self.sock, lambda *a, **k: None)

    def proc_wait_a_little(self):
        try:
            self.proc.wait(0.05)
        except subprocess.TimeoutExpired:
            pass

    def events(self, ev=None):
        with open(self.log_path) as f:
            out = [json.loads(line) for line in f]
        return [e for e in out if ev is None or e["ev"] == ev]

    def finish(self):
        """Closes the client side; the peer's exit code."""
        self.sock.close()
        return self.proc.wait(30)

    # --- the client's side of the protocol

    def keys(self):
        self.server_line = self.conn.read_line()
        self.conn.send_raw(b"SSH-1.5-SelfCheck\n")
        t, data = self.conn.recv()
        return t, data

    def login(self, cipher=crypto.CIPHER_3DES, user="tester"):
        t, data = self.keys()
        assert t == w.SMSG_PUBLIC_KEY, t
        r = w.Reader(data)
        cookie = r.take(8)
        server, host = (self.read_key(r) for _ in range(2))
        self.flags, self.cipher_mask, self.auth_mask = r.u32(), r.u32(), r.u32()
        self.host_key = host
        self.sid = crypto.session_id(host, server, cookie)
        key = os.urandom(32)
        enc = client_encrypt_session_key(key, self.sid, server, host)
        nbytes = max(server.nbytes, host.nbytes)
        self.conn.send(w.CMSG_SESSION_KEY, bytes([cipher]) + cookie + struct.pack(">H", nbytes * 8)
                       + enc.to_bytes(nbytes, "big") + w.u32(1))
        self.conn.cipher = crypto.make_cipher(cipher, key)
        assert self.conn.recv()[0] == w.SMSG_SUCCESS
        self.conn.send(w.CMSG_USER, w.string(user))
        return self.conn.recv()[0]

    @staticmethod
    def read_key(r):
        r.u32()
        e = r.ssh1_int()
        return crypto.RsaKey(r.ssh1_int(), e)

    def request(self, mtype, data=b""):
        self.conn.send(mtype, data)
        return self.conn.recv()

    def recv_any(self):
        """The next packet, DISCONNECT, IGNORE and DEBUG included."""
        while True:
            pkt = self.conn.parse()
            if pkt:
                return pkt
            self.conn.read_some()

    def password(self, text):
        return self.request(w.CMSG_AUTH_PASSWORD, w.string(text))[0]

    def run_to_exit(self):
        """Collects standard output and error up to the exit status, then
        confirms it."""
        out, err = b"", b""
        self.chunks = []
        while True:
            t, data = self.conn.recv()
            if t == w.SMSG_EXIT_STATUS:
                self.conn.send(w.CMSG_EXIT_CONFIRMATION)
                return out, err, struct.unpack(">I", data)[0]
            text = w.Reader(data).string()
            self.chunks.append(len(text))
            if t == w.SMSG_STDOUT_DATA:
                out += text
            else:
                self.assertEqual(t, w.SMSG_STDERR_DATA)
                err += text


def pty_request(term="xterm", rows=24, cols=80, modes=b""):
    return (w.string(term) + w.u32(rows) + w.u32(cols) + w.u32(0) + w.u32(0) + modes +
            bytes([192]) + w.u32(9600) + bytes([193]) + w.u32(38400) + b"\0")


class PeerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.peers = []

    def tearDown(self):
        shutil.rmtree(self.tmp)
        for p in self.peers:
            p.sock.close()
            if p.proc.poll() is None:
                p.proc.kill()
            p.proc.wait()

    def peer(self, *args):
        p = Peer(tempfile.mkdtemp(dir=self.tmp), *args)
        p.assertEqual = self.assertEqual
        self.peers.append(p)
        return p


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ssh1_key_file(tmp, passphrase=""):
    """An RSA key and the SSH-1 key file the key-file writer makes of it."""
    priv = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    pem, out = os.path.join(tmp, "user.pem"), os.path.join(tmp, "user.ssh1")
    with open(pem, "wb") as f:
        f.write(priv.private_bytes(serialization.Encoding.PEM,
                                   serialization.PrivateFormat.TraditionalOpenSSL,
                                   serialization.NoEncryption()))
    subprocess.run([sys.executable, WRITE_KEYFILE, "--format", "ssh1", "--passphrase", passphrase,
                    pem, out], check=True, stderr=subprocess.DEVNULL)
    nums = priv.private_numbers()
    return crypto.RsaKey(nums.public_numbers.n, nums.public_numbers.e, nums.d), out
