#!/usr/bin/python3
"""A scripted SSH-2 server for what sshd does not send on channels: the key
exchange of kex_peer.py, any user authentication accepted, a session
channel whose requests are granted, then one scenario.

    channel_peer.py PORTFILE EVENTS HOSTKEY SCENARIO

Scenarios:
  exit-numeric      exit-signal in the numeric form: signal 9, core dumped
  exit-ambiguous    exit-signal whose rest fits both forms
  exit-neither      exit-signal whose rest fits neither form
  ext-data          EXTENDED_DATA of type 2, then type 1, then DATA
  subsystem-refused refuses the subsystem, logs the fallback's exec
  server-opens      opens channels: x11, agent, an unknown type and a
                    forwarded-tcpip for a port never requested
  window-zero       grants a window of 0 and a maximum packet of 100 at
                    open, then opens the window 1000 bytes at a time; logs
                    the largest DATA and the bytes' length and SHA-256
  hold              sends 0x1000 bytes four times, logs the client's
                    window adjustments, then data beyond the window
  x11-refused       refuses "x11-req", then opens an x11 channel
  x11-opens         grants "x11-req", then opens x11 channels: one with a
                    maximum packet of 0, one the client accepts (its
                    display's open is logged by the client)
  fault-NAME        one fault: data, ext-data, eof, confirm, failure (for
                    channel 999), oversized (0x4001 bytes of data),
                    maxpkt-zero (a maximum packet of 0 at open)
  flow-up:SIZE      no session: confirms the client's direct-tcpip open with
                    a window of 0 and a maximum packet of 1000, opens the
                    window 32 KiB at a time once the granted part has
                    arrived; logs the bytes' length, the largest DATA and
                    their SHA-256 at the client's EOF or CLOSE
  flow-stall:SIZE   no session: confirms two direct-tcpip opens with a window
                    beyond SIZE, then reads nothing until the file EVENTS.go
                    exists; logs each channel's length and SHA-256 at its
                    EOF or CLOSE
  flow-down:SIZE    no session: confirms the client's direct-tcpip open and
                    sends SIZE bytes of forward_peers.py's stream as the
                    client's window and maximum packet allow, then EOF and
                    CLOSE; logs the largest window the client granted

Events (one a line) go to EVENTS: the client's DISCONNECT, the refusal
texts of opens, the channel requests.
"""
import argparse
import hashlib
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kex_peer  # noqa: E402
from kex_peer import Reader, sshstr  # noqa: E402

OUR_ID = 7


def u32(v):
    return struct.pack(">I", v)


