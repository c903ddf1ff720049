#!/usr/bin/python3
"""Checks of the scripted SSH-1 server: its CRC and ciphers against known
answers and independent constructions, the session-key and key-file
round trips, and whole sessions driven by a small client of this test."""
import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import shutil
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ssh1crypto as crypto  # noqa: E402
import ssh1wire as w  # noqa: E402
from ssh1crypto import Blowfish, TripleDES  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, modes  # noqa: E402

PEER = os.path.join(HERE, "ssh1peer.py")
WRITE_KEYFILE = os.path.join(HERE, "..", "keyfile", "write_keyfile.py")


def crc_bitwise(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


def ecb(alg, block, encrypt=True):
    c = Cipher(alg, modes.ECB())
    ctx = c.encryptor() if encrypt else c.decryptor()
    return ctx.update(block)


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def cbc_by_blocks(fn, data, encrypt):
    """CBC built from a block function, one block at a time."""
    out, iv = b"", bytes(8)
    for i in range(0, len(data), 8):
        block = data[i:i + 8]
        if encrypt:
            iv = fn(xor(block, iv))
            out += iv
        else:
            out += xor(fn(block), iv)
            iv = block
    return out


class CrcTest(unittest.TestCase):
    def test_matches_the_bitwise_definition(self):
        for data in (b"", b"\x01", b"123456789", bytes(range(256)) * 3):
            self.assertEqual(crypto.crc32(data), crc_bitwise(data), data[:12])

    def test_initial_value_zero_and_no_final_inversion(self):
        # Zero bytes leave a zero register; zlib's inverted CRC does not.
        self.assertEqual(crypto.crc32(bytes(64)), 0)
        self.assertNotEqual(crypto.crc32(b"123456789"), zlib.crc32(b"123456789"))


class CipherTest(unittest.TestCase):
    KEY = bytes(range(1, 33))
    DATA = bytes(range(40)) + b"ssh-one!" * 3

    def test_single_des_known_answer(self):
        c = crypto.DesSsh1(bytes.fromhex("0123456789abcdef"))
        self.assertEqual(c.encrypt(b"Now is t").hex(), "3fa40e8a984d4815")

    def test_blowfish_uses_little_endian_words(self):
        # Published vector: zero key, zero block -> 4EF997456198DD78 in
        # big-endian words; SSH-1 reads and writes each word the other way.
        c = crypto.BlowfishSsh1(bytes(8))
        self.assertEqual(c.encrypt(bytes(8)).hex(), "4597f94e78dd9861")
        big_endian = Cipher(Blowfish(self.KEY), modes.CBC(bytes(8))).encryptor()
        self.assertNotEqual(crypto.BlowfishSsh1(self.KEY).encrypt(self.DATA),
                            big_endian.update(self.DATA))

    def test_blowfish_cbc_from_swapped_blocks(self):
        def block(b):
            return crypto._swap_words(ecb(Blowfish(self.KEY), crypto._swap_words(b)))
        self.assertEqual(crypto.BlowfishSsh1(self.KEY).encrypt(self.DATA),
                         cbc_by_blocks(block, self.DATA, True))

    def test_triple_des_is_three_separate_cbc_passes(self):
        k1, k2, k3 = (TripleDES(self.KEY[i:i + 8] * 3) for i in (0, 8, 16))
        data = self.DATA
        data = cbc_by_blocks(lambda b: ecb(k1, b), data, True)
        data = cbc_by_blocks(lambda b: ecb(k2, b, False), data, False)
        data = cbc_by_blocks(lambda b: ecb(k3, b), data, True)
        self.assertEqual(crypto.Des3Ssh1(self.KEY).encrypt(self.DATA), data)
        # One block is plain EDE; more blocks differ from outer-CBC 3DES.
        self.assertEqual(crypto.Des3Ssh1(self.KEY).encrypt(self.DATA[:8]),
                         ecb(TripleDES(self.KEY[:24]), self.DATA[:8]))
        outer = Cipher(TripleDES(self.KEY[:24]), modes.CBC(bytes(8))).encryptor()
        self.assertNotEqual(data, outer.update(self.DATA))

    def test_chains_continue_across_packets_and_decrypt_inverts(self):
        for t in (crypto.CIPHER_3DES, crypto.CIPHER_DES, crypto.CIPHER_BLOWFISH):
            with self.subTest(cipher=t):
                whole = crypto.make_cipher(t, self.KEY).encrypt(self.DATA)
                split = crypto.make_cipher(t, self.KEY)
                parts = split.encrypt(self.DATA[:16]) + split.encrypt(self.DATA[16:])
                self.assertEqual(parts, whole)
                back = crypto.make_cipher(t, self.KEY)
                self.assertEqual(back.decrypt(whole[:24]) + back.decrypt(whole[24:]), self.DATA)


def client_encrypt_session_key(key, sid, server_key, host_key):
    data = xor(key[:16], sid) + key[16:]
    first, second = sorted((server_key, host_key), key=lambda k: k.nbytes)
    inner = crypto.rsa_encrypt(first, data)
    return crypto.rsa_encrypt(second, inner.to_bytes(first.nbytes, "big"))


class RsaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k512, cls.k768, cls.k1024 = (crypto.generate_key(b) for b in (512, 768, 1024))

    def test_session_key_round_trip_whichever_key_is_shorter(self):
        key, cookie = os.urandom(32), os.urandom(8)
        for server, host in ((self.k768, self.k1024), (self.k1024, self.k512)):
            with self.subTest(server=server.bits, host=host.bits):
                sid = crypto.session_id(host, server, cookie)
                enc = client_encrypt_session_key(key, sid, server, host)
                self.assertEqual(crypto.decrypt_session_key(enc, server, host, sid), key)

    def test_type2_padding(self):
        block = crypto.pkcs1_type2_pad(b"abc", 64)
        self.assertEqual((len(block), block[:2], block[-4:]), (64, b"\x00\x02", b"\x00abc"))
        self.assertNotIn(0, block[2:-4])
        self.assertRaises(ValueError, crypto.pkcs1_type2_pad, bytes(61), 64)
        for bad in (b"\x00\x01" + bytes(20), b"\x00\x02" + b"\x01" * 20):
            self.assertRaises(ValueError, crypto.pkcs1_type2_unpad, bad)

    def test_key_file_written_by_the_key_file_writer(self):
        priv = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        nums = priv.private_numbers()
        with tempfile.TemporaryDirectory() as d:
            pem, out = os.path.join(d, "k.pem"), os.path.join(d, "k.ssh1")
            with open(pem, "wb") as f:
                f.write(priv.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.TraditionalOpenSSL,
                                           serialization.NoEncryption()))
            for phrase in ("", "secret"):
                subprocess.run([sys.executable, WRITE_KEYFILE, "--format", "ssh1", "--comment",
                                "tester", "--passphrase", phrase, pem, out], check=True,
                               stderr=subprocess.DEVNULL)
                pub = crypto.read_key_file(out, False)
                self.assertEqual((pub.n, pub.e, pub.comment),
                                 (nums.public_numbers.n, nums.public_numbers.e, "tester"))
            self.assertRaises(ValueError, crypto.read_key_file, out, True)  # encrypted
            subprocess.run([sys.executable, WRITE_KEYFILE, "--format", "ssh1", pem, out], check=True)
            self.assertEqual(crypto.read_key_file(out, True).d, nums.d)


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


