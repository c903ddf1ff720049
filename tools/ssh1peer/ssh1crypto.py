"""The SSH-1 server's cryptographic pieces: the packet CRC, the three SSH-1
ciphers, SSH-1 integers, RSA with PKCS #1 type-2 padding and the SSH-1 key
file reader. The ciphers' block operations come from python3-cryptography;
the SSH-1 modes around them are built here."""
import hashlib
import os
import struct
import warnings
import zlib

# The SSH-1 ciphers are legacy ones; the library warns about them, and the
# warnings would only fill the test logs.
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish, TripleDES
    except ImportError:  # releases before the legacy ciphers moved
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish, TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes

# Cipher type numbers and their supported-ciphers mask bits (1 << type).
CIPHER_DES, CIPHER_3DES, CIPHER_BLOWFISH = 2, 3, 6
CIPHER_NAMES = {"des": CIPHER_DES, "3des": CIPHER_3DES, "blowfish": CIPHER_BLOWFISH}


def crc32(data):
    """CRC-32 with the reflected IEEE 802.3 polynomial, initial value 0 and
    no final inversion. zlib's CRC starts from and ends with an inversion:
    starting it from all ones cancels the first, XOR cancels the second."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def ssh1_int(n):
    """An SSH-1 integer: 16-bit bit count, then the big-endian bytes."""
    return struct.pack(">H", n.bit_length()) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def read_ssh1_int(data, pos):
    """Reads an SSH-1 integer at pos; returns (value, next position) or
    raises ValueError when the data stops early."""
    if pos + 2 > len(data):
        raise ValueError("SSH-1 integer stops before its bit count")
    bits = struct.unpack_from(">H", data, pos)[0]
    end = pos + 2 + (bits + 7) // 8
    if end > len(data):
        raise ValueError("SSH-1 integer stops early")
    return int.from_bytes(data[pos + 2:end], "big"), end


def modulus_bytes(n):
    return (n.bit_length() + 7) // 8


# ---------------------------------------------------------------- ciphers

def _des_key(k8):
    # Single DES as triple DES with three equal keys.
    return TripleDES(bytes(k8) * 3)


def _cbc(alg, encrypt):
    c = Cipher(alg, modes.CBC(bytes(8)))
    return c.encryptor() if encrypt else c.decryptor()


def _swap_words(data):
    """Reverses the bytes of every 32-bit word."""
    out = bytearray(len(data))
    out[0::4], out[1::4], out[2::4], out[3::4] = data[3::4], data[2::4], data[1::4], data[0::4]
    return bytes(out)


class Des3Ssh1:
    """Triple DES in SSH-1 inner-CBC form: three whole-buffer CBC passes,
    each with its own IV chain (encrypt k1, decrypt k2, encrypt k3)."""

    def __init__(self, key24):
        k1, k2, k3 = key24[0:8], key24[8:16], key24[16:24]
        self.enc = [_cbc(_des_key(k1), True), _cbc(_des_key(k2), False), _cbc(_des_key(k3), True)]
        self.dec = [_cbc(_des_key(k3), False), _cbc(_des_key(k2), True), _cbc(_des_key(k1), False)]

    def encrypt(self, data):
        for ctx in self.enc:
            data = ctx.update(data)
        return data

    def decrypt(self, data):
        for ctx in self.dec:
            data = ctx.update(data)
        return data


class DesSsh1:
    """Single DES CBC, one chain per direction."""

    def __init__(self, key8):
        self.enc = _cbc(_des_key(key8[:8]), True)
        self.dec = _cbc(_des_key(key8[:8]), False)

    def encrypt(self, data):
        return self.enc.update(data)

    def decrypt(self, data):
        return self.dec.update(data)


class BlowfishSsh1:
    """Blowfish CBC whose 64-bit blocks are two little-endian 32-bit words.
    CBC's XOR is byte-wise, so swapping the words around a big-endian CBC
    pass gives the same chain."""

    def __init__(self, key):
        self.enc = _cbc(Blowfish(bytes(key)), True)
        self.dec = _cbc(Blowfish(bytes(key)), False)

    def encrypt(self, data):
        return _swap_words(self.enc.update(_swap_words(data)))

    def decrypt(self, data):
        return _swap_words(self.dec.update(_swap_words(data)))


def make_cipher(cipher_type, session_key):
    """The cipher of an SSH-1 type number keyed from the 32-byte session key."""
    if cipher_type == CIPHER_3DES:
        return Des3Ssh1(session_key[:24])
    if cipher_type == CIPHER_DES:
        return DesSsh1(session_key[:8])
    if cipher_type == CIPHER_BLOWFISH:
        return BlowfishSsh1(session_key[:32])
    raise ValueError("cipher type %d is not an SSH-1 cipher this server speaks" % cipher_type)


# ---------------------------------------------------------------- RSA

class RsaKey:
    """An RSA key as integers; d is None for a public key."""

    def __init__(self, n, e, d=None, comment=""):
        self.n, self.e, self.d, self.comment = n, e, d, comment

    @property
    def bits(self):
        return self.n.bit_length()

    @property
    def nbytes(self):
        return modulus_bytes(self.n)

    def public_blob(self, bits_field=None):
        """Bit count, exponent, modulus: the public key of PUBLIC_KEY."""
        bits = self.bits if bits_field is None else bits_field
        return struct.pack(">I", bits) + ssh1_int(self.e) + ssh1_int(self.n)

    def key_string(self):
        return "0x%x,0x%x" % (self.e, self.n)

    def fingerprint(self):
        """MD5 over the modulus bytes and the exponent bytes."""
        n = self.n.to_bytes(self.nbytes, "big")
        e = self.e.to_bytes(modulus_bytes(self.e), "big")
        digest = hashlib.md5(n + e).hexdigest()
        return "%d %s" % (self.bits, ":".join(digest[i:i + 2] for i in range(0, 32, 2)))


_SMALL_PRIMES = [p for p in range(3, 2000) if all(p % q for q in range(2, int(p ** 0.5) + 1))]


def _is_probable_prime(n, rounds=32):
    if any(n % p == 0 for p in _SMALL_PRIMES):
        return n in _SMALL_PRIMES
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(rounds):
        x = pow(2 + int.from_bytes(os.urandom(len(str(n))), "big") % (n - 3), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def _prime(bits, e):
    while True:
        p = int.from_bytes(os.urandom((bits + 7) // 8), "big") >> (-bits % 8)
        p |= (3 << (bits - 2)) | 1
        if (p - 1) % e and _is_probable_prime(p):
            return p


def generate_key(bits, e=65537):
    """An RSA key of exactly the given bit count. The library's generator
    refuses the short server keys of SSH-1, so the primes are made here."""
    while True:
        p, q = _prime(bits - bits // 2, e), _prime(bits // 2, e)
        n = p * q
        if p != q and n.bit_length() == bits:
            return RsaKey(n, e, pow(e, -1, (p - 1) * (q - 1)))


def _nonzero_random(count):
    out = b""
    while len(out) < count:
        out += bytes(b for b in os.urandom(count) if b)
    return out[:count]


def pkcs1_type2_pad(data, nbytes):
    if len(data) > nbytes - 4:
        raise ValueError("data too long for the modulus")
    return b"\x00\x02" + _nonzero_random(nbytes - 3 - len(data)) + b"\x00" + data


def pkcs1_type2_unpad(block):
    """The data of a type-2 block, or ValueError."""
    if len(block) < 11 or block[0] != 0 or block[1] != 2:
        raise ValueError("not a PKCS #1 type-2 block")
    end = block.find(b"\x00", 2)
    if end < 0:
        raise ValueError("PKCS #1 type-2 block without its zero byte")
    return block[end + 1:]


def rsa_encrypt(key, data):
    """Type-2 padding to the modulus length, then m^e mod n."""
    m = int.from_bytes(pkcs1_type2_pad(data, key.nbytes), "big")
    return pow(m, key.e, key.n)


def rsa_decrypt(key, c):
    """c^d mod n as modulus-length bytes, with the type-2 padding removed."""
    return pkcs1_type2_unpad(pow(c, key.d, key.n).to_bytes(key.nbytes, "big"))


def decrypt_session_key(enc, server_key, host_key, session_id):
    """Undoes the client's two encryptions (shorter modulus first, so the
    longer is undone first) and the XOR of the session id."""
    small, large = sorted((server_key, host_key), key=lambda k: k.nbytes)
    inner = rsa_decrypt(large, enc)
    key = bytearray(rsa_decrypt(small, int.from_bytes(inner, "big")))
    if len(key) != 32:
        raise ValueError("session key of %d bytes" % len(key))
    for i in range(16):
        key[i] ^= session_id[i]
    return bytes(key)


def session_id(host_key, server_key, cookie):
    return hashlib.md5(host_key.n.to_bytes(host_key.nbytes, "big") +
                       server_key.n.to_bytes(server_key.nbytes, "big") + cookie).digest()


# ---------------------------------------------------------------- key files

KEY_FILE_HEADER = b"SSH PRIVATE KEY FILE FORMAT 1.1\n\0"


def read_key_file(path, private):
    """Reads an SSH-1 key file: the public part (bit count, modulus, exponent,
    comment), and with private set the unencrypted private exponent."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(KEY_FILE_HEADER):
        raise ValueError("%s: not an SSH-1 key file" % path)
    pos = len(KEY_FILE_HEADER)
    if len(data) < pos + 9 or data[pos + 1:pos + 5] != bytes(4):
        raise ValueError("%s: file format error" % path)
    cipher = data[pos]
    pos += 5 + 4  # cipher, reserved, bit count
    n, pos = read_ssh1_int(data, pos)
    e, pos = read_ssh1_int(data, pos)
    if pos + 4 > len(data):
        raise ValueError("%s: file format error" % path)
    clen = struct.unpack_from(">I", data, pos)[0]
    comment = data[pos + 4:pos + 4 + clen].decode("latin-1")
    pos += 4 + clen
    if not private:
        return RsaKey(n, e, None, comment)
    if cipher != 0:
        raise ValueError("%s: the host key file must not be encrypted" % path)
    if data[pos:pos + 2] != data[pos + 2:pos + 4]:
        raise ValueError("%s: check bytes differ" % path)
    d, pos = read_ssh1_int(data, pos + 4)
    return RsaKey(n, e, d, comment)
