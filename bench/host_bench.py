#!/usr/bin/env python3
"""Host benchmarks, measured side by side in one run, medians of several runs.

- start-up and exit of the three-byte application 56 01 00 against /bin/true;
- a service round trip: ten million no-op calls against the same loop calling a native
  PUSHAD/CALL/POPAD/RET routine (ns per call and the ratio);
- printing 1 MiB of text from memory to /dev/null, 100 times, against cat: 7-bit text that
  prints unchanged, text that is all translated (bytes 16 to 31) and text with packed eighth
  bits.

usage: taskset -c CPU bench/host_bench.py [BUILD_DIR]   (default: build; the pinning is inherited)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
trob = os.path.join(build, "trob")
apps = os.path.join(build, "bench", "apps")


def timed(cmd, runs):
    """Median wall time in seconds of `runs` runs of cmd, output to /dev/null."""
    times = []
    with open(os.devnull, "wb") as null:
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(cmd, stdout=null, stderr=null, check=True)
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        minimal = os.path.join(tmp, "minimal.v01")
        with open(minimal, "wb") as f:
            f.write(bytes([0x56, 0x01, 0x00]))
        # Interleave the two so that both see the same machine state.
        t_true, t_trob = [], []
        for _ in range(5):
            t_true.append(timed(["/bin/true"], 40))
            t_trob.append(timed([trob, minimal], 40))
        true_s, trob_s = statistics.median(t_true), statistics.median(t_trob)
        print(f"start-up: /bin/true {true_s * 1e6:.0f} us, trob 56 01 00 {trob_s * 1e6:.0f} us,"
              f" ratio {trob_s / true_s:.2f} (target <= 1.2)")

    calls = 10_000_000
    native = timed([trob, os.path.join(apps, "native_loop.v01")], 7)
    service = timed([trob, os.path.join(apps, "noop_loop.v01")], 7)
    base = timed([trob, os.path.join(build, "examples", "hello.v01")], 7)
    ns_native = (native - base) / calls * 1e9
    ns_service = (service - base) / calls * 1e9
    print(f"round trip: service {ns_service:.1f} ns/call, native PUSHAD/CALL/POPAD/RET"
          f" {ns_native:.2f} ns/call, ratio {ns_service / ns_native:.1f} (target <= 20)")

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
            samples["base"].append(timed([trob, os.path.join(build, "examples", "hello.v01")], 3))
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
