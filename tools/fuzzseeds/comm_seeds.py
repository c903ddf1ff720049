"""The seeds of the communication layer's fuzz targets: DS frames and their
readers, the PC envelope and connection, block files and the snapshot text,
made with the test server's codec (tools/dsserver)."""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from dsserver import codec, crosscheck  # noqa: E402


def write_all(root, write):
    fuzz = os.path.join(root, "comm", "wire", "fuzz", "corpus")
    snap = os.path.join(root, "comm", "snapshot", "fuzz", "corpus")
    conn = os.path.join(root, "comm", "fuzz", "corpus")
    for name in list(crosscheck.DS_CASES)[:14] + ["ui_current", "ui_legacy", "ui_trailing",
                                                  "config_gzip", "filelist_reply"]:
        frame = crosscheck.make_ds(name)
        write(os.path.join(fuzz, "ds_frame"), name, frame)
        write(os.path.join(fuzz, "mb_readers"), name, bytes([len(name)]) + frame[28:])
    for name in crosscheck.PC_CASES:
        command, body, kw = crosscheck.PC_CASES[name]
        key = kw.get("key", 0)
        seed = bytes([key]) + crosscheck.make_pc(name)
        write(os.path.join(fuzz, "pc_envelope"), name, seed)
        write(os.path.join(conn, "pc_connection"), name, seed)
    block = zlib.compress(b"hello tzb " * 50, 6)
    write(os.path.join(fuzz, "tzb_reader"), "one_block", struct.pack(">I", len(block)) + block)
    write(os.path.join(fuzz, "tzb_reader"), "two_blocks",
          (struct.pack(">I", len(block)) + block) * 2)
    text = ('SnapshotID=3;Version=1286;Build=1;Type=1;ProductID=5;ID="X";'
            'Info="A:"1"|B:"2"";FreeSpace=5;CERT1="a@@b";Programs="|program:x||"')
    w = codec.Writer().string(text)
    write(os.path.join(snap, "snapshot_text"), "text", bytes(w.b))
    # Without quotes: the text the device builds from it reads back the same.
    plain = ('SnapshotID=4;Version=1286;Build=2;Type=1;ProductID=5;ID=X;Name=dev;'
             'Info=A:1|B:2;FreeSpace=5;CERT1=a@@b;CERT2=c;Programs=|program:x||;OSVer=327680')
    write(os.path.join(snap, "snapshot_text"), "text_unquoted", bytes(codec.Writer().string(plain).b))
    write(os.path.join(snap, "snapshot_text"), "message22",
          codec.encode_frame(22, {"snapshot": text, "data": b"ab"}, product=crosscheck.PRODUCT))
