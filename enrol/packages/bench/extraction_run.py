"""Package extraction inside the whole enrolment beside a streaming Python
zlib extraction of the same package, in one run.

  python3 enrol/packages/bench/extraction_run.py BUILD_DIR [MIB] [--runs N]
        [--against OTHER_BUILD_DIR] [--anchors K]

The enrolment scenario (tools/dsserver/enrolment.py) with an agent file of
MIB MiB (default 200) on a fresh device root: the time from the server's
"no more files" after the agent's last block to the device's install report
naming FWAgent, and the device's peak memory. The window holds, on the
device, the install thread's whole work for master.ini: the small base
package first, then the agent, each with its scripts, its extraction, the
registry commits that wait for storage, the install log and the report. Its processor time is the sum over the device's threads of
their time on a processor, sampled with the record.

The anchor reads the same package block by block (one read, one inflate,
one write each) into a fresh folder of the same file system, K times
(default 4) with each enrolment, half before the device starts and half
after its report, each folder removed before the next; its time is their
median, wall and processor. Both sides read their package
from the page cache and write into it: the device reads the package it
received moments before, the anchor the server's copy of the same bytes,
read whole once before its runs (a copy written a minute earlier may have
left memory on a busy machine, and a run from the disk is another
measurement); the line gives the least share of it in memory at the start
of a run. Nothing is synced, so neither side waits for the disk beyond the
device's own commits.

With --runs N the enrolment runs N times (default 1); with --against, the
other build runs before each run of BUILD_DIR, so the two alternate and
meet the same load. Each run prints one line; with more than one run the
medians of the wall and processor ratios follow, per build.
"""

import argparse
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


def cached_share(path):
    """The share of a file's pages in the page cache (util-linux fincore),
    or None without it."""
    try:
        out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES,SIZE",
                              path], capture_output=True, text=True, check=True).stdout.split()
        return int(out[0]) / max(1, int(out[1]))
    except (OSError, subprocess.CalledProcessError, ValueError, IndexError):
        return None


def thread_times(pid, seen):
    """Each live thread's time on a processor in seconds (schedstat), into
    seen by thread id: a thread that ended keeps its last value."""
    base = "/proc/%d/task" % pid
    try:
        tids = os.listdir(base)
    except OSError:
        return
    for tid in tids:
        try:
            with open("%s/%s/schedstat" % (base, tid)) as f:
                seen[tid] = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass


def median(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] + values[(n - 1) // 2]) / 2


def warm(path):
    """Reads the file whole, so its pages are in the page cache as those of
    the package the device just received are."""
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def least(a, b):
    return None if a is None or b is None else min(a, b)


def anchor_runs(package, root, count, walls, cpus):
    """count runs of the anchor, their wall and processor times added to
    walls and cpus; the least share of the package in memory at the start
    of a run, None without fincore."""
    warm(package)
    cached = 1.0
    for i in range(count):
        target = os.path.join(root, "anchor%d" % i)
        os.makedirs(target)
        share = cached_share(package)
        cached = least(cached, share)
        wall, cpu = time.monotonic(), time.process_time()
        extract_streaming(package, target)
        walls.append(time.monotonic() - wall)
        cpus.append(time.process_time() - cpu)
        shutil.rmtree(target)
    return cached


def enrolment(build, mib, anchors):
    """One enrolment and its anchor: a dict of the run's figures."""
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
        # Half the anchor's runs before the enrolment and half after it, so
        # that a load that changes over the run weighs on both sides.
        package = os.path.join(root, "ds", "FWAgent_version_2.5.pcg")
        walls, cpus = [], []
        cached = anchor_runs(package, root, (anchors + 1) // 2, walls, cpus)
        device = subprocess.Popen([os.path.join(build, "enrol/Tagstage")], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        last_block = report = None
        peak, pending = 0, ""
        threads, at_last_block = {}, {}
        with open(record) as events:
            while device.poll() is None and report is None:
                pending += events.read()
                *done, pending = pending.split("\n")
                thread_times(device.pid, threads)
                for line in done:
                    ev = json.loads(line)
                    # The last block sent before the report is "no more files".
                    if ev.get("ev") == "sent" and ev.get("type") == 25:
                        last_block = time.monotonic()
                        at_last_block = dict(threads)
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
        inside_cpu = sum(t - at_last_block.get(tid, 0.0) for tid, t in threads.items())
        cached = least(cached, anchor_runs(package, root, anchors // 2, walls, cpus))
        return {"wall": inside, "cpu": inside_cpu, "anchor": median(walls),
                "anchor_cpu": median(cpus), "peak": peak, "anchor_cached": cached}
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("mib", nargs="?", type=int, default=200)
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--against")
    p.add_argument("--anchors", type=int, default=4)
    args = p.parse_args()
    builds = [os.path.abspath(args.build)]
    if args.against:
        builds.insert(0, os.path.abspath(args.against))
    ratios = {b: ([], []) for b in builds}
    for run in range(args.runs):
        for build in builds:
            r = enrolment(build, args.mib, args.anchors)
            ratios[build][0].append(r["wall"] / r["anchor"])
            ratios[build][1].append(r["cpu"] / r["anchor_cpu"])
            cached = "" if r["anchor_cached"] is None else \
                "; cached: anchor's package %.0f %%" % (100 * r["anchor_cached"])
            print("%s agent %d MiB: enrolment, last block to install report %.3f s "
                  "(processor %.3f s); streaming zlib extraction %.3f s (processor %.3f s); "
                  "ratio %.2f (processor %.2f); device peak RSS %d KiB%s"
                  % (build, args.mib, r["wall"], r["cpu"], r["anchor"], r["anchor_cpu"],
                     r["wall"] / r["anchor"], r["cpu"] / r["anchor_cpu"], r["peak"], cached),
                  flush=True)
    if args.runs > 1:
        for build in builds:
            wall, cpu = ratios[build]
            print("%s: median ratio over %d runs %.2f (processor %.2f)"
                  % (build, args.runs, median(wall), median(cpu)))


if __name__ == "__main__":
    main()
