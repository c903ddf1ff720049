#!/usr/bin/env python3
"""Runs the libFuzzer targets of a fuzz build as a campaign and prints a table.

  python3 tools/fuzz/campaign.py [options] [TARGET ...]

TARGET is a target's name (fuzz_deflate or deflate) or a shell pattern
(fuzz_sftp_*); without one, every target of the build runs. Each target runs
for --time seconds (or until --runs inputs), --jobs of them at a time, each on
one core. A target resumes from its grown corpus in the build tree (the folder
the suite's smoke run grows, <build>/<folder>/fuzz-corpus/<target>/) and reads
its committed seeds (<folder>/fuzz/corpus/<target>/) beside it; the seeds stay
as they are unless --merge is given. Findings (crash-, leak-, timeout- and
oom- files) go to <build>/fuzz-findings/<target>/.

Options:
  --build DIR    the fuzz build (default build-fuzz)
  --source DIR   the source tree of that build (default this one)
  --time S       seconds per target (default 60)
  --runs N       stop a target after N inputs (default: no limit)
  --jobs N, -j N targets run at the same time (default 1)
  --workers N    processes a target, each on one core, sharing its corpus
                 (each reloads what the others add); the table sums their
                 runs, runs a second and processor time (default 1)
  --fresh        start from the committed seeds alone, leaving the grown
                 corpus untouched (a measurement that does not depend on
                 earlier campaigns)
  --merge        after the runs, add to each committed seed folder the grown
                 corpus's inputs that reach edges the seeds do not
                 (libFuzzer's -merge=1): a few files, not the whole corpus
  --most-seeds N at most N inputs a target join its seeds with --merge, those
                 that each reach the most new edges (default 40)
  --list         print the targets and their folders, run nothing
  --csv FILE     also write the table as CSV

The table has, per target: runs, runs a second (libFuzzer's), runs per second
of the target's own processor time (what a shared machine leaves it does not
change this one), coverage (libFuzzer's cov: edges and ft: features at the
end), wall and processor seconds, and findings. The exit status is 1 when a
target left a finding or ended with an error, else 0.
"""

import argparse
import concurrent.futures
import csv
import fnmatch
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

FINDING_PREFIXES = ("crash-", "leak-", "timeout-", "oom-")
STATUS_LINE = re.compile(r"^#(\d+)\s+\w+.*?cov: (\d+) ft: (\d+)")
STAT_LINE = re.compile(r"^stat::(\w+):\s+(\d+)")


class Target:
    def __init__(self, name, binary, source_folder, build_folder):
        self.name = name  # fuzz_<short>
        self.short = name[len("fuzz_"):]
        self.binary = binary
        self.seeds = os.path.join(source_folder, "fuzz", "corpus", self.short)
        self.grown = os.path.join(build_folder, "fuzz-corpus", self.short)


def source_folder(repo, rel, short):
    """The folder holding fuzz/<short>.cpp: the build folder's own, or one of
    its areas' (a library built from several folders has one build folder)."""
    top = os.path.join(repo, rel)
    if os.path.isfile(os.path.join(top, "fuzz", short + ".cpp")):
        return top
    hits = glob.glob(os.path.join(glob.escape(top), "**", "fuzz", short + ".cpp"),
                     recursive=True)
    return os.path.dirname(os.path.dirname(hits[0])) if len(hits) == 1 else None


def find_targets(repo, build):
    """Every fuzz_<target> link of the build, with its source folder."""
    targets = []
    for folder, _dirs, files in os.walk(build):
        for f in files:
            path = os.path.join(folder, f)
            if not f.startswith("fuzz_") or not os.path.islink(path):
                continue
            source = source_folder(repo, os.path.relpath(folder, build), f[len("fuzz_"):])
            if source:
                targets.append(Target(f, path, source, folder))
    return sorted(targets, key=lambda t: t.name)


