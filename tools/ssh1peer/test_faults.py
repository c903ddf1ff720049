#!/usr/bin/python3
"""The faults of the scripted SSH-1 server, each driven up to its packet."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ssh1crypto as crypto  # noqa: E402
import ssh1wire as w  # noqa: E402
from selfcheck_client import Peer, PeerTest, ssh1_key_file  # noqa: E402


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
