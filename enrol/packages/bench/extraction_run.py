"""Package extraction inside the whole enrolment beside a streaming Python
zlib extraction of the same package, in one run.

  python3 enrol/packages/bench/extraction_run.py BUILD_DIR [MIB]

The enrolment scenario (tools/dsserver/enrolment.py) with an agent file of
MIB MiB (default 200) on a fresh device root: the time from the server's
"no more files" after the agent's last block to the device's install report
naming FWAgent, and the device's peak memory. The anchor reads the same
package block by block (one read, one inflate, one write each) into a
temporary folder. Prints both times and their ratio.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "tools"))
sys.path.insert(0, TOOLS)
from dsserver import pcg  # noqa: E402


def extract_streaming(package, target):
    """The anchor: every block read, inflated and written once."""
    with open(package, "rb") as f:
        version, flags, _h, stored = struct.unpack(">BBHH", f.read(6))
        block = f.read(stored)
        header = zlib.decompress(block) if flags & pcg.COMPRESSED else block
        (count,) = struct.unpack(">I", header[:4])
        pairs = dict(p.split("=", 1) for p in
                     header[4:4 + count].decode("utf-16-le").rstrip("\0").split(";") if "=" in p)
        at, base, out = 4 + count, 6 + stored, None
        for _ in range(int(pairs["numpacks"])):
            offset, size, _r = struct.unpack(">IHH", header[at:at + 8])
            (n,) = struct.unpack(">I", header[at + 8:at + 12])
            name = header[at + 12:at + 12 + n].decode("utf-16-le").rstrip("\0")
            at += 12 + n + (0 if name == "*\\" else 2)
            f.seek(base + offset)
            data = f.read(size)
            if flags & pcg.MASKED:
                data = bytes(b ^ pcg.MASK for b in data)
            if flags & pcg.COMPRESSED:
                data = zlib.decompress(data)
            if name != "*\\":
                if out:
                    out.close()
                path = os.path.join(target, name.replace("|\\", "").replace("\\", "_"))
                out = open(path, "wb")
            out.write(data)
        if out:
            out.close()


def main():
    build = os.path.abspath(sys.argv[1])
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    root = tempfile.mkdtemp(prefix="extraction-run-")
    env = dict(os.environ, TAGSTAGE_DEVICE_ROOT=root, TAGSTAGE_CLOCK_SCALE="100")
    server = None
    try:
        subprocess.run([os.path.join(build, "tools/cedev/cedev"), "init", root], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        record, portfile = os.path.join(root, "record.jsonl"), os.path.join(root, "port")
        server = subprocess.Popen(
            [sys.executable, "-m", "dsserver.enrolment", "--work", os.path.join(root, "ds"),
             "--port-file", portfile, "--record", record, "--agent-size", str(mib << 20)],
            cwd=TOOLS, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(portfile):
            if server.poll() is not None:
                sys.exit("the test server did not start")
            time.sleep(0.05)
        port = int(open(portfile).read())
        os.makedirs(os.path.join(root, "fs", "IPSM"), exist_ok=True)
        with open(os.path.join(root, "fs", "IPSM", "FWBootstrap.ini"), "w", newline="") as f:
            f.write("[Connection]\r\nDeploySvr1=127.0.0.1:%d\r\n[Comm]\r\nBroadcast=0\r\n"
                    "[Device]\r\nDeviceClass=Demo\r\n[Info]\r\nSiteName=Demo site\r\n"
                    "Method=87\r\n" % port)
        device = subprocess.Popen([os.path.join(build, "enrol/Tagstage")], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        last_block = report = None
        peak, pending = 0, ""
        with open(record) as events:
            while device.poll() is None and report is None:
                pending += events.read()
                *done, pending = pending.split("\n")
                for line in done:
                    ev = json.loads(line)
                    # The last block sent before the report is "no more files".
                    if ev.get("ev") == "sent" and ev.get("type") == 25:
                        last_block = time.monotonic()
                    if ev.get("ev") == "frame" and ev.get("type") == 26 and \
                            "Pck=FWAgent" in ev.get("lines", ""):
                        report = time.monotonic()
                try:
                    with open("/proc/%d/status" % device.pid) as f:
                        for s in f:
                            if s.startswith("VmHWM:"):
                                peak = max(peak, int(s.split()[1]))
                except OSError:
                    pass
                time.sleep(0.002)
        device.wait(timeout=600)
        if report is None or last_block is None:
            sys.exit("the enrolment did not report the agent's install")
        inside = report - last_block
        target = os.path.join(root, "anchor")
        os.makedirs(target)
        package = os.path.join(root, "ds", "FWAgent_version_2.5.pcg")
        start = time.monotonic()
        extract_streaming(package, target)
        anchor = time.monotonic() - start
        print("agent %d MiB: enrolment, last block to install report %.3f s; "
              "streaming zlib extraction %.3f s; ratio %.2f; device peak RSS %d KiB"
              % (mib, inside, anchor, inside / anchor, peak))
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
