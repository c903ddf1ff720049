"""One test server and several devices: each device's connections run the
scripts in its own turn. With TAGSTAGE_BUILD_DIR set (as ctest does), real
devices enrol at once through the enrolment scenario."""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, TOOLS)

from dsserver import codec, summary  # noqa: E402
from dsserver.nvlist import parse_list  # noqa: E402
from dsserver.server import Server  # noqa: E402
from load import enrol_many  # noqa: E402

# Each turn's script sends a frame type of its own, so the record tells
# which turn a connection ran.
SCRIPTS = [["unknown:%d" % t, "close"] for t in (70, 71, 72)]


def registration(device_id):
    return codec.encode_frame(22, {"snapshot": "SnapshotID=1;ID=%s;Name=dev" % device_id,
                                   "data": b""}, scramble=False)


def install_report(device_id, seq):
    return codec.encode_frame(26, {"id": device_id, "data": b""}, seq=seq, scramble=False)


def pulse_answer():
    return codec.encode_frame(3, {}, scramble=False)


class Turns(unittest.TestCase):
    def converse(self, per_device, openings, scripts=SCRIPTS):
        """Connects once per opening (the frames to send, or None for none),
        one after the other, each closing its side once it has sent; the
        first type each connection got."""
        server = Server(scripts=scripts, per_device=per_device).start()
        self.addCleanup(server.stop)
        for n, opening in enumerate(openings):
            with socket.create_connection(("127.0.0.1", server.port)) as s:
                if opening is not None:
                    s.sendall(opening)
                try:
                    s.shutdown(socket.SHUT_WR)
                except OSError:  # a script that needs no opening may have closed already
                    pass
                s.settimeout(60)
                try:
                    while s.recv(65536):  # until the script closes
                        pass
                except ConnectionResetError:  # closed with the opening unread
                    pass
            server.wait_for(lambda evs: any(e.get("ev") == "ended" and e.get("conn") == n
                                            for e in evs), 60)
        got = []
        for n in range(len(openings)):
            sent = [e["type"] for e in server.events if e.get("ev") == "sent" and
                    e.get("conn") == n]
            got.append(sent[0] if sent else None)
        return got

    def test_each_device_has_its_own_turns(self):
        a, b = registration("{A}"), registration("{B}")
        openings = [a, b, None, a, pulse_answer(), b, a, a, pulse_answer()]
        self.assertEqual(self.converse(True, openings),
                         [70, 70, None, 71, 70, 71, 72, 72, 71])

    def test_a_conversation_that_failed_midway_is_had_again(self):
        scripts = [["expect:22", "expect:3", "unknown:70", "close"], ["unknown:71", "close"]]
        a = registration("{A}")
        went_through = a + pulse_answer()
        self.assertEqual(self.converse(True, [a, went_through, a], scripts), [None, 70, 71])

    def test_a_report_before_the_registration_names_the_device_and_is_acknowledged(self):
        # A device stopped before a report's acknowledgement came sends the
        # report again first, and registers only once it is acknowledged.
        scripts = [["expect:22", "unknown:%d" % t, "close"] for t in (70, 71)]
        server = Server(scripts=scripts, per_device=True, acknowledged=(26,)).start()
        self.addCleanup(server.stop)
        a = registration("{A}")
        for n, opening in enumerate([a, install_report("{A}", 7) + a]):
            with socket.create_connection(("127.0.0.1", server.port)) as s:
                s.sendall(opening)
                s.settimeout(60)
                try:
                    while s.recv(65536):
                        pass
                except ConnectionResetError:
                    pass
            server.wait_for(lambda evs: any(e.get("ev") == "ended" and e.get("conn") == n
                                            for e in evs), 60)
        sent = [[(e["type"], e["seq"]) for e in server.events
                 if e.get("ev") == "sent" and e.get("conn") == n] for n in (0, 1)]
        self.assertEqual([t for t, _ in sent[0]], [70])
        self.assertEqual(sent[1][0], (21, 7))
        self.assertEqual([t for t, _ in sent[1][1:]], [71])

    def test_a_device_that_opens_in_tls_starts_at_the_switch(self):
        # It stored the switch to TLS in a first conversation that did not
        # end: the script's part in clear is behind it.
        work = tempfile.mkdtemp(prefix="tagstage-turns-")
        self.addCleanup(shutil.rmtree, work, True)
        cert, key = os.path.join(work, "c.pem"), os.path.join(work, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", cert, "-days", "1", "-subj", "/CN=localhost"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = ["expect:22", "unknown:70", "starttls", "expect:22", "unknown:71", "close"]
        server = Server(certfile=cert, keyfile=key, scripts=[first], tls_later=True,
                        per_device=True).start()
        self.addCleanup(server.stop)
        client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        client.check_hostname, client.verify_mode = False, ssl.CERT_NONE
        with client.wrap_socket(socket.create_connection(("127.0.0.1", server.port))) as s:
            s.sendall(registration("{A}"))
            s.settimeout(60)
            try:
                while s.recv(65536):
                    pass
            except (ConnectionResetError, ssl.SSLError):
                pass
        server.wait_for(lambda evs: any(e.get("ev") == "closed" for e in evs), 60)
        self.assertEqual([e["type"] for e in server.events if e.get("ev") == "sent"], [71])

    def test_without_per_device_the_connection_number_counts(self):
        a, b = registration("{A}"), registration("{B}")
        self.assertEqual(self.converse(False, [a, b, a, a]), [70, 71, 72, 72])


@unittest.skipUnless(os.environ.get("TAGSTAGE_BUILD_DIR"), "needs the built Tagstage and cedev")
class DevicesEnrolAtOnce(unittest.TestCase):
    def test_three_devices_enrol_through_one_server(self):
        work = tempfile.mkdtemp(prefix="tagstage-devices-")
        with open(os.devnull, "w") as quiet:
            figures = enrol_many.run(3, os.environ["TAGSTAGE_BUILD_DIR"], 100, 600, work,
                                     out=quiet)
        self.assertIsNotNone(figures, "the enrolment scenario did not start")
        self.assertEqual(figures["enrolled"], 3, "work folder: " + work)
        events = summary.read_record(figures["record"])
        # Every device went through the scenario's three connections, in
        # their order, and reported both packages installed.
        ids = {}
        for e in events:
            if e.get("ev") == "frame" and e.get("type") == 22:
                ids.setdefault(e["s.ID"], []).append(e["conn"])
        self.assertEqual(len(ids), 3)
        for device, conns in ids.items():
            self.assertEqual(len(set(conns)), 3, device)
            tls = [e.get("peer") for e in events if e.get("ev") == "starttls" and
                   e.get("conn") in conns]
            self.assertEqual(len(tls), 3, device)
            reports = [json.loads(e["lines"]) for e in events if e.get("ev") == "frame" and
                       e.get("type") == 26 and e.get("conn") in conns]
            # A report may go out again at the install thread's end, before
            # its acknowledgement came: each package is reported, all with 0.
            entries = [parse_list(line) for r in reports for line in r]
            self.assertEqual({e.get("Pck") for e in entries}, {"FWBase", "FWAgent"}, device)
            self.assertEqual({e.get("Status") for e in entries}, {"0"}, device)
        lines, registered = summary.describe(events)
        self.assertTrue(registered)
        self.assertEqual(sum(line.startswith("Connection ") for line in lines), 9)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
