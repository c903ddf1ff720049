#!/usr/bin/python3
"""Checks of the scripted SSH-1 server's pieces: its CRC and ciphers against
known answers and independent constructions, the session-key and key-file
round trips."""
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ssh1crypto as crypto  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, modes  # noqa: E402
from selfcheck_client import WRITE_KEYFILE, client_encrypt_session_key  # noqa: E402
from ssh1crypto import Blowfish, TripleDES  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
