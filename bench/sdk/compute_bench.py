#!/usr/bin/env python3
"""The SDK's speed check: a compute-bound C application under trob against the same code as a
static 32-bit Linux executable, and that executable under qemu-i386 when it is installed
(scripts/install-deps.sh --bench), side by side in one run: medians of interleaved runs.

usage: taskset -c CPU bench/sdk/compute_bench.py [BUILD_DIR] [ROUNDS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = sys.argv[2] if len(sys.argv) > 2 else "400"
here = os.path.join(build, "bench", "sdk")
commands = {
    "native": [os.path.join(here, "compute_native"), rounds],
    "trob": [os.path.join(build, "trob"), os.path.join(here, "compute.v01"), rounds],
}
qemu = shutil.which("qemu-i386")
if qemu:
    commands["qemu-i386"] = [qemu, os.path.join(here, "compute_native"), rounds]


def once(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - start, out


def main():
    results = {}
    times = {name: [] for name in commands}
    for _ in range(7):
        for name, cmd in commands.items():
            t, out = once(cmd)
            times[name].append(t)
            results.setdefault(name, out)
    if len(set(results.values())) != 1:
        sys.exit(f"the results differ: {results}")
    native = statistics.median(times["native"])
    print(f"compute {rounds} rounds, checksum {results['native'].decode().strip()}")
    for name in commands:
        t = statistics.median(times[name])
        print(f"  {name:10} {t * 1000:8.1f} ms  ratio {t / native:5.2f}"
              + ("  (target <= 1.05)" if name == "trob" else ""))
    if not qemu:
        print("  qemu-i386 not installed: scripts/install-deps.sh --bench")


main()
