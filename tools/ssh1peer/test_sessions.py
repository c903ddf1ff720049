#!/usr/bin/python3
"""Sessions of the scripted SSH-1 server: each cipher with a command, the shell,
long output, the command texts, and the authentication methods."""
import hashlib
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ssh1crypto as crypto  # noqa: E402
import ssh1wire as w  # noqa: E402
from selfcheck_client import PeerTest, pty_request, ssh1_key_file  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
