"""tools/test.sh and tools/demo.sh as a user runs them.

TAGSTAGE_BUILD_DIR names a build holding Tagstage and cedev (the demo's
cases are skipped without one).
"""

import os
import socket
import stat
import subprocess
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("TAGSTAGE_BUILD_DIR", "")


def run_with_fake_cmake(case, script, *options, fakes=("cmake", "ctest"), **env):
    """A script of tools/ with stand-ins for cmake and ctest (and the other
    tools named) that note their arguments: its result and the calls, one a
    line."""
    bin_dir = tempfile.mkdtemp(prefix="tagstage-fakebin-")
    case.addCleanup(subprocess.run, ["rm", "-rf", bin_dir])
    calls = os.path.join(bin_dir, "calls")
    for tool in fakes:
        path = os.path.join(bin_dir, tool)
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "%s $*" >>"%s"\n' % (tool, calls))
        os.chmod(path, stat.S_IRWXU)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], **env)
    r = subprocess.run([os.path.join(REPO, "tools", script), *options], env=env,
                       capture_output=True, text=True, timeout=60)
    if not os.path.exists(calls):
        return r, []
    with open(calls) as f:
        return r, f.read().splitlines()


class TestShPassesItsOptionsBothWays(unittest.TestCase):
    """test.sh with stand-ins for cmake, ctest and python3 that note their arguments."""

    def run_test_sh(self, *options, status=0):
        r, calls = run_with_fake_cmake(self, "test.sh", *options,
                                       fakes=("cmake", "ctest", "python3"))
        self.assertEqual(r.returncode, status, r.stderr)
        return calls

    def configure_line(self, calls):
        return next(c for c in calls if c.startswith("cmake -S"))

    def test_long_is_set_on_and_off(self):
        for options, want, timeout in ((["--fuzz", "--long"], "ON", "600"),
                                       (["--fuzz"], "OFF", "300"), ([], "OFF", "300")):
            with self.subTest(options=options):
                calls = self.run_test_sh(*options)
                self.assertIn("-DTAGSTAGE_LONG_TESTS=" + want, self.configure_line(calls).split())
                ctest = [c for c in calls if c.startswith("ctest ")]
                self.assertIn("--timeout %s" % timeout, ctest[-1])

    def test_the_long_fuzz_run_ends_with_the_campaign_and_its_options(self):
        jobs = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
        cases = (
            (["--fuzz", "--long"], "build-fuzz", []),
            (["--sanitize", "--fuzz", "--long", "--", "--time", "9", "pkt2_read"], "build-asan",
             ["--time", "9", "pkt2_read"]),
        )
        for options, build, extra in cases:
            with self.subTest(options=options):
                calls = self.run_test_sh(*options)
                self.assertEqual(calls[-1].split(), [
                    "python3", "tools/fuzz/campaign.py", "--build", build, "--time", "300", "-j",
                    jobs, *extra
                ])
        for options in (["--fuzz"], ["--sanitize"], []):
            with self.subTest(options=options):
                calls = self.run_test_sh(*options)
                self.assertFalse([c for c in calls if c.startswith("python3")], calls)

    def test_campaign_options_need_the_long_fuzz_run(self):
        for options in (["--fuzz", "--", "-j", "2"], ["--long", "--", "x"]):
            with self.subTest(options=options):
                self.assertEqual(self.run_test_sh(*options, status=2), [])


class DemoBuildsWhatTestShBuilds(unittest.TestCase):
    """The demo's first build is the plain build of test.sh, so that the tests
    after the demo compile only what the demo did not."""

    def demo_calls(self, build):
        _, calls = run_with_fake_cmake(self, "demo.sh", TAGSTAGE_BUILD_DIR=build)
        return calls

    def test_a_new_build_is_configured_with_the_arguments_of_test_sh(self):
        build = tempfile.mkdtemp(prefix="tagstage-demobuild-")
        self.addCleanup(subprocess.run, ["rm", "-rf", build])
        os.rmdir(build)
        demo = next(c for c in self.demo_calls(build) if c.startswith("cmake -S"))
        r, calls = run_with_fake_cmake(self, "test.sh")
        tests = next(c for c in calls if c.startswith("cmake -S"))
        self.assertEqual(sorted(demo.replace(build, "build").split()), sorted(tests.split()))

    def test_a_build_already_configured_keeps_its_settings(self):
        build = tempfile.mkdtemp(prefix="tagstage-demobuild-")
        self.addCleanup(subprocess.run, ["rm", "-rf", build])
        open(os.path.join(build, "CMakeCache.txt"), "w").close()
        calls = self.demo_calls(build)
        self.assertEqual(calls[0], "cmake " + build)
        self.assertFalse([c for c in calls if " -D" in c], calls)
        self.assertIn("--target Tagstage cedev", calls[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(BUILD and os.access(os.path.join(BUILD, "enrol", "Tagstage"), os.X_OK),
                     "no build in TAGSTAGE_BUILD_DIR")
class Demo(unittest.TestCase):
    def run_demo(self, port, *args):
        root = tempfile.mkdtemp(prefix="tagstage-demo-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        env = dict(os.environ, TAGSTAGE_BUILD_DIR=BUILD, TAGSTAGE_DEVICE_ROOT=root,
                   TAGSTAGE_DEMO_PORT=str(port))
        env.pop("TAGSTAGE_CLOCK_SCALE", None)
        return subprocess.run([os.path.join(REPO, "tools", "demo.sh"), *args], env=env,
                              capture_output=True, text=True, timeout=180)

    def test_a_port_in_use_stops_the_demo_with_one_clear_line(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        r = self.run_demo(port)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("The test server could not start: port %d is in use" % port, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertNotIn("Connection 1", r.stdout)

    def test_the_plain_run_says_what_happened_without_a_time_out(self):
        r = self.run_demo(free_port(), "--plain")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for said in ("the device registered (message 22): a snapshot of",
                     "the device answered the server's pulse (message 3)",
                     "the server ended the conversation", "Enrolment goal not reached"):
            self.assertIn(said, r.stdout)
        self.assertRegex(r.stdout, r'device ID "\{[0-9A-F-]{36}\}"')
        self.assertNotIn("0x800705b4", r.stdout)  # the receive time-out

    def test_the_time_out_scenario_is_labelled(self):
        r = self.run_demo(free_port(), "--time-out")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Scenario (--time-out)", r.stdout)
        self.assertIn("until its receive time-out (0x800705b4", r.stdout)


if __name__ == "__main__":
    unittest.main()