class SessionTest(PeerTest):
    def test_each_cipher_runs_a_command_with_and_without_compression(self):
        names = {crypto.CIPHER_3DES: "3des", crypto.CIPHER_DES: "des",
                 crypto.CIPHER_BLOWFISH: "blowfish"}
        for cipher, name in names.items():
            for compress in (False, True):
                with self.subTest(cipher=name, compression=compress):
                    p = self.peer("--ciphers", name, "--password", "pw",
                                  "--exec", "greet=hello\\nworld\\n:oops\\n:3")
                    self.assertEqual(p.login(cipher), w.SMSG_FAILURE)
                    self.assertEqual(p.cipher_mask, 1 << cipher)
                    self.assertEqual(p.password("wrong"), w.SMSG_FAILURE)
                    self.assertEqual(p.password("pw"), w.SMSG_SUCCESS)
                    modes = bytes([53, 1, 3, 127])  # ECHO on, ERASE ^?
                    self.assertEqual(p.request(w.CMSG_REQUEST_PTY, pty_request(modes=modes))[0],
                                     w.SMSG_SUCCESS)
                    if compress:
                        self.assertEqual(p.request(w.CMSG_REQUEST_COMPRESSION, w.u32(6))[0],
                                         w.SMSG_SUCCESS)
                        p.conn.start_compression(6)
                    p.conn.send(w.CMSG_EXEC_CMD, w.string("greet"))
                    self.assertEqual(p.run_to_exit(), (b"hello\nworld\n", b"oops\n", 3))
                    self.assertEqual(p.finish(), 0)
                    self.assertEqual(p.events("cipher"), [{"ev": "cipher", "type": cipher}])
                    auth = [(e["ok"], e["password_len"]) for e in p.events("auth")]
                    self.assertEqual(auth, [(False, 5), (True, 2)])
                    pty = p.events("pty")[0]
                    self.assertEqual((pty["modes"], pty["ispeed"], pty["ospeed"]),
                                     ({"ECHO": 1, "ERASE": 127}, 9600, 38400))
                    self.assertEqual(len(p.events("compression")), int(compress))
                    self.assertEqual(p.events("exit-confirmation"), [{"ev": "exit-confirmation"}])

    def test_shell_echoes_lines_until_exit(self):
        p = self.peer("--password", "pw", "--exit-status", "7")
        p.login()
        p.password("pw")
        p.conn.send(w.CMSG_EXEC_SHELL)
        p.conn.send(w.CMSG_STDIN_DATA, w.string("one\r\ntw"))
        p.conn.send(w.CMSG_WINDOW_SIZE, w.u32(50) + w.u32(132) + w.u32(0) + w.u32(0))
        p.conn.send(w.CMSG_STDIN_DATA, w.string("o\nexit\n"))
        self.assertEqual(p.run_to_exit(), (b"one\ntwo\n", b"", 7))
        self.assertEqual(p.finish(), 0)
        self.assertEqual([e["len"] for e in p.events("stdin")], [7, 7])
        self.assertEqual(p.events("window"), [{"ev": "window", "rows": 50, "cols": 132}])

    def test_long_output_goes_in_bounded_strings(self):
        p = self.peer("--no-auth", "--repeat", "10000", "--exec", "big=0123456789::0")
        p.login()
        p.conn.send(w.CMSG_EXEC_CMD, w.string("big"))
        self.assertEqual(p.run_to_exit(), (b"0123456789" * 10000, b"", 0))
        self.assertEqual(max(p.chunks), 16384)

    def test_exec_escapes(self):
        import ssh1peer
        cases = [(r"a\x3db=x\x3a1\n:e\t\\:4", ("a=b", ("x:1\n", "e\t\\", 4))),
                 (r"say hi=hi\r\n::0", ("say hi", ("hi\r\n", "", 0)))]
        for text, want in cases:
            self.assertEqual(ssh1peer.exec_spec(text), want)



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


