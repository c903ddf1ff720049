"""Login of the scripted SSH-1 server: version lines, the public keys, the
session key and the cipher, the user name and the authentication methods."""
import hashlib
import os
import struct

import ssh1crypto as crypto
from ssh1wire import (CMSG_AUTH_CCARD, CMSG_AUTH_CCARD_RESPONSE, CMSG_AUTH_PASSWORD,
                      CMSG_AUTH_RSA, CMSG_AUTH_RSA_RESPONSE, CMSG_AUTH_TIS,
                      CMSG_AUTH_TIS_RESPONSE, CMSG_SESSION_KEY, CMSG_USER, MSG_DISCONNECT,
                      SMSG_AUTH_CCARD_CHALLENGE, SMSG_AUTH_RSA_CHALLENGE,
                      SMSG_AUTH_TIS_CHALLENGE, SMSG_FAILURE, SMSG_PUBLIC_KEY,
                      SMSG_STDOUT_DATA, SMSG_SUCCESS, ProtocolError, Reader, string, u32)

# Supported-authentications mask bits.
AUTH_BITS = {"rsa": 2, "password": 3, "tis": 5, "ccard": 16}


class ScriptEnd(Exception):
    """The script delivered its last packet (a fault the client ends on, or
    the DISCONNECT after too many failures); status is the server's exit
    status."""

    def __init__(self, status=0):
        super().__init__(status)
        self.status = status


def mask(names, table):
    m = 0
    for name in names:
        m |= 1 << table[name]
    return m


