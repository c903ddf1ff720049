"""The session of the scripted SSH-1 server: the requests before the command
(X11, port forwards, terminal, compression), the scripted command or echo
shell, and the channels of port forwards and X11 opens with their four-message
close."""
import select
import socket

from ssh1login import ScriptEnd
from ssh1wire import (CMSG_EOF, CMSG_EXEC_CMD, CMSG_EXEC_SHELL, CMSG_EXIT_CONFIRMATION,
                      CMSG_PORT_FORWARD_REQUEST, CMSG_REQUEST_COMPRESSION, CMSG_REQUEST_PTY,
                      CMSG_STDIN_DATA, CMSG_WINDOW_SIZE, CMSG_X11_REQUEST_FORWARDING,
                      MSG_CHANNEL_CLOSE, MSG_CHANNEL_CLOSE_CONFIRMATION, MSG_CHANNEL_DATA,
                      MSG_CHANNEL_OPEN_CONFIRMATION, MSG_CHANNEL_OPEN_FAILURE, MSG_DEBUG,
                      MSG_DISCONNECT, MSG_IGNORE, MSG_PORT_OPEN, SMSG_EXIT_STATUS,
                      SMSG_FAILURE, SMSG_STDERR_DATA, SMSG_STDOUT_DATA, SMSG_SUCCESS,
                      SMSG_X11_OPEN, ClientGone, ProtocolError, Reader, string, u32)

# Terminal-mode opcodes by name: character modes 1-18, flag modes 30-93.
TTY_MODES = {
    1: "INTR", 2: "QUIT", 3: "ERASE", 4: "KILL", 5: "EOF", 6: "EOL", 7: "EOL2", 8: "START",
    9: "STOP", 10: "SUSP", 11: "DSUSP", 12: "REPRINT", 13: "WERASE", 14: "LNEXT", 15: "FLUSH",
    16: "SWTCH", 17: "STATUS", 18: "DISCARD", 30: "IGNPAR", 31: "PARMRK", 32: "INPCK",
    33: "ISTRIP", 34: "INLCR", 35: "IGNCR", 36: "ICRNL", 37: "IUCLC", 38: "IXON", 39: "IXANY",
    40: "IXOFF", 41: "IMAXBEL", 50: "ISIG", 51: "ICANON", 52: "XCASE", 53: "ECHO",
    54: "ECHOE", 55: "ECHOK", 56: "ECHONL", 57: "NOFLSH", 58: "TOSTOP", 59: "IEXTEN",
    60: "ECHOCTL", 61: "ECHOKE", 62: "PENDIN", 70: "OPOST", 71: "OLCUC", 72: "ONLCR",
    73: "OCRNL", 74: "ONOCR", 75: "ONLRET", 90: "CS7", 91: "CS8", 92: "PARENB", 93: "PARODD",
}
TTY_OP_ISPEED, TTY_OP_OSPEED = 192, 193
NONEXISTENT = 999          # the channel number the nonexistent-channel faults name
CHUNK = 16384              # largest STDOUT/STDERR/CHANNEL_DATA string sent at once
SENT_CLOSE, SENT_CONF, GOT_CLOSE, GOT_CONF = 1, 2, 4, 8


def parse_tty_modes(data):
    """The modes of REQUEST_PTY: opcode bytes with a one-byte value (1-127) or
    a 32-bit value (128 and above), ended by 0."""
    modes, ispeed, ospeed = {}, None, None
    r = Reader(data)
    while r.pos < len(data):
        op = r.byte()
        if op == 0:
            break
        value = r.byte() if op < 128 else r.u32()
        if op == TTY_OP_ISPEED:
            ispeed = value
        elif op == TTY_OP_OSPEED:
            ospeed = value
        else:
            modes[TTY_MODES.get(op, "op%d" % op)] = value
    return modes, ispeed, ospeed


class Channel:
    def __init__(self, ours, sock, kind):
        self.ours, self.theirs, self.sock, self.kind = ours, None, sock, kind
        self.bits = 0