def choose(targets, wanted):
    if not wanted:
        return targets
    chosen = []
    for w in wanted:
        pattern = w if w.startswith("fuzz_") else "fuzz_" + w
        hits = [t for t in targets if fnmatch.fnmatchcase(t.name, pattern)]
        if not hits:
            sys.exit(f"campaign: no target matches {w}")
        chosen += [t for t in hits if t not in chosen]
    return chosen


def findings(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(f for f in os.listdir(folder) if f.startswith(FINDING_PREFIXES))


def read_log(log_path):
    """Runs, libFuzzer's runs a second, coverage and features from one log."""
    runs = rate = cov = ft = 0
    with open(log_path, "r", errors="replace") as log:
        for line in log:
            m = STATUS_LINE.match(line)
            if m:
                runs, cov, ft = int(m.group(1)), int(m.group(2)), int(m.group(3))
            m = STAT_LINE.match(line)
            if m and m.group(1) == "number_of_executed_units":
                runs = int(m.group(2))
            if m and m.group(1) == "average_exec_per_sec":
                rate = int(m.group(2))
    return runs, rate, cov, ft


def run_target(t, args, findings_root):
    out = os.path.join(findings_root, t.name)
    os.makedirs(out, exist_ok=True)
    before = set(findings(out))
    scratch = None
    if args.fresh:
        scratch = tempfile.mkdtemp(prefix=t.name + "-")
        corpus = scratch
    else:
        os.makedirs(t.grown, exist_ok=True)
        corpus = t.grown
    workers = max(1, args.workers)
    cmd = [t.binary, f"-max_total_time={args.time}", "-print_final_stats=1",
           f"-artifact_prefix={out}/", corpus]
    if args.runs:
        # The target's runs are shared out among its workers.
        cmd.insert(1, f"-runs={-(-args.runs // workers)}")
    if os.path.isdir(t.seeds):
        cmd.append(t.seeds)
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    start = time.monotonic()
    # libFuzzer reports on stderr; each worker's log keeps the whole of it.
    # Workers share the corpus folder: each reloads what the others add.
    logs = ["last-run.log"] if workers == 1 else [f"last-run-{i}.log" for i in range(workers)]
    logs = [os.path.join(out, name) for name in logs]
    procs = []
    for log_path in logs:
        with open(log_path, "wb") as log:
            procs.append(subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, env=env,
                                          stdin=subprocess.DEVNULL))
    status = 0
    failed = logs[0]
    cpu = 0.0
    for proc, log_path in zip(procs, logs):
        # The target's own processor time: on a shared machine its runs per
        # processor second say more than its runs per second of the clock.
        _pid, wait_status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(wait_status)
        if proc.returncode and not status:
            status, failed = proc.returncode, log_path
        cpu += usage.ru_utime + usage.ru_stime
    seconds = time.monotonic() - start
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    runs = rate = cov = ft = 0
    for log_path in logs:
        r, per_sec, c, f = read_log(log_path)
        if not per_sec and seconds > 0:
            per_sec = int(r / seconds)
        runs, rate, cov, ft = runs + r, rate + per_sec, max(cov, c), max(ft, f)
    new = sorted(set(findings(out)) - before)
    return {"target": t.name, "runs": runs, "per_sec": rate,
            "per_cpu_sec": int(runs / cpu) if cpu > 0 else 0, "cov": cov, "ft": ft,
            "seconds": round(seconds), "cpu": round(cpu, 1), "findings": new,
            "status": status, "log": failed}


def new_edge_counts(control):
    """Each grown input's count of edges no earlier input reached, by file
    name, from libFuzzer's merge control file: the files it names (seeds
    first), then for each file run a COV line of the edges it reached first."""
    with open(control) as f:
        lines = f.read().split("\n")
    count, first_grown = int(lines[0]), int(lines[1])
    files = lines[2:2 + count]
    counts = {}
    for line in lines[2 + count:]:
        words = line.split()
        if len(words) >= 2 and words[0] == "COV" and int(words[1]) >= first_grown:
            counts[os.path.basename(files[int(words[1])])] = len(words) - 2
    return counts