class AuthTest(PeerTest):
    def rsa_round(self, p, key):
        t, data = p.request(w.CMSG_AUTH_RSA, crypto.ssh1_int(key.n))
        if t != w.SMSG_AUTH_RSA_CHALLENGE:
            return "offer", t
        plain = pow(w.Reader(data).ssh1_int(), key.d, key.n).to_bytes(key.nbytes, "big")
        digest = hashlib.md5(plain[-32:] + p.sid).digest()
        return "response", p.request(w.CMSG_AUTH_RSA_RESPONSE, digest)[0]

    def test_rsa_challenge_with_the_key_files_public_part(self):
        key, path = ssh1_key_file(self.tmp, "phrase")
        other = crypto.generate_key(1024)
        cases = [  # options, key offered, expected (stage, reply)
            ([], key, ("response", w.SMSG_SUCCESS)),
            ([], other, ("offer", w.SMSG_FAILURE)),
            (["--refuse", "rsa"], key, ("offer", w.SMSG_FAILURE)),
            (["--refuse", "rsa-response"], key, ("response", w.SMSG_FAILURE)),
            (["--auths", "password"], key, ("offer", w.SMSG_FAILURE)),
        ]
        for args, offered, want in cases:
            with self.subTest(args=args, key="own" if offered is key else "other"):
                p = self.peer("--rsa-key", path, *args)
                p.login()
                self.assertEqual(self.rsa_round(p, offered), want)
                self.assertEqual([(e["stage"], e["ok"]) for e in p.events("auth")],
                                 [(want[0], want[1] == w.SMSG_SUCCESS)])

    def test_tis_and_cryptocard_challenges(self):
        methods = [(w.CMSG_AUTH_TIS, w.SMSG_AUTH_TIS_CHALLENGE, w.CMSG_AUTH_TIS_RESPONSE,
                    "--tis-challenge"),
                   (w.CMSG_AUTH_CCARD, w.SMSG_AUTH_CCARD_CHALLENGE, w.CMSG_AUTH_CCARD_RESPONSE,
                    "--ccard-challenge")]
        for ask, challenge, response, option in methods:
            for text, want in (("Code 42:", b"Code 42:"), ("Line one\\nCode: ", b"Line one\nCode: ")):
                with self.subTest(method=ask, challenge=text):
                    p = self.peer(option, text, "--challenge-response", "4242")
                    p.login()
                    t, data = p.request(ask)
                    self.assertEqual((t, w.Reader(data).string()), (challenge, want))
                    self.assertEqual(p.request(response, w.string("4241"))[0], w.SMSG_FAILURE)
                    p.request(ask)
                    self.assertEqual(p.request(response, w.string("4242"))[0], w.SMSG_SUCCESS)
        # No challenge text configured: the request itself is declined.
        p = self.peer("--challenge-response", "4242")
        p.login()
        self.assertEqual(p.request(w.CMSG_AUTH_TIS)[0], w.SMSG_FAILURE)

    def test_password_padding_user_name_and_failure_limit(self):
        p = self.peer("--password", "abcde", "--user", "alice", "--max-auth", "3")
        p.login(user="alice")
        self.assertEqual(p.password("abcde\0" + "x" * 58), w.SMSG_SUCCESS)
        self.assertEqual([(e["password_len"], e["nul_at"]) for e in p.events("auth")], [(64, 5)])
        p = self.peer("--password", "abcde", "--user", "alice", "--max-auth", "2")
        p.login(user="bob")
        self.assertEqual(p.password("abcde"), w.SMSG_FAILURE)
        self.assertEqual(p.password("abcde"), w.SMSG_FAILURE)
        self.assertRaises(w.ClientGone, p.conn.recv)  # DISCONNECT after the second failure
        self.assertEqual(p.finish(), 1)