class Login:
    def __init__(self, conn, opt, host_key, server_key):
        self.conn, self.opt, self.log = conn, opt, conn.log
        self.host_key, self.server_key = host_key, server_key
        self.cookie = os.urandom(8)
        self.session_id = crypto.session_id(host_key, server_key, self.cookie)
        self.failures = 0

    def fault(self, name):
        return name in self.opt.fault

    def end_with(self, mtype, data=b"", status=0):
        self.conn.send(mtype, data)
        raise ScriptEnd(status)

    # --- version and keys

    def exchange_versions(self):
        self.conn.send_raw(self.opt.version.encode("latin-1") + b"\n")
        line = self.conn.read_line().rstrip(b"\r\n").decode("latin-1")
        self.log("version", line=line)
        if not line.startswith("SSH-1."):
            raise ProtocolError("client version line %r" % line)

    def public_key_packet(self):
        if self.fault("no-public-key"):
            self.end_with(SMSG_SUCCESS)
        if self.fault("short-cookie"):
            self.end_with(SMSG_PUBLIC_KEY, self.cookie[:5])
        host_blob = self.host_key.public_blob()
        if self.fault("bits-too-large"):
            host_blob = self.host_key.public_blob(self.host_key.nbytes * 8 + 1)
        body = self.cookie + self.server_key.public_blob() + host_blob
        if self.fault("bad-keys"):
            self.end_with(SMSG_PUBLIC_KEY, body[:8 + 4 + 6])
        body += u32(self.opt.protocol_flags)
        body += u32(mask(self.opt.ciphers, crypto.CIPHER_NAMES))
        body += u32(mask(self.opt.auths, AUTH_BITS))
        self.conn.send(SMSG_PUBLIC_KEY, body)
        if self.fault("bits-too-large"):
            raise ScriptEnd()

    def session_key(self):
        mtype, data = self.conn.recv()
        if mtype != CMSG_SESSION_KEY:
            raise ProtocolError("expected SESSION_KEY, got type %d" % mtype)
        r = Reader(data)
        cipher_type = r.byte()
        cookie = r.take(8)
        enc = r.ssh1_int()
        flags = r.u32()
        self.log("cipher", type=cipher_type)
        self.log("session-key", flags=flags)
        if cookie != self.cookie:
            raise ProtocolError("SESSION_KEY carries another cookie")
        if not (mask(self.opt.ciphers, crypto.CIPHER_NAMES) >> cipher_type) & 1:
            raise ProtocolError("cipher type %d was not offered" % cipher_type)
        key = crypto.decrypt_session_key(enc, self.server_key, self.host_key, self.session_id)
        self.conn.cipher = crypto.make_cipher(cipher_type, key)
        if self.fault("no-session-success"):
            self.end_with(SMSG_FAILURE)
        self.conn.send(SMSG_SUCCESS)

    # --- user and authentication

    def user(self):
        mtype, data = self.conn.recv()
        if mtype != CMSG_USER:
            raise ProtocolError("expected USER, got type %d" % mtype)
        self.user_name = Reader(data).string().decode("latin-1")
        self.log("user", name=self.user_name)
        if self.opt.no_auth:
            self.conn.send(SMSG_SUCCESS)
            return
        self.conn.send(SMSG_FAILURE)
        while not self.round():
            self.failures += 1
            if self.failures >= self.opt.max_auth:
                self.end_with(MSG_DISCONNECT, string("Too many authentication failures"), 1)

    def allowed(self, method):
        return (method in self.opt.auths and method not in self.opt.refuse and
                (self.opt.user is None or self.opt.user == self.user_name))

    def reply(self, ok):
        if ok:
            self.conn.send(SMSG_SUCCESS)
        else:
            self.conn.send(SMSG_FAILURE)
        return ok

    def round(self):
        """One authentication request and its answer; True on success."""
        mtype, data = self.conn.recv()
        if mtype == CMSG_AUTH_PASSWORD:
            return self.password(Reader(data).string())
        if mtype == CMSG_AUTH_RSA:
            return self.rsa(Reader(data).ssh1_int())
        if mtype == CMSG_AUTH_TIS:
            return self.challenge("tis", SMSG_AUTH_TIS_CHALLENGE, CMSG_AUTH_TIS_RESPONSE,
                                  self.opt.tis_challenge)
        if mtype == CMSG_AUTH_CCARD:
            return self.challenge("ccard", SMSG_AUTH_CCARD_CHALLENGE, CMSG_AUTH_CCARD_RESPONSE,
                                  self.opt.ccard_challenge)
        self.log("unexpected", type=mtype, stage="auth")
        return self.reply(False)

    def password(self, pw):
        nul = pw.find(b"\0")
        text = pw if nul < 0 else pw[:nul]
        ok = (self.allowed("password") and self.opt.password is not None and
              text == self.opt.password.encode("latin-1"))
        self.log("auth", method="password", ok=ok, password_len=len(pw), nul_at=nul)
        if self.fault("strange-auth-reply"):
            self.end_with(SMSG_STDOUT_DATA, string(""))
        return self.reply(ok)

    def rsa(self, modulus):
        key = self.opt.user_key
        offered = self.allowed("rsa") and key is not None and key.n == modulus
        if self.fault("bizarre-rsa"):
            self.end_with(SMSG_SUCCESS)
        if not offered:
            self.log("auth", method="rsa", stage="offer", ok=False)
            return self.reply(False)
        secret = os.urandom(32)
        if self.fault("bad-challenge"):
            self.end_with(SMSG_AUTH_RSA_CHALLENGE, struct.pack(">H", key.bits) + b"\x01\x02")
        self.conn.send(SMSG_AUTH_RSA_CHALLENGE, crypto.ssh1_int(crypto.rsa_encrypt(key, secret)))
        mtype, data = self.conn.recv()
        if mtype != CMSG_AUTH_RSA_RESPONSE:
            raise ProtocolError("expected AUTH_RSA_RESPONSE, got type %d" % mtype)
        answer = Reader(data).take(16)
        ok = (answer == hashlib.md5(secret + self.session_id).digest() and
              "rsa-response" not in self.opt.refuse)
        self.log("auth", method="rsa", stage="response", ok=ok)
        if self.fault("bizarre-rsa-response"):
            self.end_with(SMSG_AUTH_RSA_CHALLENGE, crypto.ssh1_int(crypto.rsa_encrypt(key, secret)))
        return self.reply(ok)

    def challenge(self, method, challenge_type, response_type, text):
        if not self.allowed(method) or text is None:
            self.log("auth", method=method, stage="request", ok=False)
            return self.reply(False)
        if self.fault("bad-challenge"):
            self.end_with(challenge_type, b"\0\0")
        self.conn.send(challenge_type, string(text))
        mtype, data = self.conn.recv()
        if mtype != response_type:
            raise ProtocolError("expected type %d, got %d" % (response_type, mtype))
        answer = Reader(data).string()
        ok = (self.opt.challenge_response is not None and
              answer == self.opt.challenge_response.encode("latin-1"))
        self.log("auth", method=method, stage="response", ok=ok, response_len=len(answer))
        return self.reply(ok)

    def run(self):
        self.exchange_versions()
        self.public_key_packet()
        self.session_key()
        self.user()
        self.log("authenticated", user=self.user_name)