class Session:
    def __init__(self, conn, opt):
        self.conn, self.opt, self.log = conn, opt, conn.log
        self.x11 = False
        self.pty = False
        self.listeners = {}      # socket -> (kind, host, hostport)
        self.channels = {}       # our number -> Channel
        self.next_chan = 1
        self.mode = None         # "exec" or "shell"
        self.status_sent = False
        self.done = False
        self.line = bytearray()
        self.last_cr = False

    def fault(self, name):
        return name in self.opt.fault

    def send(self, mtype, data=b""):
        self.conn.send(mtype, data)

    def answer(self, yes):
        self.send(SMSG_SUCCESS if yes else SMSG_FAILURE)

    # --- requests before the command

    def prepare(self):
        while self.mode is None:
            mtype, data = self.conn.recv()
            self.request(mtype, Reader(data))

    def request(self, mtype, r):
        if mtype == CMSG_X11_REQUEST_FORWARDING:
            proto, cookie = r.string().decode("latin-1"), r.string().decode("latin-1")
            screen = r.u32() if r.pos < len(r.data) else None
            self.log("x11", proto=proto, data=cookie, screen=screen)
            self.x11 = self.opt.x11 == "yes"
            self.answer(self.x11)
        elif mtype == CMSG_PORT_FORWARD_REQUEST:
            port, host, hostport = r.u32(), r.string().decode("latin-1"), r.u32()
            self.log("forward-request", port=port, host=host, hostport=hostport)
            self.answer(self.opt.listen_forwards and self.listen(port, "port", host, hostport))
        elif mtype == CMSG_REQUEST_PTY:
            term = r.string().decode("latin-1")
            rows, cols, xpix, ypix = r.u32(), r.u32(), r.u32(), r.u32()
            modes, ispeed, ospeed = parse_tty_modes(r.rest())
            self.log("pty", term=term, rows=rows, cols=cols, xpixels=xpix, ypixels=ypix,
                     modes=modes, ispeed=ispeed, ospeed=ospeed)
            self.pty = self.opt.pty == "yes"
            self.answer(self.pty)
        elif mtype == CMSG_WINDOW_SIZE:
            rows, cols = r.u32(), r.u32()
            self.log("window", rows=rows, cols=cols)
        elif mtype == CMSG_REQUEST_COMPRESSION:
            level = r.u32()
            self.log("compression", level=level)
            on = self.opt.compression == "yes"
            self.answer(on)
            if on:
                self.conn.start_compression(level)
        elif mtype == CMSG_EXEC_CMD:
            self.start("exec", r.string().decode("latin-1"))
        elif mtype == CMSG_EXEC_SHELL:
            self.start("shell", None)
        elif mtype in (CMSG_STDIN_DATA, CMSG_EOF) and self.mode is None:
            raise ProtocolError("type %d before the command" % mtype)
        elif mtype == CMSG_STDIN_DATA:
            self.stdin(r.string())
        elif mtype == CMSG_EOF:
            self.log("eof")
            self.end_of_input()
        elif mtype == CMSG_EXIT_CONFIRMATION:
            self.log("exit-confirmation")
            if self.status_sent:
                self.done = True
        elif mtype == MSG_PORT_OPEN:
            self.port_open(r.u32(), r.string().decode("latin-1"), r.u32())
        elif MSG_CHANNEL_OPEN_CONFIRMATION <= mtype <= MSG_CHANNEL_CLOSE_CONFIRMATION:
            self.channel_message(mtype, r)
        else:
            self.log("unexpected", type=mtype, stage="session")
            self.answer(False)

    def listen(self, port, kind, host=None, hostport=None):
        srv = socket.socket()
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            srv.bind(("127.0.0.1", port))
        except OSError:
            srv.close()
            return False
        srv.listen(8)
        self.listeners[srv] = (kind, host, hostport)
        self.log("listening", kind=kind, port=srv.getsockname()[1])
        return True

    # --- the command

    def start(self, mode, cmd):
        self.log(mode, cmd=cmd)
        if mode == "exec" and self.opt.shell and cmd not in self.opt.exec:
            mode = "shell"
        self.mode = mode
        self.session_faults()
        if self.x11 and self.opt.x11_open_port is not None:
            self.listen(self.opt.x11_open_port, "x11")
        if mode == "exec":
            out, err, status = self.opt.exec.get(cmd, ("", "", self.opt.exit_status))
            self.output(SMSG_STDOUT_DATA, out.encode("latin-1") * self.opt.repeat)
            self.output(SMSG_STDERR_DATA, err.encode("latin-1"))
            self.status = status
            if not self.opt.hold:
                self.exit_status()
        else:
            self.status = self.opt.exit_status

    def session_faults(self):
        if self.fault("debug"):
            self.send(MSG_DEBUG, string("Scripted debug message"))
        if self.fault("disconnect"):
            self.send(MSG_DISCONNECT, string(self.opt.disconnect_text))
            raise ScriptEnd()
        for name, mtype, data in (
                ("close-nonexistent", MSG_CHANNEL_CLOSE, b""),
                ("open-confirm-nonexistent", MSG_CHANNEL_OPEN_CONFIRMATION, u32(5)),
                ("open-failure-nonexistent", MSG_CHANNEL_OPEN_FAILURE, b""),
                ("data-nonexistent", MSG_CHANNEL_DATA, string("data"))):
            if self.fault(name):
                self.send(mtype, u32(NONEXISTENT) + data)
                raise ScriptEnd()

    def output(self, mtype, data):
        for i in range(0, len(data), CHUNK):
            self.send(mtype, string(data[i:i + CHUNK]))

    def exit_status(self):
        if not self.status_sent:
            self.status_sent = True
            self.send(SMSG_EXIT_STATUS, u32(self.status))

    def stdin(self, data):
        self.log("stdin", len=len(data))
        if self.mode != "shell" or self.status_sent:
            return
        for b in data:
            if b == 10 and self.last_cr:
                self.last_cr = False
                continue
            self.last_cr = b == 13
            if b in (10, 13):
                line, self.line = bytes(self.line), bytearray()
                if line == b"exit":
                    self.exit_status()
                    return
                self.output(SMSG_STDOUT_DATA, line + (b"\r\n" if self.pty else b"\n"))
            else:
                self.line.append(b)

    def end_of_input(self):
        if self.mode == "shell" or self.opt.hold:
            self.exit_status()

    # --- channels

    def new_channel(self, sock, kind):
        ch = Channel(self.next_chan, sock, kind)
        self.next_chan += 1
        self.channels[ch.ours] = ch
        return ch

    def port_open(self, theirs, host, port):
        if self.fault("close-half-open"):
            self.send(MSG_CHANNEL_CLOSE, u32(theirs))
            raise ScriptEnd()
        sock = None
        if self.opt.connect_forwards:
            try:
                sock = socket.create_connection((host, port), self.opt.timeout)
            except OSError:
                sock = None
        self.log("port-open", chan=theirs, host=host, port=port, ok=sock is not None)
        if sock is None:
            self.send(MSG_CHANNEL_OPEN_FAILURE, u32(theirs))
            return
        ch = self.new_channel(sock, "port")
        ch.theirs = theirs
        self.send(MSG_CHANNEL_OPEN_CONFIRMATION, u32(theirs) + u32(ch.ours))

    def accept(self, srv):
        kind, host, hostport = self.listeners[srv]
        sock, _ = srv.accept()
        sock.settimeout(self.opt.timeout)
        ch = self.new_channel(sock, kind)
        if kind == "x11":
            self.send(SMSG_X11_OPEN, u32(ch.ours))
        else:
            self.send(MSG_PORT_OPEN, u32(ch.ours) + string(host) + u32(hostport))
        self.log("open", kind=kind, chan=ch.ours)

    def channel_message(self, mtype, r):
        ours = r.u32()
        ch = self.channels.get(ours)
        if ch is None:
            raise ProtocolError("type %d for unknown channel %d" % (mtype, ours))
        if mtype == MSG_CHANNEL_OPEN_CONFIRMATION:
            ch.theirs = r.u32()
            self.log("open-confirmation", chan=ours, peer=ch.theirs)
        elif mtype == MSG_CHANNEL_OPEN_FAILURE:
            self.log("open-failure", chan=ours)
            ch.sock.close()
            del self.channels[ours]
        elif mtype == MSG_CHANNEL_DATA:
            data = r.string()
            if ch.sock:
                try:
                    ch.sock.sendall(data)
                except OSError:
                    self.local_closed(ch)
        else:
            self.log("close", chan=ours, msg=mtype)
            self.drop_socket(ch)
            if ch.theirs is None:
                # Closed before it was confirmed: nothing to answer to.
                del self.channels[ours]
                return
            ch.bits |= GOT_CLOSE if mtype == MSG_CHANNEL_CLOSE else GOT_CONF
            if not ch.bits & SENT_CLOSE:
                self.send_bit(ch, MSG_CHANNEL_CLOSE, SENT_CLOSE)
            if not ch.bits & SENT_CONF:
                self.send_bit(ch, MSG_CHANNEL_CLOSE_CONFIRMATION, SENT_CONF)
            if ch.bits == SENT_CLOSE | SENT_CONF | GOT_CLOSE | GOT_CONF:
                self.log("channel-freed", chan=ours)
                del self.channels[ours]

    def send_bit(self, ch, mtype, bit):
        ch.bits |= bit
        self.send(mtype, u32(ch.theirs))

    def drop_socket(self, ch):
        if ch.sock:
            ch.sock.close()
            ch.sock = None

    def local_closed(self, ch):
        self.drop_socket(ch)
        if not ch.bits & SENT_CLOSE:
            self.send_bit(ch, MSG_CHANNEL_CLOSE, SENT_CLOSE)

    # --- the data phase

    def run(self):
        self.prepare()
        while not self.done:
            self.conn.rbuf and self.drain()
            if self.done:
                break
            socks = [self.conn.sock] + list(self.listeners)
            socks += [ch.sock for ch in self.channels.values()
                      if ch.sock and ch.theirs is not None]
            ready, _, _ = select.select(socks, [], [], self.opt.timeout)
            if not ready:
                raise socket.timeout()
            for s in ready:
                if s is self.conn.sock:
                    self.conn.read_some()
                    self.drain()
                elif s in self.listeners:
                    self.accept(s)
                else:
                    self.forward_local(s)

    def drain(self):
        while not self.done:
            pkt = self.conn.parse()
            if pkt is None:
                return
            mtype, data = pkt
            if mtype in (MSG_IGNORE, MSG_DEBUG):
                continue
            if mtype == MSG_DISCONNECT:
                self.log("disconnect", text=data[4:].decode("latin-1"))
                raise ClientGone()
            self.request(mtype, Reader(data))

    def forward_local(self, sock):
        # A channel freed earlier in the same round (its CLOSE handshake
        # ended) leaves its socket among the ready ones.
        ch = next((c for c in self.channels.values() if c.sock is sock), None)
        if ch is None:
            return
        try:
            data = sock.recv(CHUNK)
        except OSError:
            data = b""
        if not data:
            self.local_closed(ch)
            return
        self.send(MSG_CHANNEL_DATA, u32(ch.theirs) + string(data))