def merge(t, most):
    """Adds the grown corpus's inputs of new coverage to the committed seeds:
    those reaching edges the seeds do not (-use_counters=0: an input that only
    runs a known edge more often is left out), at most `most` of them, those
    that reach the most edges first."""
    if not os.path.isdir(t.grown) or not os.listdir(t.grown):
        return 0
    os.makedirs(t.seeds, exist_ok=True)
    before = set(os.listdir(t.seeds))
    scratch = tempfile.mkdtemp(prefix=t.name + "-merge-")
    control = os.path.join(scratch, "control")
    subprocess.run([t.binary, "-merge=1", "-use_counters=0", f"-merge_control_file={control}",
                    t.seeds, t.grown], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    added = set(os.listdir(t.seeds)) - before
    if len(added) > most:
        counts = new_edge_counts(control) if os.path.isfile(control) else {}
        ranked = sorted(added, key=lambda name: (-counts.get(name, 0), name))
        for name in ranked[most:]:
            os.remove(os.path.join(t.seeds, name))
        added = set(ranked[:most])
    shutil.rmtree(scratch, ignore_errors=True)
    return len(added)


def print_table(rows, out=sys.stdout):
    head = ("target", "runs", "runs/s", "runs/cpu-s", "cov", "ft", "s", "cpu-s", "findings")
    lines = [head]
    for r in rows:
        found = ",".join(r["findings"]) if r["findings"] else "-"
        if r["status"] not in (0,) and not r["findings"]:
            found = f"exit {r['status']} (see {r['log']})"
        lines.append((r["target"], str(r["runs"]), str(r["per_sec"]), str(r["per_cpu_sec"]),
                      str(r["cov"]), str(r["ft"]), str(r["seconds"]), str(r["cpu"]), found))
    widths = [max(len(l[i]) for l in lines) for i in range(len(head) - 1)]
    for l in lines:
        cells = [l[0].ljust(widths[0])] + [l[i].rjust(widths[i]) for i in range(1, len(head) - 1)]
        print("  ".join(cells + [l[-1]]), file=out)


def main():
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("targets", nargs="*")
    p.add_argument("--build", default=os.path.join(repo, "build-fuzz"))
    p.add_argument("--source", default=repo)
    p.add_argument("--time", type=int, default=60)
    p.add_argument("--runs", type=int, default=0)
    p.add_argument("-j", "--jobs", type=int, default=1)
    p.add_argument("--workers", type=int, default=1)
    p.add_argument("--fresh", action="store_true")
    p.add_argument("--merge", action="store_true")
    p.add_argument("--most-seeds", type=int, default=40)
    p.add_argument("--list", action="store_true")
    p.add_argument("--csv")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    repo = os.path.abspath(args.source)
    targets = choose(find_targets(repo, build), args.targets)
    if not targets:
        sys.exit(f"campaign: no fuzz targets in {build} (a -DTAGSTAGE_FUZZ=ON build, "
                 "cmake --build ... --target fuzzers)")
    if args.list:
        for t in targets:
            print(t.name, os.path.relpath(t.seeds, repo))
        return 0
    findings_root = os.path.join(build, "fuzz-findings")
    rows = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        jobs = [pool.submit(run_target, t, args, findings_root) for t in targets]
        for j in concurrent.futures.as_completed(jobs):
            r = j.result()
            print(f"campaign: {r['target']} {r['runs']} runs, {r['per_sec']}/s", file=sys.stderr)
            rows.append(r)
    rows.sort(key=lambda r: r["target"])
    print_table(rows)
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["target", "runs", "runs_per_sec", "runs_per_cpu_sec", "cov", "ft",
                        "seconds", "cpu_seconds", "findings"])
            for r in rows:
                w.writerow([r["target"], r["runs"], r["per_sec"], r["per_cpu_sec"], r["cov"],
                            r["ft"], r["seconds"], r["cpu"], " ".join(r["findings"])])
    if args.merge:
        for t in targets:
            added = merge(t, args.most_seeds)
            if added:
                print(f"campaign: {added} new seeds in {os.path.relpath(t.seeds, repo)}")
    bad = [r for r in rows if r["findings"] or r["status"] != 0]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
