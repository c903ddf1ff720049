"""The test server's command line, run as a real process."""

import os
import socket
import subprocess
import sys
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_server(*args, timeout=20):
    return subprocess.run([sys.executable, "-m", "dsserver.server", *args], cwd=TOOLS,
                          capture_output=True, text=True, timeout=timeout)


class PortInUse(unittest.TestCase):
    def test_a_port_in_use_gives_one_line_and_exit_code_1(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        result = run_server("--port", str(port))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "port %d is in use\n" % port)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
