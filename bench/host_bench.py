#!/usr/bin/env python3
"""Host benchmarks, measured side by side in one run, medians of several runs.

- start-up and exit of the three-byte application 56 01 00 against /bin/true;
- a service round trip: ten million no-op calls against the same loop calling a native
  PUSHAD/CALL/POPAD/RET routine (ns per call and the ratio);
- one print call of 1 MiB of text to /dev/null (MB/s).

usage: bench/host_bench.py [BUILD_DIR]   (default: build)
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

    printed = timed([trob, os.path.join(apps, "print_1mib.v01")], 15) - base
    print(f"print 1 MiB to /dev/null: {1.048576 / printed:.0f} MB/s")


main()
