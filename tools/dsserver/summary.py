"""What a conversation recorded by the test server means, in words.

  python3 -m dsserver.summary RECORD [LOG]

RECORD is the server's --record file, LOG the device's "EnrolAgent.log"
(optional: it tells whether the full agent was installed and whether the
device gave up waiting). Prints one line per event of each connection, then
one line on the enrolment's goal. Exit code 0 when the device registered
(sent message 22) at least once, else 1.
"""

import json
import sys

from .nvlist import parse_list

# What the device sends and what each message means.
DEVICE_MESSAGES = {
    3: "answered the server's pulse (message 3)",
    21: "an acknowledgement (message 21)",
    25: "its answer to a file block (message 25)",
    26: "an install report (message 26)",
    30: "its answer to the file information (message 30)",
    32: "queued log items (message 32)",
    33: "its answer to the certificate (message 33)",
}

# What the server sends.
SERVER_MESSAGES = {
    1: "a receipt (message 1)",
    3: "a pulse (message 3)",
    21: "an acknowledgement (message 21)",
    23: "its configuration (message 23)",
    24: "the package list (message 24)",
    25: "a file block (message 25)",
    30: "a file's information (message 30)",
    33: "a certificate (message 33)",
}

# The fields of an install report line worth showing, in this order.
REPORT_FIELDS = ("Pck", "PkgId", "Status", "Msg")

TIME_OUT = "0x800705b4"
AGENT_INSTALLED = "Agent was installed, starting to quit..."


def read_record(path):
    events = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                events.append(json.loads(line))
    return events


def registration(ev):
    items = sum(k.startswith("s.") for k in ev)
    name = ev.get("s.Name")
    ident = ev.get("s.ID")
    text = "the device registered (message 22): a snapshot of %d items" % items
    text += ", device name \"%s\"" % name if name else ", no device name"
    text += ", device ID \"%s\"" % ident if ident else ", no device ID"
    return text


def received(ev):
    mtype = ev.get("type")
    if mtype == 22:
        return registration(ev)
    if mtype == 1:
        return "the device sent a receipt for message %s, error code %s" % (
            ev.get("f.answered", "?"), ev.get("error", 0))
    if mtype == 3:
        return "the device " + DEVICE_MESSAGES[3]
    if mtype == 26:
        return report(ev)
    if mtype == 30 and ev.get("f.flags", 0) & 0x4000:
        return "the device asked to resume the file from byte %s (message 30)" % ev.get("f.size")
    return "the device sent " + DEVICE_MESSAGES.get(mtype, "message %s" % mtype)


def report(ev):
    """An install report with its entries, one "name=value" list each."""
    try:
        entries = json.loads(ev.get("lines", "[]"))
    except ValueError:
        entries = []
    shown = []
    for entry in entries:
        items = parse_list(entry)
        shown.append(", ".join("%s %s" % (k, items[k]) for k in REPORT_FIELDS if k in items))
    return "the device sent an install report (message 26): " + ("; ".join(shown) or "empty")


def merged(lines):
    """Runs of the same line, or of the same two lines (a block sent and its
    answer), as one entry with a count."""
    out = []  # [lines of the entry, count]
    i = 0
    while i < len(lines):
        for width in (1, 2):
            group = lines[i:i + width]
            n = 1
            while lines[i + n * width:i + (n + 1) * width] == group:
                n += 1
            if n > 1 or width == 2:
                break
        if n == 1:
            group = lines[i:i + 1]
        out.append((group, n))
        i += len(group) * n
    text = []
    for group, n in out:
        if n == 1:
            text += group
        else:
            text.append("%s (%d times)" % ("; ".join([group[0]] + [g.strip() for g in group[1:]]),
                                          n))
    return text


def describe(events, log_text=""):
    """The summary's lines and whether the device registered."""
    lines = []
    registered = False
    conns = sorted({e["conn"] for e in events if "conn" in e})
    asked = sum(e.get("ev") == "udp-request" for e in events)
    if asked:
        lines.append("The device looked for a server by discovery (%d request%s answered)." %
                     (asked, "" if asked == 1 else "s"))
    if not conns:
        lines.append("The device never connected to the server.")
    for conn in conns:
        lines.append("Connection %d:" % (conn + 1))
        steps = []
        for ev in (e for e in events if e.get("conn") == conn):
            kind = ev.get("ev")
            if kind == "accept":
                steps.append("  the device connected%s" % (" over TLS" if ev.get("tls") else ""))
            elif kind == "starttls":
                peer = ev.get("peer")
                steps.append("  the connection switched to TLS; " +
                             ("the device offered the certificate \"%s\"" % peer if peer else
                              "the device offered no certificate"))
            elif kind == "frame":
                registered |= ev.get("type") == 22
                steps.append("  " + received(ev))
            elif kind == "sent":
                steps.append("  the server sent " +
                             SERVER_MESSAGES.get(ev.get("type"), "message %s" % ev.get("type")))
            elif kind == "bad-frame":
                steps.append("  the server could not read a frame: %s" % ev.get("why", "bad frame"))
            elif kind == "script-failed":
                steps.append("  the server waited in vain (step %s)" % ev.get("step"))
            elif kind == "tls-error":
                steps.append("  the TLS handshake failed: %s" % ev.get("why"))
            elif kind == "closed" and ev.get("by") == "server":
                steps.append("  the server ended the conversation")
            elif kind == "closed":
                steps.append("  the device closed the connection")
        lines += merged(steps)
    if TIME_OUT in log_text:
        lines.append("The device waited for a message until its receive time-out (%s in its log),"
                     " then closed the connection." % TIME_OUT)
    if AGENT_INSTALLED in log_text:
        lines.append("Enrolment goal reached: the full agent is installed.")
    elif registered:
        lines.append("Enrolment goal not reached: the device registered and answered the server,"
                     " but the full agent is not installed.")
    else:
        lines.append("Enrolment goal not reached: the device did not register.")
    return lines, registered


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv or len(argv) > 2:
        print("usage: python3 -m dsserver.summary RECORD [LOG]", file=sys.stderr)
        return 2
    try:
        events = read_record(argv[0])
    except OSError:
        events = []
    log_text = ""
    if len(argv) > 1:
        try:
            with open(argv[1], encoding="utf-8", errors="replace") as f:
                log_text = f.read()
        except OSError:
            pass
    lines, registered = describe(events, log_text)
    print("\n".join(lines))
    return 0 if registered else 1


if __name__ == "__main__":
    sys.exit(main())
