"""The layering check: the tree passes; planted upward includes fail."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check_layers.py")
SOURCE = os.environ.get("TAGSTAGE_SOURCE", os.path.join(HERE, "..", "..", ".."))


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class Planted(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix="tagstage-layers-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return root

    def test_upward_includes_fail(self):
        cases = [
            ("platform/log.cpp", '#include "comm/comm_mgr.h"\n', "comm/ is not below platform/"),
            ("ce/kernel/clock.cpp", '#include "platform/log.h"\n', "platform/ is not below ce/"),
            ("comm/wire/ds_msg.cpp", '#include "comm/transport/socket.h"\n',
             "comm/transport/ is not below comm/wire/"),
            ("ssh/crypto/aes.cpp", '#include "platform/reg.h"\n', "ssh/ uses only"),
            ("comm/comm_mgr.cpp", '#include "ssh/base/memory.h"\n', "only enrol/ uses ssh/"),
            ("platform/reg.cpp", '#include "ce/registry/store.h"\n', "through ce/ce.h"),
            ("platform/tests/reg_test.cpp", '#include "comm/testing/log_capture.h"\n',
             "comm/ is above platform/"),
            ("comm/wire/mb.cpp", '#include "tools/cedev/cli.h"\n', "tools/ sits above"),
            ("ssh/base/fatal.cpp", '#include "ssh/net/net.h"\n', "ssh/net/ is not below ssh/base/"),
            ("ssh/transport/backend.cpp", '#include "ssh/channel/channel.h"\n',
             "ssh/channel/ is not below ssh/transport/"),
            ("ssh/channel/tests/chan_test.cpp", '#include "ssh/x11/x11.h"\n',
             "ssh/x11/ is not below ssh/channel/"),
            ("ssh/x11/x11_relay.cpp", '#include "ssh/portfwd/portfwd.h"\n',
             "ssh/portfwd/ is not below ssh/x11/"),
            ("script/stream/mm.cpp", '#include "script/interpreter/pkcmd.h"\n',
             "script/interpreter/ is not below script/stream/"),
            ("script/dm/files/dir_tree.cpp", '#include "script/dm/registry/regx.h"\n',
             "script/dm/registry/ is not below script/dm/files/"),
            ("enrol/packages/package_file.cpp", '#include "enrol/install/install_log.h"\n',
             "enrol/install/ is not below enrol/packages/"),
            ("enrol/connection/tests/connect_test.cpp",
             '#include "enrol/conversation/log_upload.h"\n',
             "enrol/conversation/ is not below enrol/connection/"),
        ]
        for path, text, why in cases:
            with self.subTest(path=path):
                result = run(self.tree({path: text}))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(path + ":1:", result.stdout)
                self.assertIn(why, result.stdout)

    def test_allowed_includes_pass(self):
        root = self.tree({
            "platform/config/ini_file.cpp": '#include "platform/log.h"\n#include "ce/ce.h"\n',
            "comm/transport/socket.cpp": '#include "comm/wire/ds_msg.h"\n',
            "script/dm/settings/dm_xml_config.cpp": '#include "script/dm/files/text_file.h"\n'
                                                    '#include "script/dm_client/dm_payload.h"\n',
            "comm/wire/tests/mb_test.cpp": '#include "comm/testing/log_capture.h"\n'
                                           '#include "ce/kernel/internal.h"\n',
            "enrol/startup/main.cpp": '#include "ssh/base/memory.h"\n#include "comm/comm_mgr.h"\n',
            "enrol/conversation/message_pump.cpp": '#include "enrol/install/sync_controller.h"\n'
                                                   '#include "enrol/session.h"\n',
            "ssh/base/event_log.cpp": '#include "platform/log.h"\n',
            "ssh/session/backend.cpp": '#include "ssh/x11/x11.h"\n#include "ssh/base/memory.h"\n',
            "ssh/x11/tests/relay_test.cpp": '#include "ssh/testing/conn_fixture.h"\n',
            "ssh/testing/conn_fixture.h": '#include "ssh/session/backend.h"\n',
            "enrol/tests/connect_test.cpp": '#include "tools/testing/server.h"\n',
            "tests/run_test.cpp": '#include "enrol/win_main.h"\n#include "tools/cedev/cli.h"\n',
            "enrol/connection/tests/connect_test.cpp": '#include "tools/testing/server.h"\n'
                                                  '#include "enrol/testing/config_testing.h"\n',
            "tests/run_test.cpp": '#include "enrol/startup/win_main.h"\n#include "tools/cedev/cli.h"\n',
            "ce/files/io.cpp": '#include "ce/registry/store.h"\n#include "internal.h"\n',
        })
        result = run(root)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_the_tree_passes(self):
        result = run(SOURCE)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
