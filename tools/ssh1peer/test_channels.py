#!/usr/bin/python3
"""Channels of the scripted SSH-1 server: forwards both ways, X11 opens and
the four-message close."""
import os
import socket
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ssh1wire as w  # noqa: E402
from selfcheck_client import PeerTest, free_port  # noqa: E402


class ChannelTest(PeerTest):
    def start(self, *args):
        p = self.peer("--no-auth", "--hold", "--exec", "run=ready:" + ":0", *args)
        self.assertEqual(p.login(), w.SMSG_SUCCESS)
        return p

    def run_command(self, p):
        p.conn.send(w.CMSG_EXEC_CMD, w.string("run"))
        t, data = p.conn.recv()
        self.assertEqual((t, w.Reader(data).string()), (w.SMSG_STDOUT_DATA, b"ready"))

    def expect(self, p, mtype, *fields):
        t, data = p.conn.recv()
        self.assertEqual(t, mtype)
        r = w.Reader(data)
        return [r.u32() if f == "u" else r.string() for f in fields]

    def close_from_client(self, p, ours, theirs):
        """The client closes: the server answers CLOSE and CLOSE_CONFIRMATION,
        and frees the channel on the client's CLOSE_CONFIRMATION."""
        p.conn.send(w.MSG_CHANNEL_CLOSE, w.u32(ours))
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE, "u"), [theirs])
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE_CONFIRMATION, "u"), [theirs])
        self.assertEqual(p.events("channel-freed"), [])
        p.conn.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(ours))

    def end(self, p):
        p.conn.send(w.CMSG_EOF)
        self.assertEqual(p.run_to_exit(), (b"", b"", 0))
        self.assertEqual(p.finish(), 0)

    def test_remote_forward_opens_relays_and_closes_in_four_messages(self):
        port = free_port()
        p = self.start("--listen-forwards")
        self.assertEqual(p.request(w.CMSG_PORT_FORWARD_REQUEST, w.u32(port) + w.string("dest")
                                   + w.u32(8022))[0], w.SMSG_SUCCESS)
        self.run_command(p)
        user = socket.create_connection(("127.0.0.1", port))
        ours, host, hostport = self.expect(p, w.MSG_PORT_OPEN, "u", "s", "u")
        self.assertEqual((host, hostport), (b"dest", 8022))
        p.conn.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(ours) + w.u32(300))
        user.sendall(b"to the client")
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_DATA, "u", "s"), [300, b"to the client"])
        p.conn.send(w.MSG_CHANNEL_DATA, w.u32(ours) + w.string("to the user"))
        self.assertEqual(user.recv(100), b"to the user")
        self.close_from_client(p, ours, 300)
        self.assertEqual(user.recv(100), b"")
        user.close()
        self.end(p)
        self.assertEqual([e["msg"] for e in p.events("close")], [24, 25])
        self.assertEqual(len(p.events("channel-freed")), 1)
        self.assertEqual(p.events("forward-request")[0]["hostport"], 8022)

    def test_an_open_the_client_refuses_or_closes_is_dropped(self):
        for answer in (w.MSG_CHANNEL_OPEN_FAILURE, w.MSG_CHANNEL_CLOSE):
            with self.subTest(answer=answer):
                port = free_port()
                p = self.start("--listen-forwards")
                p.request(w.CMSG_PORT_FORWARD_REQUEST, w.u32(port) + w.string("d") + w.u32(1))
                self.run_command(p)
                user = socket.create_connection(("127.0.0.1", port))
                ours, _, _ = self.expect(p, w.MSG_PORT_OPEN, "u", "s", "u")
                p.conn.send(answer, w.u32(ours))
                self.assertEqual(user.recv(100), b"")
                user.close()
                self.end(p)

    def test_remote_forward_refused_without_listen_forwards(self):
        p = self.start()
        self.assertEqual(p.request(w.CMSG_PORT_FORWARD_REQUEST, w.u32(free_port()) +
                                   w.string("dest") + w.u32(1))[0], w.SMSG_FAILURE)

    def test_local_forward_connects_and_the_far_end_closes_first(self):
        target = socket.socket()
        target.bind(("127.0.0.1", 0))
        target.listen(1)
        p = self.start("--connect-forwards")
        self.run_command(p)
        p.conn.send(w.MSG_PORT_OPEN, w.u32(301) + w.string("127.0.0.1") +
                    w.u32(target.getsockname()[1]))
        far, _ = target.accept()
        theirs, ours = self.expect(p, w.MSG_CHANNEL_OPEN_CONFIRMATION, "u", "u")
        self.assertEqual(theirs, 301)
        p.conn.send(w.MSG_CHANNEL_DATA, w.u32(ours) + w.string("ping"))
        self.assertEqual(far.recv(100), b"ping")
        far.sendall(b"pong")
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_DATA, "u", "s"), [301, b"pong"])
        far.close()
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE, "u"), [301])
        p.conn.send(w.MSG_CHANNEL_CLOSE, w.u32(ours))
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_CLOSE_CONFIRMATION, "u"), [301])
        p.conn.send(w.MSG_CHANNEL_CLOSE_CONFIRMATION, w.u32(ours))
        # A port nobody listens on gets OPEN_FAILURE.
        p.conn.send(w.MSG_PORT_OPEN, w.u32(302) + w.string("127.0.0.1") + w.u32(free_port()))
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_OPEN_FAILURE, "u"), [302])
        self.end(p)
        target.close()
        self.assertEqual(len(p.events("channel-freed")), 1)

    def test_x11_open_after_accepted_forwarding(self):
        p = self.start("--x11-open-port", "0")
        self.assertEqual(p.request(w.CMSG_X11_REQUEST_FORWARDING, w.string("MIT-MAGIC-COOKIE-1") +
                                   w.string("00ff" * 8) + w.u32(1))[0], w.SMSG_SUCCESS)
        self.run_command(p)
        port = [e["port"] for e in p.events("listening") if e["kind"] == "x11"][0]
        xclient = socket.create_connection(("127.0.0.1", port))
        (ours,) = self.expect(p, w.SMSG_X11_OPEN, "u")
        p.conn.send(w.MSG_CHANNEL_OPEN_CONFIRMATION, w.u32(ours) + w.u32(400))
        xclient.sendall(b"l\0\x0b\0")
        self.assertEqual(self.expect(p, w.MSG_CHANNEL_DATA, "u", "s"), [400, b"l\0\x0b\0"])
        p.conn.send(w.MSG_CHANNEL_DATA, w.u32(ours) + w.string("reply"))
        self.assertEqual(xclient.recv(100), b"reply")
        self.close_from_client(p, ours, 400)
        xclient.close()
        self.end(p)
        self.assertEqual(p.events("x11")[0]["screen"], 1)

    def test_x11_refused_opens_nothing(self):
        p = self.start("--x11", "no", "--x11-open-port", "0")
        self.assertEqual(p.request(w.CMSG_X11_REQUEST_FORWARDING, w.string("MIT-MAGIC-COOKIE-1") +
                                   w.string("00" * 16) + w.u32(0))[0], w.SMSG_FAILURE)
        self.run_command(p)
        self.assertEqual(p.events("listening"), [])


if __name__ == "__main__":
    unittest.main()
