#!/usr/bin/env python3
"""Host benchmarks, measured side by side in one run, medians of interleaved rounds.

- start-up and exit of the three-byte application 56 01 00 against /bin/true;
- a service round trip: ten million no-op calls against the same loop calling a native
  PUSHAD/CALL/POPAD/RET routine (ns per call and the ratio);
- printing 1 MiB of text from memory to /dev/null, 100 times, against cat: 7-bit text that
  prints unchanged, text that is all translated (bytes 16 to 31) and text with packed eighth
  bits.

Start-up and the round trip are measured for trob as built (confined, the default), for
trob -unconfined (the cost of the system-call filter is the difference) and, with --baseline,
for another trob binary (for example the build before a change), all in the same rounds.

usage: taskset -c CPU bench/host_bench.py [BUILD_DIR] [--baseline TROB]
       (default: build; the pinning is inherited)
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--baseline", help="another trob binary to measure beside this build")
args = parser.parse_args()
trob = os.path.join(args.build, "trob")
apps = os.path.join(args.build, "bench", "apps")

hosts = [("trob", [trob]), ("trob -unconfined", [trob, "-unconfined"])]
if args.baseline:
    hosts.append(("baseline", [args.baseline]))


def timed(cmd, runs):
    """Median wall time in seconds of `runs` runs of cmd, output to /dev/null."""
    times = []
    with open(os.devnull, "wb") as null:
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(cmd, stdout=null, stderr=null, check=True)
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def side_by_side(app, runs, rounds):
    """Median over interleaved rounds of each host's median time for `app`."""
    samples = {label: [] for label, _ in hosts}
    for _ in range(rounds):
        for label, cmd in hosts:
            samples[label].append(timed(cmd + [app], runs))
    return {label: statistics.median(s) for label, s in samples.items()}


def main():
    with tempfile.TemporaryDirectory() as tmp:
        minimal = os.path.join(tmp, "minimal.v01")
        with open(minimal, "wb") as f:
            f.write(bytes([0x56, 0x01, 0x00]))
        true_s = statistics.median(timed(["/bin/true"], 40) for _ in range(5))
        start = side_by_side(minimal, 40, 9)
        for label, s in start.items():
            print(f"start-up: {label:18s} {s * 1e6:5.0f} us, ratio to /bin/true"
                  f" {s / true_s:.2f} (target <= 1.2)")

    calls = 10_000_000
    hello = os.path.join(args.build, "examples", "hello.v01")
    base = side_by_side(hello, 7, 3)
    native = side_by_side(os.path.join(apps, "native_loop.v01"), 7, 3)
    service = side_by_side(os.path.join(apps, "noop_loop.v01"), 7, 3)
    for label, _ in hosts:
        ns_native = (native[label] - base[label]) / calls * 1e9
        ns_service = (service[label] - base[label]) / calls * 1e9
        print(f"round trip: {label:18s} service {ns_service:.1f} ns/call, native"
              f" PUSHAD/CALL/POPAD/RET {ns_native:.2f} ns/call, ratio"
              f" {ns_service / ns_native:.1f} (target <= 20)")

    # 100 prints of 1 MiB from memory against cat of the same 1 MiB file named 100 times, both
    # to /dev/null, interleaved, start-up subtracted (trob: hello; cat: one empty file).
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "text")
        with open(text, "wb") as f:
            f.write(bytes(0x40 + (i & 63) for i in range(1 << 20)))
        empty = os.path.join(tmp, "empty")
        open(empty, "wb").close()
        kinds = ["plain", "digits", "high"]
        samples = {k: [] for k in kinds + ["cat", "cat0", "base"]}
        for _ in range(7):
            samples["cat"].append(timed(["cat"] + [text] * 100, 3))
            samples["cat0"].append(timed(["cat", empty], 3))
            samples["base"].append(timed([trob, os.path.join(args.build, "examples", "hello.v01")], 3))
            for k in kinds:
                samples[k].append(timed([trob, os.path.join(apps, f"print_{k}.v01")], 3))
        med = {k: statistics.median(v) for k, v in samples.items()}
        mb = 100 * 1.048576
        cat_rate = mb / (med["cat"] - med["cat0"])
        print(f"print 100 x 1 MiB to /dev/null: cat {cat_rate:.0f} MB/s", end="")
        for k in kinds:
            rate = mb / (med[k] - med["base"])
            print(f", {k} {rate:.0f} MB/s ({rate / cat_rate:.2f}x cat)", end="")
        print(" (target plain >= 0.7x cat)")


main()