class ChannelTest(PeerTest):
    def start(self, *args):
        p = self.peer("--no-auth", "--hold", "--exec", "run=ready:" + ":0", *args)
        self.assertEqual(p.login(), w.SMSG_SUCCESS)
        return p

    def run_command(self, p):
        p.conn.send(w.CMSG_EXEC_CMD, w.string("run"))
        t, data = p.conn.recv()
        self.assertEqual((t, w.Reader(data).string()), (w.SMSG_STDOUT_DATA, b"ready"))

    def expect(self, p, mtype, *fields):
        t, data = p.conn.recv()
        self.assertEqual(t, mtype)
        r = w.Reader(data)
        return [r.u32() if f == "u" else r.string() for f in fields]

    def close_from_client(self, p, ours, theirs):
        """The client closes: the server answers CLOSE and CLOSE_CONFIRMATION,
        and frees the channel on the client's CLOSE_CONFIRMATION."""
        p.conn.send(w.MSG_CHANNEL_CLOSE, w.u32(ours))
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE, "u"), [theirs])
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE_CONFIRMATION, "u"), [theirs])
        self.assertEqual(p.events("channel-freed"), [])
        p.conn.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(ours))

    def end(self, p):
        p.conn.send(w.CMSG_EOF)
        self.assertEqual(p.run_to_exit(), (b"", b"", 0))
        self.assertEqual(p.finish(), 0)

    def test_remote_forward_opens_relays_and_closes_in_four_messages(self):
        port = free_port()
        p = self.start("--listen-forwards")
        self.assertEqual(p.request(w.CMSG_PORT_FORWARD_REQUEST, w.u32(port) + w.string("dest")
                                   + w.u32(8022))[0], w.SMSG_SUCCESS)
        self.run_command(p)
        user = socket.create_connection(("127.0.0.1", port))
        ours, host, hostport = self.expect(p, w.MSG_PORT_OPEN, "u", "s", "u")
        self.assertEqual((host, hostport), (b"dest", 8022))
        p.conn.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(ours) + w.u32(300))
        user.sendall(b"to the client")
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_DATA, "u", "s"), [300, b"to the client"])
        p.conn.send(w.MSG_CHANNEL_DATA, w.u32(ours) + w.string("to the user"))
        self.assertEqual(user.recv(100), b"to the user")
        self.close_from_client(p, ours, 300)
        self.assertEqual(user.recv(100), b"")
        user.close()
        self.end(p)
        self.assertEqual([e["msg"] for e in p.events("close")], [24, 25])
        self.assertEqual(len(p.events("channel-freed")), 1)
        self.assertEqual(p.events("forward-request")[0]["hostport"], 8022)

    def test_remote_forward_refused_without_listen_forwards(self):
        p = self.start()
        self.assertEqual(p.request(w.CMSG_PORT_FORWARD_REQUEST, w.u32(free_port()) +
                                   w.string("dest") + w.u32(1))[0], w.SMSG_FAILURE)

    def test_local_forward_connects_and_the_far_end_closes_first(self):
        target = socket.socket()
        target.bind(("127.0.0.1", 0))
        target.listen(1)
        p = self.start("--connect-forwards")
        self.run_command(p)
        p.conn.send(w.MSG_PORT_OPEN, w.u32(301) + w.string("127.0.0.1") +
                    w.u32(target.getsockname()[1]))
        far, _ = target.accept()
        theirs, ours = self.expect(p, w.MSG_CHANNEL_OPEN_CONFIRMATION, "u", "u")
        self.assertEqual(theirs, 301)
        p.conn.send(w.MSG_CHANNEL_DATA, w.u32(ours) + w.string("ping"))
        self.assertEqual(far.recv(100), b"ping")
        far.sendall(b"pong")
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_DATA, "u", "s"), [301, b"pong"])
        far.close()
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE, "u"), [301])
        p.conn.send(w.MSG_CHANNEL_CLOSE, w.u32(ours))
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE_CONFIRMATION, "u"), [301])
        p.conn.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(ours))
        # A port nobody listens on gets OPEN_FAILURE.
        p.conn.send(w.MSG_PORT_OPEN, w.u32(302) + w.string("127.0.0.1") + w.u32(free_port()))
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_OPEN_FAILURE, "u"), [302])
        self.end(p)
        target.close()
        self.assertEqual(len(p.events("channel-freed")), 1)

    def test_x11_open_after_accepted_forwarding(self):
        p = self.start("--x11-open-port", "0")
        self.assertEqual(p.request(w.CMSG_X11_REQUEST_FORWARDING, w.string("MIT-MAGIC-COOKIE-1") +
                                   w.string("00ff" * 8) + w.u32(1))[0], w.SMSG_SUCCESS)
        self.run_command(p)
        port = [e["port"] for e in p.events("listening") if e["kind"] == "x11"][0]
        xclient = socket.create_connection(("127.0.0.1", port))
        (ours,) = self.expect(p, w.SMSG_X11_OPEN, "u")
        p.conn.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(ours) + w.u32(400))
        xclient.sendall(b"l\0\x0b\0")
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_DATA, "u", "s"), [400, b"l\0\x0b\0"])
        p.conn.send(w.MSG_CHANNEL_DATA, w.u32(ours) + w.string("reply"))
        self.assertEqual(xclient.recv(100), b"reply")
        self.close_from_client(p, ours, 400)
        xclient.close()
        self.end(p)
        self.assertEqual(p.events("x11")[0]["screen"], 1)

    def test_x11_refused_opens_nothing(self):
        p = self.start("--x11", "no", "--x11-open-port", "0")
        self.assertEqual(p.request(w.CMSG_X11_REQUEST_FORWARDING, w.string("MIT-MAGIC-COOKIE-1") +
                                   w.string("00" * 16) + w.u32(0))[0], w.SMSG_FAILURE)
        self.run_command(p)
        self.assertEqual(p.events("listening"), [])



