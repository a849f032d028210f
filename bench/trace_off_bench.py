#!/usr/bin/env python3
"""What the tracer costs while it is off: this tree against BASE, side by side in one run.

Builds trob and service_bench of BASE (a revision without the tracer) in a temporary work
tree, then runs, interleaved and many times each; the figures are the fastest run of each (on
a busy machine the fastest is the one least disturbed), with the medians beside them:
- service_bench of both (c_api over a synthetic frame: no-op call, two-character print);
- ten million no-op service calls through the real host (bench/apps/noop_loop) with both
  trob binaries, and the same with -trace=startup (service lines filtered out).

usage: taskset -c CPU bench/trace_off_bench.py BASE [BUILD_DIR]   (default build)
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

base_rev = sys.argv[1]
build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build")
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_base(tmp):
    tree = os.path.join(tmp, "base")
    subprocess.run(["git", "-C", source, "worktree", "add", "--detach", tree, base_rev],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = os.path.join(tmp, "base-build")
    subprocess.run(["cmake", "-S", tree, "-B", out, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", out, "-j4", "--target", "trob", "service_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    return tree, out


def bench_ns(binary):
    """ns per iteration of each service_bench case."""
    r = subprocess.run([binary, "--benchmark_filter=NoOpCall|PrintTwoCharacters",
                        "--benchmark_min_time=0.3"], capture_output=True, text=True, check=True)
    result = {}
    for line in re.sub(r"\x1b\[[0-9;]*m", "", r.stderr).splitlines():
        m = re.match(r"(\w+)\s+([\d.]+) ns", line)
        if m:
            result[m.group(1)] = float(m.group(2))
    return result


def wall(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tree, base = build_base(tmp)
        try:
            runs = {"base": [], "this": []}
            for _ in range(11):
                runs["base"].append(bench_ns(os.path.join(base, "bench", "service_bench")))
                runs["this"].append(bench_ns(os.path.join(build, "bench", "service_bench")))
            for case in ("NoOpCall", "PrintTwoCharacters"):
                b = min(r[case] for r in runs["base"])
                t = min(r[case] for r in runs["this"])
                bm = statistics.median(r[case] for r in runs["base"])
                tm = statistics.median(r[case] for r in runs["this"])
                print(f"service_bench {case}: base {b:.2f} ns, this {t:.2f} ns,"
                      f" ratio {t / b:.3f} (target <= 1.02); medians {bm:.2f}, {tm:.2f} ns")

            loop = os.path.join(build, "bench", "apps", "noop_loop.v01")
            times = {"base": [], "this": [], "this -trace=startup": []}
            for _ in range(11):
                times["base"].append(wall([os.path.join(base, "trob"), loop]))
                times["this"].append(wall([os.path.join(build, "trob"), loop]))
                times["this -trace=startup"].append(
                    wall([os.path.join(build, "trob"), "-trace=startup", loop]))
            b = min(times["base"])
            for k, v in times.items():
                m = min(v)
                print(f"10M no-op calls, {k}: {m / 1e7 * 1e9:.1f} ns/call, ratio {m / b:.3f};"
                      f" median {statistics.median(v) / 1e7 * 1e9:.1f} ns/call")
        finally:
            subprocess.run(["git", "-C", source, "worktree", "remove", "--force", tree],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


main()
