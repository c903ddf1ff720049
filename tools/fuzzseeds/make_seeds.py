"""Writes the small seed corpora of the fuzz targets of ce/, platform/ and
comm/ (the last in comm_seeds.py).

  python3 tools/fuzzseeds/make_seeds.py REPO_ROOT

Each corpus is a handful of real inputs of the target's format, one for each
main branch of its reader. The output is the same on every run: the RSA key
of the key-blob seeds comes from a fixed random seed.
"""

import os
import random
import struct
import subprocess
import sys

import comm_seeds


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def utf16(text):
    return text.encode("utf-16-le")


# --- ce/crypto/fuzz/key_blob: the platform's RSA private-key blob ----------

PRIVATEKEYBLOB = 0x7
CUR_BLOB_VERSION = 2
CALG_RSA_KEYX = 0xA400
CALG_RSA_SIGN = 0x2400
RSA2_MAGIC = 0x32415352  # "RSA2"
DES3_KEY = bytes([0x5A]) * 24  # the session key the fuzz target decrypts with


def is_probable_prime(n, rng):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(32):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits, rng):
    while True:
        n = rng.getrandbits(bits) | (3 << (bits - 2)) | 1
        if is_probable_prime(n, rng):
            return n


def rsa_key(bits, seed):
    rng = random.Random(seed)
    e = 65537
    while True:
        p, q = prime(bits // 2, rng), prime(bits // 2, rng)
        phi = (p - 1) * (q - 1)
        if p != q and phi % e and (p * q).bit_length() == bits:
            break
    n, d = p * q, pow(e, -1, phi)
    return dict(bits=bits, e=e, n=n, p=p, q=q, dp=d % (p - 1), dq=d % (q - 1),
                qi=pow(q, -1, p), d=d)


def le(value, size):
    return value.to_bytes(size, "little")


def key_blob_body(k):
    full, half = k["bits"] // 8, k["bits"] // 16
    return (struct.pack("<III", RSA2_MAGIC, k["bits"], k["e"]) + le(k["n"], full) +
            le(k["p"], half) + le(k["q"], half) + le(k["dp"], half) + le(k["dq"], half) +
            le(k["qi"], half) + le(k["d"], full))


def blob_header(alg, kind=PRIVATEKEYBLOB, version=CUR_BLOB_VERSION):
    return struct.pack("<BBHI", kind, version, 0, alg)


def des3_wrap(body):
    # 3DES-CBC, zero IV, PKCS #5 padding: what the server wraps a key with.
    return subprocess.run(["openssl", "enc", "-des-ede3-cbc", "-K", DES3_KEY.hex(),
                           "-iv", "00" * 8], input=body, stdout=subprocess.PIPE,
                          check=True).stdout


def key_blob(out):
    k = rsa_key(512, 2024)
    body = key_blob_body(k)
    write(out, "plain_keyx", blob_header(CALG_RSA_KEYX) + body)
    write(out, "plain_sign", blob_header(CALG_RSA_SIGN) + body)
    write(out, "wrapped_keyx", blob_header(CALG_RSA_KEYX) + des3_wrap(body))
    # Refusals: parts that do not belong together, a short body, the wrong
    # magic, type, version and algorithm.
    bad = dict(k, q=k["q"] + 2)
    write(out, "inconsistent", blob_header(CALG_RSA_KEYX) + key_blob_body(bad))
    write(out, "short", blob_header(CALG_RSA_KEYX) + body[:40])
    write(out, "bad_magic", blob_header(CALG_RSA_KEYX) + b"RSA1" + body[4:])
    write(out, "public_type", blob_header(CALG_RSA_KEYX, kind=0x6) + body)
    write(out, "bad_alg", blob_header(0x6610) + body)


# --- ce/files/fuzz/path_mapper: device paths; first half pattern, second name


def path_mapper(out):
    paths = {
        "windows_file": "\\Windows\\Sub\\file.txt",
        "root": "\\",
        "trailing": "\\Windows\\Sub\\",
        "dots": "\\Windows\\.\\Sub\\..\\..\\..\\etc",
        "relative": "Windows\\Sub",
        "network": "\\\\host\\share\\x",
        "forward": "/Windows/Sub/x.dat",
        "bad_name": "\\Windows\\a<b>.txt",
        "card": "\\Storage Card\\My Documents\\a.txt",
        "long": "\\" + "d\\" * 140 + "end",
    }
    for name, path in paths.items():
        write(out, name, utf16(path))
    # Pattern and name of equal length, as the target splits them.
    for name, (pattern, leaf) in {"star": ("*.txt", "a.txt"), "quest": ("a?c.d", "abc.d"),
                                   "nomatch": ("*.exe", "b.dll"),
                                   "case": ("FILE*", "file1")}.items():
        leaf = leaf.ljust(len(pattern), "x")[:len(pattern)]
        write(out, "match_" + name, utf16(pattern + leaf))


# --- platform/device/fuzz/custom_data: even first byte and an expression (UTF-16),
# odd first byte and a text file read at line 1 + byte % 7


def custom_data(out):
    expressions = {
        "reg": "REG://HKLM\\Software\\X?VN=Str",
        "reg_root_only": "REG://HKCU?VN=RootVal",
        "reg_no_value": "REG://HKLM\\Software",
        "ini": "INI://\\Windows\\app.ini?SC=Main&NM=Key",
        "ini_bad": "INI://\\Windows\\app.ini?Main&Key",
        "txt": "TXT://\\input.txt?LN=2",
        "txt_missing": "TXT://\\missing.txt",
        "txt_bad_line": "TXT://\\input.txt?LN=0",
        "counter": "COUNTER://x",
        "plain": "just text",
    }
    for name, text in expressions.items():
        write(out, "expr_" + name, b"\x00" + utf16(text))
    write(out, "file_ansi", b"\x01" + b"one\r\ntwo\nthree\n")  # line 2
    write(out, "file_wide", b"\x09" + b"\xff\xfe" + utf16("one\r\ntwo\r\nthree\r\n"))  # line 3
    write(out, "file_swapped_mark", b"\x01" + b"\xfe\xff" + "one".encode("utf-16-be"))
    write(out, "file_long_line", b"\x01" + b"x" * 300 + b"\nnext\n")


# --- platform/config/fuzz/text_parsers: flag byte (bit 0 strict decimal,
# bit 1 ";" separator, bit 2 the split's option), then UTF-16 text


def text_parsers(out):
    cases = {
        "number": (0, "12345"),
        "number_strict": (1, "4294967295"),
        "overflow": (1, "4294967296"),
        "not_number": (0, "12a"),
        "tokens": (0, "first second,third;fourth"),
        "semicolons": (2 | 4, "a;b;;c"),
        "command_line": (0, "prog.exe \"quoted arg\" -f x\\y \"\""),
        "spaces": (4, "   "),
    }
    for name, (flags, text) in cases.items():
        write(out, name, bytes([flags]) + utf16(text))


# --- platform/net/fuzz/ndis_answers: a BSSID list, or a HAL device-ID answer

BSSID_ENTRY = 104  # sizeof(NDIS_WLAN_BSSID)


def bssid(mac, ssid, rssi, extra=b""):
    body = (bytes(mac) + b"\x00\x00" + struct.pack("<I", len(ssid)) + ssid.ljust(32, b"\x00") +
            struct.pack("<IiI", 1, rssi, 2) + struct.pack("<8I", 32, 100, 0, 2412000, 0, 0, 0, 0) +
            struct.pack("<I", 1) + bytes([0x82, 0x84, 0x8B, 0x96, 0, 0, 0, 0]) + extra)
    return struct.pack("<I", 4 + len(body)) + body


def device_id(preset, platform):
    header = 20
    return (struct.pack("<5I", header + len(preset) + len(platform), header, len(preset),
                        header + len(preset), len(platform)) + preset + platform)


def ndis_answers(out):
    a = bssid([0, 0x11, 0x22, 0x33, 0x44, 0x55], b"office", -48)
    b = bssid([0, 0x11, 0x22, 0x33, 0x44, 0x66], b"guest", -71, extra=b"\xdd\x04abcd")
    write(out, "bssid_two", struct.pack("<I", 2) + a + b)
    write(out, "bssid_count_high", struct.pack("<I", 5) + a)
    long_ssid = bytearray(a)
    long_ssid[12:16] = struct.pack("<I", 200)
    write(out, "bssid_ssid_too_long", struct.pack("<I", 1) + bytes(long_ssid))
    short = bytearray(a)
    short[0:4] = struct.pack("<I", 20)
    write(out, "bssid_length_short", struct.pack("<I", 1) + bytes(short))
    write(out, "uuid_16", bytes(range(1, 17)))
    write(out, "device_id", device_id(b"PRESET01", bytes(range(0x40, 0x50))))
    write(out, "device_id_short_ids", device_id(b"AB", b"CDEF"))
    outside = bytearray(device_id(b"PRESET01", b"PLATFORM"))
    outside[12:16] = struct.pack("<I", 250)
    write(out, "device_id_outside", bytes(outside))


# --- platform/net/fuzz/phone_records: a TAPI record's text size and offset,
# then a Connection Manager status list in 48-byte entries. The target turns
# an entry's pNext (mod the list's size), dwSignalQuality (the description)
# and dwType (the address list) into offsets inside the list, and overwrites
# those three fields in every 48-byte slot: the text and address lie in the
# bytes 8..32 of a slot, which stay as written.

STATUS = 48  # sizeof(CONNMGR_CONNECTION_DETAILED_STATUS)
CONNMGR_STATUS_CONNECTED = 0x10
CONNMGRDETAILEDSTATUS_PARAM_IPADDR = 0x800
AF_INET = 2


def status(next_offset, params, kind, state, description_offset):
    return (struct.pack("<Q", next_offset) +
            struct.pack("<5I", params, kind, 0, state, description_offset) + b"\x00" * 4 +
            b"\x00" * 16)


def status_list():
    size = 288
    text_at, addr_at = 104, 152  # bytes 8.. of slots 2 and 3
    buf = bytearray(size)
    buf[0:STATUS] = status(STATUS, CONNMGRDETAILEDSTATUS_PARAM_IPADDR, addr_at,
                           CONNMGR_STATUS_CONNECTED, text_at)
    # The second entry ends the chain (a link back) and has an odd text offset.
    buf[STATUS:2 * STATUS] = status(0, 0, 1, 0, 1)
    text = utf16("Work GPRS") + b"\x00\x00"
    buf[text_at:text_at + len(text)] = text
    # One address: cIPAddr, then a sockaddr_in for 127.0.0.1 at offset 8.
    buf[addr_at:addr_at + 4] = struct.pack("<I", 1)
    buf[addr_at + 8:addr_at + 16] = struct.pack("<HH4s", AF_INET, 0, bytes([127, 0, 0, 1]))
    return bytes(buf)


def phone_records(out):
    body = status_list()
    text_offset = 8 + 104
    write(out, "status_list", struct.pack("<II", 20, text_offset) + body)
    record = utf16("+15550100") + b"\x00\x00"
    write(out, "tapi_text", struct.pack("<II", len(record), 8) + record)
    write(out, "tapi_outside", struct.pack("<II", 64, 4) + record)
    write(out, "tapi_odd_size", struct.pack("<II", 7, 8) + record)


def main(root):
    targets = {
        ("ce", "crypto", "key_blob"): key_blob,
        ("ce", "files", "path_mapper"): path_mapper,
        ("platform", "device", "custom_data"): custom_data,
        ("platform", "config", "text_parsers"): text_parsers,
        ("platform", "net", "ndis_answers"): ndis_answers,
        ("platform", "net", "phone_records"): phone_records,
    }
    for (layer, area, name), make in targets.items():
        make(os.path.join(root, layer, area, "fuzz", "corpus", name))
    comm_seeds.write_all(root, write)


if __name__ == "__main__":
    main(sys.argv[1])