class ChannelPeer(kex_peer.Peer):
    def chan(self, msg, *fields):
        self.send_packet(bytes([msg]) + u32(self.client_id) + b"".join(fields))

    def run(self):
        self.greet()
        self.exchange()
        self.next_packet()  # the service request
        self.send_packet(b"\x06" + sshstr("ssh-userauth"))
        while self.next_packet()[0] != 50:
            pass
        self.send_packet(b"\x34")
        if self.args.scenario.startswith("flow-"):
            return self.run_flow()
        p = self.next_packet()
        r = Reader(p[1:])
        self.event("open %s" % r.str().decode())
        self.client_id = r.u32()
        scenario = self.args.scenario
        window, maxpkt = 0x100000, 0x8000
        if scenario == "window-zero":
            window, maxpkt = 0, 100
        if scenario == "fault-maxpkt-zero":
            maxpkt = 0
        self.send_packet(b"\x5b" + u32(self.client_id) + u32(OUR_ID) + u32(window) + u32(maxpkt))
        self.requests()
        getattr(self, "run_" + scenario.replace("-", "_"))()
        while True:
            self.event("packet %d" % self.next_packet()[0])

    def requests(self):
        """Answers the session's requests until the shell, command or
        subsystem has been granted."""
        while True:
            p = self.next_packet()
            if p[0] != 98:
                self.event("packet %d" % p[0])
                continue
            r = Reader(p[1:])
            r.u32()
            kind = r.str().decode()
            want = r.byte()
            detail = r.str().decode(errors="replace") if kind in ("exec", "subsystem") else ""
            if kind == "x11-req":
                detail = self.x11_request(r)
            self.event(("request %s %s" % (kind, detail)).strip())
            ok = not (kind == "subsystem" and self.args.scenario == "subsystem-refused")
            ok = ok and not (kind == "x11-req" and self.args.scenario == "x11-refused")
            if want:
                self.chan(99 if ok else 100)
            if ok and kind in ("shell", "exec", "subsystem"):
                return

    def finish(self, status=0):
        self.chan(98, sshstr("exit-status"), b"\x00", u32(status))
        self.chan(97)

    def exit_signal(self, rest):
        self.chan(98, sshstr("exit-signal"), b"\x00", rest)
        self.chan(97)

    def run_exit_numeric(self):
        self.exit_signal(u32(9) + b"\x01" + sshstr("boom") + sshstr("en"))

    def run_exit_ambiguous(self):
        self.exit_signal(bytes.fromhex("0000000505000000050000000000000000020000"))

    def run_exit_neither(self):
        self.exit_signal(b"\x00\x00")

    def run_ext_data(self):
        self.chan(95, u32(2), sshstr("hidden\n"))
        self.chan(95, u32(1), sshstr("err-shown\n"))
        self.chan(94, sshstr("out\n"))
        self.finish()

    def run_subsystem_refused(self):
        self.finish()

    def run_server_opens(self):
        opens = [
            ("x11", sshstr("127.0.0.1") + u32(6010)),
            ("auth-agent@openssh.com", b""),
            ("weird@example.org", b""),
            ("forwarded-tcpip", sshstr("127.0.0.1") + u32(9999) + sshstr("127.0.0.1") + u32(5555)),
        ]
        for i, (kind, rest) in enumerate(opens):
            self.send_packet(b"\x5a" + sshstr(kind) + u32(100 + i) + u32(0x4000) + u32(0x4000) +
                             rest)
            p = self.next_packet()
            while p[0] == 96:  # the client's end of input
                p = self.next_packet()
            r = Reader(p[1:])
            if p[0] == 92:
                sender, reason = r.u32(), r.u32()
                self.event("refused %s %d %d %s" % (kind, sender, reason, r.str().decode()))
            else:
                self.event("open reply %d" % p[0])
        self.finish()

    def run_window_zero(self):
        data, largest = b"", 0
        while True:
            # The window opens only once the granted part has arrived.
            self.chan(93, u32(1000))
            got = 0
            while got < 1000:
                p = self.next_packet()
                if p[0] == 96:
                    self.event("received %d bytes, largest %d, sha256 %s" %
                               (len(data), largest, hashlib.sha256(data).hexdigest()))
                    self.finish()
                    return
                if p[0] != 94:
                    self.event("packet %d" % p[0])
                    continue
                r = Reader(p[1:])
                r.u32()
                d = r.str()
                largest = max(largest, len(d))
                got += len(d)
                data += d
                if got > 1000:
                    self.event("beyond the window")

    def run_hold(self):
        for i in range(4):
            self.chan(94, sshstr(b"x" * 0x1000))
        # The client opens the window once, by 0x1000, after the fourth.
        p = self.next_packet()
        while p[0] == 96:
            p = self.next_packet()
        r = Reader(p[1:])
        r.u32()
        self.event("adjust %d by %d" % (p[0], r.u32()))
        self.chan(94, sshstr(b"y" * 0x2000))

    # X11: the request's fields, and the server's opens of X11 channels.
    @staticmethod
    def x11_request(r):
        single = r.byte()
        proto = r.str().decode()
        data = r.str().decode()
        form = "hex" if all(ch in "0123456789abcdef" for ch in data) else "not-hex"
        return "single %d %s %d %s screen %d" % (single, proto, len(data), form, r.u32())

    def open_x11(self, sender, maxpkt):
        self.send_packet(b"\x5a" + sshstr("x11") + u32(sender) + u32(0x4000) + u32(maxpkt) +
                         sshstr("127.0.0.1") + u32(6010))
        p = self.next_packet()
        while p[0] == 96:
            p = self.next_packet()
        r = Reader(p[1:])
        if p[0] == 92:
            sender, reason = r.u32(), r.u32()
            self.event("refused x11 %d %d %s" % (sender, reason, r.str().decode()))
        else:
            self.event("open reply %d for %d" % (p[0], r.u32()))
            self.chan_close_of(r.u32())

    def chan_close_of(self, client_channel):
        self.send_packet(b"\x61" + u32(client_channel))

    def run_x11_refused(self):
        self.open_x11(200, 0x4000)
        self.finish()

    def run_x11_opens(self):
        self.open_x11(201, 0)
        self.open_x11(202, 0x4000)
        self.finish()

    def run_fault_data(self):
        self.send_packet(b"\x5e" + u32(999) + sshstr("x"))

    def run_fault_ext_data(self):
        self.send_packet(b"\x5f" + u32(999) + u32(1) + sshstr("x"))

    def run_fault_eof(self):
        self.send_packet(b"\x60" + u32(999))

    def run_fault_confirm(self):
        self.send_packet(b"\x5b" + u32(999) + u32(1) + u32(0x4000) + u32(0x4000))

    def run_fault_failure(self):
        self.send_packet(b"\x5c" + u32(999) + u32(2) + sshstr("no") + sshstr("en"))

    def run_fault_oversized(self):
        self.chan(94, sshstr(b"z" * 0x4001))

    def run_fault_maxpkt_zero(self):
        pass


    # Forwards through the client's -L listener, without a session channel.
    def flow_open(self, window, maxpkt):
        p = self.next_packet()
        r = Reader(p[1:])
        self.event("open %s" % r.str().decode())
        self.client_id = r.u32()
        self.client_window, self.client_maxpkt = r.u32(), r.u32()
        self.send_packet(b"\x5b" + u32(self.client_id) + u32(OUR_ID) + u32(window) + u32(maxpkt))

    def run_flow(self):
        kind, size = self.args.scenario.split(":")
        if kind == "flow-up":
            self.flow_up()
        elif kind == "flow-stall":
            self.flow_stall(int(size))
        else:
            self.flow_down(int(size))
        while True:
            p = self.next_packet()
            if p[0] == 97:
                self.event("close")
            else:
                self.event("packet %d" % p[0])

    def flow_up(self):
        self.flow_open(0, 1000)
        h, n, largest, window = hashlib.sha256(), 0, 0, 0
        while True:
            if window == 0:
                self.chan(93, u32(32768))
                window = 32768
            p = self.next_packet()
            if p[0] in (96, 97):
                break
            if p[0] != 94:
                self.event("packet %d" % p[0])
                continue
            r = Reader(p[1:])
            r.u32()
            d = r.str()
            if len(d) > window:
                self.event("beyond the window")
            window = max(0, window - len(d))
            largest = max(largest, len(d))
            h.update(d)
            n += len(d)
        self.event("received %d bytes, largest %d, sha256 %s" % (n, largest, h.hexdigest()))
        self.chan(97)
        if p[0] == 96:
            self.event("eof")

    def flow_stall(self, size):
        hashes, opened, ended = {}, 0, 0
        while ended < 2:
            p = self.next_packet()
            r = Reader(p[1:])
            if p[0] == 90:
                r.str()
                cid = r.u32()
                ours = OUR_ID + opened
                self.send_packet(b"\x5b" + u32(cid) + u32(ours) + u32(2 * size) + u32(0x8000))
                hashes[ours] = [hashlib.sha256(), 0, cid]
                opened += 1
                if opened == 2:
                    self.event("opened 2")
                    while not os.path.exists(self.args.logfile + ".go"):
                        time.sleep(0.01)
            elif p[0] == 94:
                h = hashes[r.u32()]
                d = r.str()
                h[0].update(d)
                h[1] += len(d)
            elif p[0] in (96, 97):
                ours = r.u32()
                h = hashes.pop(ours, None)
                if h:
                    self.event("channel %d received %d bytes, sha256 %s" %
                               (ours - OUR_ID, h[1], h[0].hexdigest()))
                    self.send_packet(b"\x61" + u32(h[2]))
                    ended += 1
            else:
                self.event("packet %d" % p[0])

    def flow_down(self, size):
        self.flow_open(0x100000, 0x8000)
        window, widest = self.client_window, self.client_window
        block = hashlib.sha256(b"tagstage").digest() * 2048
        sent, at = 0, 0
        while sent < size:
            while window == 0:
                p = self.next_packet()
                if p[0] != 93:
                    self.event("packet %d" % p[0])
                    continue
                r = Reader(p[1:])
                r.u32()
                window += r.u32()
                widest = max(widest, window)
            n = min(window, self.client_maxpkt, size - sent, len(block) - at)
            self.chan(94, sshstr(block[at:at + n]))
            window -= n
            sent += n
            at = (at + n) % len(block)
        self.event("sent %d bytes, widest window %d" % (sent, widest))
        self.chan(96)
        self.chan(97)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("portfile")
    ap.add_argument("logfile")
    ap.add_argument("hostkey")
    ap.add_argument("scenario")
    args = ap.parse_args()
    if args.scenario.startswith("flow-"):
        args.ciphers = "aes128-cbc"  # the bulk runs decrypt in C
    kex_peer.serve(args, ChannelPeer, b"SSH-2.0-ChannelPeer_1.0")


if __name__ == "__main__":
    main()
