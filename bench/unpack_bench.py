#!/usr/bin/env python3
"""Transparent unpacking end to end, per corpus file, side by side in one run.

For each corpus file, packed by trob-pack (method 0x89, level 6) and by xz -6: the example
application conv opens the packed file through a slot (which unpacks it into memory) and copies
it to a file in 64 KiB transfers, against `xz -dc FILE.xz > file`. Each round runs every command
on every file, the order of the commands turning from round to round; a ratio is the median of
the ratios within the rounds, and the times are medians. The copies are checked against the
original. Peak memory (maximum resident set) of the trob run is reported against
unpacked + packed size.

Each command writes a new file: the output of the run before is removed outside the timing.
Rewriting a truncated file would make ext4 start writing it back at close (its replace-by-
truncate heuristic), inside the timing of whichever command opened it with O_TRUNC itself, and
the page cache it held would be freed there too.

Times are processor time (user + system) of each command, which other work sharing the core
does not lengthen as it does the wall time; the wall-time ratios of the same runs, which are
what a user feels, are shown beside them. "spread" is the interquartile range of each
command's times relative to its median: freed memory that the hypervisor has taken back in the
meantime (free page reporting) costs a host fault on every 4 KiB page touched again, so a run
that needs fresh memory varies with what ran before it.

usage: taskset -c CPU bench/unpack_bench.py [BUILD_DIR [OTHER_BUILD_DIR]]
  (default: build; pinning is inherited). With OTHER_BUILD_DIR, that build's trob runs in the
  same rounds on files its own trob-pack packed (before and after a change, side by side).
  CORPUS=DIR  corpus directory (default: corpus/ in the tree; built there by bench/corpus.sh)
  RUNS=N      timed runs of each command (default 15, after one untimed round)
  PACKED=DIR  where the packed files are kept between runs (default: a temporary directory)
  FILES="a b" corpus files to measure (default: all four)
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
other = sys.argv[2] if len(sys.argv) > 2 else None
corpus = os.environ.get("CORPUS", os.path.join(root, "corpus"))
runs = int(os.environ.get("RUNS", "15"))
trob = os.path.join(build, "trob")
pack = os.path.join(build, "trob-pack")
conv = os.path.join(build, "examples", "conv.v01")
files = os.environ.get("FILES", "text.tar code.bin mixed.tar repeat.txt").split()


def run_timed(cmd, out, to_stdout=False):
    """Wall and processor seconds (user + system) of one run of cmd writing the new file `out`
    (removed first, outside the timing)."""
    if os.path.exists(out):
        os.unlink(out)
    start = time.perf_counter()
    with open(out if to_stdout else os.devnull, "wb") as o:
        p = subprocess.Popen(cmd, stdout=o, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"unpack_bench.py: {' '.join(cmd)} failed")
    return wall, usage.ru_utime + usage.ru_stime


def spread(times):
    """Interquartile range relative to the median."""
    q = statistics.quantiles(times, n=4)
    return (q[2] - q[0]) / statistics.median(times)


def peak_rss_kib(cmd):
    """Maximum resident set of one run of cmd, in KiB (through a child that only runs it)."""
    code = ("import resource,subprocess,sys;"
            "subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,check=True);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + cmd, capture_output=True, check=True)
    return int(out.stdout)


def tool(b, name):
    return os.path.join(b, name) if name != "conv" else os.path.join(b, "examples", "conv.v01")


def packed_path(packed_dir, f, i):
    """Where build i's trob-pack output of corpus file f is kept."""
    return os.path.join(packed_dir, f + (".vpk" if i == 0 else ".other.vpk"))


def round_ratios(times):
    """For each trob build, the median over rounds of xz's time over that build's time."""
    return [statistics.median(x / t for x, t in zip(times[0], times[i]))
            for i in range(1, len(times))]


def main():
    subprocess.run(["sh", os.path.join(root, "bench", "corpus.sh"), corpus, *files], check=True,
                   stdout=sys.stderr)
    builds = [build] + ([other] if other else [])
    with tempfile.TemporaryDirectory() as tmp:
        packed_dir = os.environ.get("PACKED", tmp)
        os.makedirs(packed_dir, exist_ok=True)
        for f in files:
            src = os.path.join(corpus, f)
            for i, b in enumerate(builds):
                vpk = packed_path(packed_dir, f, i)
                if not os.path.exists(vpk):
                    subprocess.run([tool(b, "trob-pack"), "-q", "-6", "-o", vpk, src], check=True)
            xzf = os.path.join(packed_dir, f + ".xz")
            if not os.path.exists(xzf):
                with open(xzf, "wb") as o:
                    subprocess.run(["xz", "-6", "-T1", "-c", src], stdout=o, check=True)
        out = os.path.join(tmp, "out")
        head = f"{'file':<11} {'xz -dc > file':>14} {'trob conv':>10} {'xz/trob':>8}"
        if other:
            head += f" {'other conv':>11} {'xz/other':>9}"
        head += f" {'wall xz/trob':>13}"
        if other:
            head += f" {'wall xz/other':>14}"
        print(head + f" {'spread xz/trob':>15} {'peak MiB':>9} {'unpacked+packed':>16}")
        cases = []
        for f in files:
            xzf = os.path.join(packed_dir, f + ".xz")
            vpks = [packed_path(packed_dir, f, i) for i in range(len(builds))]
            commands = [(["xz", "-dc", xzf], True)]
            commands += [([tool(b, "trob"), tool(b, "conv"), vpks[i], out], False)
                         for i, b in enumerate(builds)]
            cases.append((f, vpks, commands, [[] for _ in commands], [[] for _ in commands]))
        # Every round runs every file, so that a slow spell of the machine falls on all files
        # alike; round 0 is not timed: it brings the inputs into the page cache.
        for round_ in range(runs + 1):
            for f, vpks, commands, wall, cpu in cases:
                src = os.path.join(corpus, f)
                turn = round_ % len(commands)
                for k in list(range(turn, len(commands))) + list(range(turn)):
                    w, c = run_timed(commands[k][0], out, commands[k][1])
                    if subprocess.run(["cmp", "-s", src, out]).returncode != 0:
                        sys.exit(f"unpack_bench.py: the copy of {f} differs")
                    if round_ > 0:
                        wall[k].append(w)
                        cpu[k].append(c)
        for f, vpks, commands, wall, cpu in cases:
            src = os.path.join(corpus, f)
            # The ratios are medians of the ratios within a round, whose commands ran one
            # after another under the same conditions.
            ratio, wall_ratio = round_ratios(cpu), round_ratios(wall)
            med = [statistics.median(t) for t in cpu]
            peak = peak_rss_kib([trob, conv, vpks[0], os.devnull]) / 1024
            bound = (os.path.getsize(src) + os.path.getsize(vpks[0])) / 2**20
            line = f"{f:<11} {med[0]:>12.3f} s {med[1]:>8.3f} s {ratio[0]:>8.2f}"
            if other:
                line += f" {med[2]:>9.3f} s {ratio[1]:>9.2f}"
            line += f" {wall_ratio[0]:>13.2f}"
            if other:
                line += f" {wall_ratio[1]:>14.2f}"
            sp = f"{spread(cpu[0]):.0%}/{spread(cpu[1]):.0%}"
            print(line + f" {sp:>15} {peak:>9.1f} {bound:>16.1f}", flush=True)
        print("target: xz/trob >= 1.1 on each file; peak <= unpacked + packed + a constant")


main()