class FaultTest(PeerTest):
    def login(self, p):
        self.assertEqual(p.login(), w.SMSG_FAILURE)
        self.assertEqual(p.password("pw"), w.SMSG_SUCCESS)

    def exec_cmd(self, p):
        self.login(p)
        p.conn.send(w.CMSG_EXEC_CMD, w.string("x"))
        return p.recv_any()

    def public_key(self, p):
        return p.keys()

    def session_key(self, p):
        try:
            p.login()
        except AssertionError:
            return w.SMSG_FAILURE, b""
        raise AssertionError("SUCCESS after SESSION_KEY")

    def rsa_offer(self, p):
        p.login()
        return p.request(w.CMSG_AUTH_RSA, crypto.ssh1_int(self.key.n))

    def rsa_response(self, p):
        p.login()
        t, data = p.request(w.CMSG_AUTH_RSA, crypto.ssh1_int(self.key.n))
        self.assertEqual(t, w.SMSG_AUTH_RSA_CHALLENGE)
        return p.request(w.CMSG_AUTH_RSA_RESPONSE, bytes(16))

    def tis(self, p):
        p.login()
        return p.request(w.CMSG_AUTH_TIS)

    def password(self, p):
        p.login()
        return p.request(w.CMSG_AUTH_PASSWORD, w.string("pw"))

    def port_open(self, p):
        self.login(p)
        p.conn.send(w.CMSG_EXEC_SHELL)
        p.conn.send(w.MSG_PORT_OPEN, w.u32(77) + w.string("127.0.0.1") + w.u32(1))
        return p.recv_any()

    def test_each_fault_sends_its_packet(self):
        self.key, path = ssh1_key_file(self.tmp)

        def short_int(data):  # an SSH-1 integer that stops before its bytes
            r = w.Reader(data)
            self.assertRaises(w.ProtocolError, r.ssh1_int)
            return True

        def host_bits(data):
            r = w.Reader(data[8:])
            Peer.read_key(r)
            bits, _ = r.u32(), r.ssh1_int()
            n = r.ssh1_int()
            return bits == crypto.modulus_bytes(n) * 8 + 1

        def nonexistent(*rest):
            return lambda data: data == w.u32(999) + b"".join(rest)

        cases = [  # fault, how far the client goes, expected type, check of the body
            ("no-public-key", self.public_key, w.SMSG_SUCCESS, lambda d: d == b""),
            ("short-cookie", self.public_key, w.SMSG_PUBLIC_KEY, lambda d: len(d) == 5),
            ("bad-keys", self.public_key, w.SMSG_PUBLIC_KEY, lambda d: len(d) == 18),
            ("bits-too-large", self.public_key, w.SMSG_PUBLIC_KEY, host_bits),
            ("no-session-success", self.session_key, w.SMSG_FAILURE, None),
            ("bizarre-rsa", self.rsa_offer, w.SMSG_SUCCESS, None),
            ("bizarre-rsa-response", self.rsa_response, w.SMSG_AUTH_RSA_CHALLENGE, None),
            ("bad-challenge", self.rsa_offer, w.SMSG_AUTH_RSA_CHALLENGE, short_int),
            ("bad-challenge", self.tis, w.SMSG_AUTH_TIS_CHALLENGE, lambda d: len(d) == 2),
            ("strange-auth-reply", self.password, w.SMSG_STDOUT_DATA, None),
            ("close-nonexistent", self.exec_cmd, w.MSG_CHANNEL_CLOSE, nonexistent()),
            ("open-confirm-nonexistent", self.exec_cmd, w.MSG_CHANNEL_OPEN_CONFIRMATION,
             nonexistent(w.u32(5))),
            ("open-failure-nonexistent", self.exec_cmd, w.MSG_CHANNEL_OPEN_FAILURE, nonexistent()),
            ("data-nonexistent", self.exec_cmd, w.MSG_CHANNEL_DATA, nonexistent(w.string("data"))),
            ("close-half-open", self.port_open, w.MSG_CHANNEL_CLOSE, lambda d: d == w.u32(77)),
            ("disconnect", self.exec_cmd, w.MSG_DISCONNECT, lambda d: d == w.string("Bye now")),
            ("debug", self.exec_cmd, w.MSG_DEBUG, None),
        ]
        for fault, drive, mtype, check in cases:
            with self.subTest(fault=fault, drive=drive.__name__):
                p = self.peer("--fault", fault, "--rsa-key", path, "--password", "pw",
                              "--tis-challenge", "Code:", "--disconnect-text", "Bye now")
                t, data = drive(p)
                self.assertEqual(t, mtype)
                if check:
                    self.assertTrue(check(data), data)
                if fault == "debug":  # the script goes on
                    self.assertEqual(p.run_to_exit(), (b"", b"", 0))
                self.assertEqual(p.finish(), 0)


if __name__ == "__main__":
    unittest.main()
