#!/usr/bin/python3
"""Many emulated devices enrolling at once through one test server.

  python3 tools/load/enrol_many.py [--devices N] [--build DIR] [--clock-scale S]
        [--time-limit SECONDS] [--work DIR] [--keep]

Starts the test server's enrolment scenario (tools/dsserver/enrolment.py),
makes N devices with `cedev init` (each its own device root, with the
bootstrap file that names the server), starts every device's Tagstage at
once on a clock S times the host's (TAGSTAGE_CLOCK_SCALE, default 20) and
waits until all have ended, at most SECONDS of host time (default 600; the
devices still running then are stopped). Then it prints how many enrolled
(ended with 0 and logged that the full agent is installed), the host time
from the start to the last one that enrolled, and the peak resident memory
of the server and of the devices (the largest device's, and the sum of each
device's peak). Exit code 0 when every device enrolled, 1 when one did not
or the server could not start, 2 for a bad command line.

A device's time-outs run on its clock: at x20 its TLS handshake gives up
after one host second, at x100 after a fifth of one. 200 devices at x100 on a
host already busy gave up faster than the server could answer them and none
enrolled; at x20 they all do. On a busier host a lower --clock-scale keeps
the devices from giving up.

The work folder (default a new one under $TMPDIR) holds the devices
(dev-001 ...), the server's files (ds/) and its record (record.jsonl); it is
removed at the end unless --keep or --work is given.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(TOOLS)
AGENT_INSTALLED = "Agent was installed, starting to quit..."
SERVER_START_LIMIT = 300  # host seconds to make the scenario's PKI and packages


def bootstrap_text(port):
    lines = ["[Connection]", "DeploySvr1=127.0.0.1:%d" % port, "[Comm]", "Broadcast=0",
             "[Device]", "DeviceClass=Demo", "[Info]", "SiteName=Load site", "Method=87"]
    return "".join(line + "\r\n" for line in lines)


def peak_kib(pid):
    """The high-water mark of a running process's resident set, in KiB."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Device:
    def __init__(self, root):
        self.root = root
        self.proc = None
        self.code = None
        self.ended = None  # host time of its end
        self.peak = 0  # KiB

    def log(self):
        try:
            with open(os.path.join(self.root, "fs", "EnrolAgent.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def enrolled(self):
        return self.code == 0 and AGENT_INSTALLED in self.log()


def start_server(work, record, python):
    port_file = os.path.join(work, "port")
    errors = open(os.path.join(work, "server.err"), "w")
    server = subprocess.Popen([python, "-m", "dsserver.enrolment", "--work",
                               os.path.join(work, "ds"), "--port-file", port_file,
                               "--record", record], cwd=TOOLS, stdout=subprocess.DEVNULL,
                              stderr=errors)
    errors.close()
    deadline = time.monotonic() + SERVER_START_LIMIT
    while time.monotonic() < deadline and server.poll() is None:
        try:
            with open(port_file) as f:
                return server, int(f.read())
        except (OSError, ValueError):
            time.sleep(0.05)
    server.kill()
    server.wait()
    return None, 0


def prepare_device(cedev, root, port):
    subprocess.run([cedev, "init", root], check=True, stdout=subprocess.DEVNULL)
    ipsm = os.path.join(root, "fs", "IPSM")
    os.makedirs(ipsm, exist_ok=True)
    with open(os.path.join(ipsm, "FWBootstrap.ini"), "w", newline="") as f:
        f.write(bootstrap_text(port))


def run_device(device, program, scale, done):
    env = dict(os.environ, TAGSTAGE_DEVICE_ROOT=device.root, TAGSTAGE_CLOCK_SCALE=str(scale))
    with open(os.path.join(device.root, "output.txt"), "w") as out:
        device.proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
    # wait4 gives the child's peak resident set with its end.
    _, status, usage = os.wait4(device.proc.pid, 0)
    device.ended = time.monotonic()
    device.code = os.waitstatus_to_exitcode(status)
    device.proc.returncode = device.code
    device.peak = usage.ru_maxrss
    done.release()


def run(count, build, scale, time_limit, work, python=sys.executable, out=sys.stdout):
    """Runs the load; a dict of the figures (None when the server did not start)."""
    cedev = os.path.join(build, "tools", "cedev", "cedev")
    program = os.path.join(build, "enrol", "Tagstage")
    record = os.path.join(work, "record.jsonl")
    server, port = start_server(work, record, python)
    if not server:
        print("The test server could not start (see %s)." % os.path.join(work, "server.err"),
              file=out)
        return None
    devices = [Device(os.path.join(work, "dev-%03d" % (i + 1))) for i in range(count)]
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            list(pool.map(lambda d: prepare_device(cedev, d.root, port), devices))
        done = threading.Semaphore(0)
        started = time.monotonic()
        threads = [threading.Thread(target=run_device, args=(d, program, scale, done),
                                    daemon=True) for d in devices]
        for t in threads:
            t.start()
        deadline = started + time_limit
        for _ in devices:
            if not done.acquire(timeout=max(0, deadline - time.monotonic())):
                break
        server_peak = peak_kib(server.pid)
        for d in devices:
            if d.code is None and d.proc:
                d.proc.kill()
        for t in threads:
            t.join()
    finally:
        server.terminate()
        server.wait()
    enrolled = [d for d in devices if d.enrolled()]
    last = max((d.ended for d in enrolled), default=None)
    figures = {
        "devices": count, "enrolled": len(enrolled),
        "seconds": last - started if last is not None else None,
        "server_kib": server_peak, "device_kib": max(d.peak for d in devices),
        "devices_kib": sum(d.peak for d in devices), "record": record,
        "roots": [d.root for d in devices],
    }
    print("devices: %d, enrolled: %d, clock x%s, time limit %d s" %
          (count, len(enrolled), scale, time_limit), file=out)
    if last is not None:
        print("time to the last enrolment: %.1f s of host time" % figures["seconds"], file=out)
    print("peak resident memory: server %.1f MiB; devices %.1f MiB the largest, %.1f MiB the sum"
          " of each device's peak" % (server_peak / 1024, figures["device_kib"] / 1024,
                                      figures["devices_kib"] / 1024), file=out)
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg(), file=out)
    for d in devices:
        if not d.enrolled():
            print("not enrolled: %s (exit code %s)" % (d.root, d.code), file=out)
    return figures


def main(argv=None):
    p = argparse.ArgumentParser(description="Many devices enrolling through one test server")
    p.add_argument("--devices", type=int, default=50)
    p.add_argument("--build", default=os.path.join(REPO, "build"))
    p.add_argument("--clock-scale", type=int, default=20)
    p.add_argument("--time-limit", type=int, default=600)
    p.add_argument("--work")
    p.add_argument("--keep", action="store_true")
    a = p.parse_args(argv)
    if a.devices < 1 or a.clock_scale < 1 or a.time_limit < 1:
        p.error("--devices, --clock-scale and --time-limit take numbers from 1")
    build = os.path.abspath(a.build)
    for program in ("enrol/Tagstage", "tools/cedev/cedev"):
        if not os.access(os.path.join(build, program), os.X_OK):
            print("%s is not built in %s" % (program, build), file=sys.stderr)
            return 1
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="tagstage-load-")
    os.makedirs(work, exist_ok=True)
    try:
        figures = run(a.devices, build, a.clock_scale, a.time_limit, work)
    finally:
        if a.keep or a.work:
            print("work folder: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if figures and figures["enrolled"] == a.devices else 1


if __name__ == "__main__":
    sys.exit(main())
