"""tools/fuzz/campaign.py over a stand-in build: its fuzz targets are a
script that answers as libFuzzer does (status lines, final statistics, a
crash file under -artifact_prefix, -merge=1) and notes its arguments."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CAMPAIGN = os.path.join(REPO, "tools", "fuzz", "campaign.py")

# A target named *crash* leaves a crash file and exits as libFuzzer does on one.
FAKE_FUZZER = r"""#!/bin/sh
name=$(basename "$0")
echo "$name $*" >>"$CALLS"
prefix=
dirs=
for a in "$@"; do
    case "$a" in
    -merge=1) merge=1 ;;
    -merge_control_file=*) control=${a#-merge_control_file=} ;;
    -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;;
    -*) ;;
    *) dirs="$dirs $a" ;;
    esac
done
if [ -n "$merge" ]; then
    set -- $dirs
    # Each grown input reaches as many new edges as it has bytes.
    if [ -n "$control" ]; then
        seeds=$(ls "$1" | wc -l)
        {
            echo $((seeds + $(ls "$2" | wc -l)))
            echo "$seeds"
            for f in "$1"/* "$2"/*; do echo "$f"; done
            i=$seeds
            for f in "$2"/*; do
                printf 'COV %s' "$i"
                for k in $(seq 1 $(wc -c <"$f")); do printf ' %s' "$k"; done
                echo
                i=$((i + 1))
            done
        } >"$control"
    fi
    cp "$2"/* "$1"/ 2>/dev/null
    exit 0
fi
echo "#2	INITED cov: 10 ft: 11 corp: 1/1b exec/s: 0 rss: 30Mb" >&2
echo "#4096	pulse  cov: 40 ft: 52 corp: 3/9b lim: 4 exec/s: 2048 rss: 31Mb" >&2
case "$name" in
*crash*)
    echo "==1==ERROR: AddressSanitizer: heap-buffer-overflow" >&2
    printf x >"${prefix}crash-0123abcd"
    exit 1 ;;
esac
echo "#70000	DONE   cov: 45 ft: 60 corp: 4/12b lim: 4 exec/s: 7000 rss: 32Mb" >&2
echo "stat::number_of_executed_units: 70000" >&2
echo "stat::average_exec_per_sec:     7000" >&2
"""


class Campaign(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="tagstage-campaign-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.top])
        self.source = os.path.join(self.top, "src")
        self.build = os.path.join(self.top, "build")
        self.calls = os.path.join(self.top, "calls")
        fake = os.path.join(self.top, "fuzzers")
        with open(fake, "w") as f:
            f.write(FAKE_FUZZER)
        os.chmod(fake, stat.S_IRWXU)
        # (build folder, source folder, target): a library of several area
        # folders builds its targets in its own folder.
        for built, folder, name in (("ssh", "ssh/a", "quick"), ("ssh", "ssh/b", "crash_me"),
                                    ("comm/b", "comm/b", "frame")):
            os.makedirs(os.path.join(self.source, folder, "fuzz"), exist_ok=True)
            open(os.path.join(self.source, folder, "fuzz", name + ".cpp"), "w").close()
            os.makedirs(os.path.join(self.build, built), exist_ok=True)
            os.symlink(fake, os.path.join(self.build, built, "fuzz_" + name))
        seeds = os.path.join(self.source, "comm/b/fuzz/corpus/frame")
        os.makedirs(seeds)
        open(os.path.join(seeds, "seed"), "w").close()

    def campaign(self, *args):
        env = dict(os.environ, CALLS=self.calls)
        return subprocess.run([sys.executable, CAMPAIGN, "--build", self.build, "--source",
                               self.source, "--time", "7", *args], env=env,
                              capture_output=True, text=True, timeout=60)

    def rows(self, stdout):
        lines = stdout.splitlines()
        self.assertEqual(lines[0].split(), ["target", "runs", "runs/s", "runs/cpu-s", "cov",
                                            "ft", "s", "cpu-s", "findings"])
        return {l.split()[0]: l.split()[1:] for l in lines[1:] if l.startswith("fuzz_")}

    def test_table_findings_and_exit_status(self):
        r = self.campaign("-j", "2")
        self.assertEqual(r.returncode, 1, r.stderr)
        rows = self.rows(r.stdout)
        self.assertEqual(sorted(rows), ["fuzz_crash_me", "fuzz_frame", "fuzz_quick"])
        quick = rows["fuzz_quick"]
        self.assertEqual((quick[0], quick[1], quick[3], quick[4], quick[7]),
                         ("70000", "7000", "45", "60", "-"))
        # A crash: its file is named, the runs and coverage are the last status line's.
        crash = rows["fuzz_crash_me"]
        self.assertEqual((crash[0], crash[3], crash[4], crash[7]),
                         ("4096", "40", "52", "crash-0123abcd"))
        self.assertTrue(os.path.isfile(os.path.join(self.build, "fuzz-findings", "fuzz_crash_me",
                                                     "crash-0123abcd")))
        # Only a new finding counts: a second run of the clean target passes.
        self.assertEqual(self.campaign("quick").returncode, 0)

    def test_resumes_from_the_grown_corpus_beside_the_seeds(self):
        r = self.campaign("--runs", "500", "fuzz_fr*")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(list(self.rows(r.stdout)), ["fuzz_frame"])
        with open(self.calls) as f:
            words = f.read().split()
        grown = os.path.join(self.build, "comm/b/fuzz-corpus/frame")
        seeds = os.path.join(self.source, "comm/b/fuzz/corpus/frame")
        self.assertIn("-runs=500", words)
        self.assertIn("-max_total_time=7", words)
        self.assertEqual(words[-2:], [grown, seeds])
        # --fresh leaves the grown corpus out.
        os.remove(self.calls)
        self.campaign("--fresh", "frame")
        with open(self.calls) as f:
            self.assertNotIn(grown, f.read().split())

    def test_workers_share_a_target_and_its_runs(self):
        r = self.campaign("--workers", "3", "--runs", "1000", "quick", "crash_me")
        self.assertEqual(r.returncode, 1, r.stderr)
        rows = self.rows(r.stdout)
        # Runs and runs a second are the workers' sums, coverage the best of them.
        self.assertEqual((rows["fuzz_quick"][0], rows["fuzz_quick"][1], rows["fuzz_quick"][3]),
                         ("210000", "21000", "45"))
        self.assertEqual(rows["fuzz_crash_me"][7], "crash-0123abcd")
        with open(self.calls) as f:
            calls = [l.split() for l in f.read().splitlines() if l.startswith("fuzz_quick")]
        grown = os.path.join(self.build, "ssh/fuzz-corpus/quick")
        self.assertEqual(len(calls), 3)
        for words in calls:
            self.assertIn("-runs=334", words)
            self.assertIn(grown, words)
        logs = os.listdir(os.path.join(self.build, "fuzz-findings", "fuzz_quick"))
        self.assertEqual(sorted(logs), ["last-run-0.log", "last-run-1.log", "last-run-2.log"])

    def test_merge_adds_the_grown_corpus_inputs_to_the_seeds(self):
        grown = os.path.join(self.build, "comm/b/fuzz-corpus/frame")
        os.makedirs(grown)
        with open(os.path.join(grown, "keep"), "w") as f:
            f.write("new edge")
        r = self.campaign("--merge", "frame")
        self.assertEqual(r.returncode, 0, r.stderr)
        seeds = os.path.join(self.source, "comm/b/fuzz/corpus/frame")
        self.assertEqual(sorted(os.listdir(seeds)), ["keep", "seed"])
        self.assertIn("1 new seeds in comm/b/fuzz/corpus/frame", r.stdout)

    def test_merge_keeps_the_inputs_of_most_new_edges(self):
        grown = os.path.join(self.build, "comm/b/fuzz-corpus/frame")
        os.makedirs(grown)
        for name, edges in (("a", 1), ("b", 3), ("c", 2), ("d", 1)):
            with open(os.path.join(grown, name), "w") as f:
                f.write("x" * edges)
        r = self.campaign("--merge", "--most-seeds", "2", "frame")
        self.assertEqual(r.returncode, 0, r.stderr)
        seeds = os.path.join(self.source, "comm/b/fuzz/corpus/frame")
        self.assertEqual(sorted(os.listdir(seeds)), ["b", "c", "seed"])
        self.assertIn("2 new seeds in comm/b/fuzz/corpus/frame", r.stdout)

    def test_an_unknown_target_is_named(self):
        r = self.campaign("nosuch")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no target matches nosuch", r.stderr)


if __name__ == "__main__":
    unittest.main()
