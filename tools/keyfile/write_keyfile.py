#!/usr/bin/python3
"""Writes an RSA or DSA private key (PEM or OpenSSH, as ssh-keygen and openssl
make them) as a key file the SSH client reads: its own SSH-2 format, version 2
or 1, plain or encrypted, or the SSH-1 format (RSA only).

The formats are those of docs/ssh-key-files.md. Needs python3-cryptography:
run with /usr/bin/python3.

    write_keyfile.py [--format v2|v1|ssh1] [--passphrase TEXT] [--comment TEXT]
                     [--hash] IN OUT
"""
import argparse
import base64
import hashlib
import hmac
import os
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAC_KEY_LABEL = b"tagstage-ssh2-key-file-mac-key"
SSH1_HEADER = b"SSH PRIVATE KEY FILE FORMAT 1.1\n\0"


def string(data):
    return struct.pack(">I", len(data)) + data


def mpint(n):
    raw = n.to_bytes((n.bit_length() + 8) // 8, "big") if n else b""
    return string(raw)


def ssh1_int(n):
    return struct.pack(">H", n.bit_length()) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def rsa_parts(key):
    """n, e, d, p, q, iqmp with p > q and iqmp = q^-1 mod p."""
    nums = key.private_numbers()
    p, q = nums.p, nums.q
    if p < q:
        p, q = q, p
    return nums.public_numbers.n, nums.public_numbers.e, nums.d, p, q, pow(q, -1, p)


def blobs(key):
    if isinstance(key, rsa.RSAPrivateKey):
        n, e, d, p, q, iqmp = rsa_parts(key)
        return (b"ssh-rsa", string(b"ssh-rsa") + mpint(e) + mpint(n),
                mpint(d) + mpint(p) + mpint(q) + mpint(iqmp))
    if isinstance(key, dsa.DSAPrivateKey):
        nums = key.private_numbers()
        pn = nums.public_numbers.parameter_numbers
        return (b"ssh-dss", string(b"ssh-dss") + mpint(pn.p) + mpint(pn.q) + mpint(pn.g)
                + mpint(nums.public_numbers.y), mpint(nums.x))
    raise SystemExit("write_keyfile: only RSA and DSA keys")


def base64_lines(data):
    text = base64.b64encode(data).decode()
    return [text[i:i + 64] for i in range(0, len(text), 64)]


def ssh2_file(key, version, passphrase, comment, use_hash):
    alg, pub, priv = blobs(key)
    enc = b"aes256-cbc" if passphrase else b"none"
    if passphrase:
        priv += os.urandom(-len(priv) % 16)
    if version == 2:
        data = string(alg) + string(enc) + string(comment) + string(pub) + string(priv)
    else:
        data = priv
    if use_hash:
        field, value = "Private-Hash", hashlib.sha1(data).hexdigest()
    else:
        mac_key = hashlib.sha1(MAC_KEY_LABEL + (passphrase or b"")).digest()
        field, value = "Private-MAC", hmac.new(mac_key, data, hashlib.sha1).hexdigest()
    if passphrase:
        aes_key = (hashlib.sha1(b"\0\0\0\0" + passphrase).digest()
                   + hashlib.sha1(b"\0\0\0\1" + passphrase).digest())[:32]
        enc_ctx = Cipher(algorithms.AES(aes_key), modes.CBC(bytes(16))).encryptor()
        priv = enc_ctx.update(priv) + enc_ctx.finalize()
    lines = ["Vireo-User-Key-File-%d: %s" % (version, alg.decode()),
             "Encryption: " + enc.decode(), "Comment: " + comment.decode()]
    pub_lines, priv_lines = base64_lines(pub), base64_lines(priv)
    lines += ["Public-Lines: %d" % len(pub_lines)] + pub_lines
    lines += ["Private-Lines: %d" % len(priv_lines)] + priv_lines
    lines.append("%s: %s" % (field, value))
    return ("\r\n".join(lines) + "\r\n").encode()


def des_cbc(key, data, encrypt):
    cipher = Cipher(algorithms.TripleDES(key), modes.CBC(bytes(8)))
    ctx = cipher.encryptor() if encrypt else cipher.decryptor()
    return ctx.update(data) + ctx.finalize()


def ssh1_file(key, passphrase, comment):
    if not isinstance(key, rsa.RSAPrivateKey):
        raise SystemExit("write_keyfile: the SSH-1 format holds RSA keys only")
    n, e, d, p, q, iqmp = rsa_parts(key)
    check = os.urandom(2)
    private = check + check + ssh1_int(d) + ssh1_int(iqmp) + ssh1_int(q) + ssh1_int(p)
    private += bytes(-len(private) % 8)
    if passphrase:
        md5 = hashlib.md5(passphrase).digest()
        k1, k2 = md5[:8], md5[8:]
        # Three DES passes, each its own CBC chain: encrypt, decrypt, encrypt.
        private = des_cbc(k1, des_cbc(k2, des_cbc(k1, private, True), False), True)
    out = SSH1_HEADER + bytes([3 if passphrase else 0]) + bytes(4)
    out += struct.pack(">I", n.bit_length()) + ssh1_int(n) + ssh1_int(e)
    out += string(comment) + private
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--format", choices=["v2", "v1", "ssh1"], default="v2")
    parser.add_argument("--passphrase", default="")
    parser.add_argument("--comment", default="imported-key")
    parser.add_argument("--hash", action="store_true", help="version 1: Private-Hash, no MAC")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    with open(args.input, "rb") as f:
        text = f.read()
    if b"OPENSSH PRIVATE KEY" in text:
        key = serialization.load_ssh_private_key(text, None)
    else:
        key = serialization.load_pem_private_key(text, None)
    passphrase = args.passphrase.encode() or None
    comment = args.comment.encode()
    if args.hash and args.format != "v1":
        raise SystemExit("write_keyfile: Private-Hash is for version 1 only")
    if args.format == "ssh1":
        data = ssh1_file(key, passphrase, comment)
    else:
        data = ssh2_file(key, 2 if args.format == "v2" else 1, passphrase, comment, args.hash)
    with open(args.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
