"""Runs a command and prints its CPU seconds (user + system, of it and its
children) and its wall seconds, to the microsecond, with its output dropped.

    timed.py COMMAND [ARG...]
"""
import os
import subprocess
import sys
import time


def main():
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    print("%.6f %.6f" % (usage.ru_utime + usage.ru_stime, wall))
    sys.exit(os.waitstatus_to_exitcode(status) and 1)


main()
