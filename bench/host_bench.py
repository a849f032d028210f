#!/usr/bin/env python3
"""Host benchmarks, measured side by side in one run: the hosts take turns run by run, and
each figure is the median of its runs.

- start-up and exit of the three-byte application 56 01 00 against /bin/true;
- a service round trip: ten million no-op calls against the same loop calling a native
  PUSHAD/CALL/POPAD/RET routine (ns per call of processor time and the ratio);
- printing 1 MiB of text from memory to /dev/null, 100 times, against cat: 7-bit text that
  prints unchanged, text that is all translated (bytes 16 to 31) and text with packed eighth
  bits.

Start-up and the round trip are measured for trob as built (confined, the default), for
trob -unconfined (the cost of the system-call filter is the difference), with --baseline for
another trob binary (for example the build before a change) and with --also for more (a
variant of this build, say), all in the same runs, with each figure's ratio to the baseline's.

usage: taskset -c CPU bench/host_bench.py [BUILD_DIR] [--baseline TROB] [--also LABEL=TROB]...
                                          [--only startup|roundtrip|print]
       (default: build; the pinning is inherited)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--baseline", help="another trob binary to measure beside this build")
parser.add_argument("--also", action="append", default=[], metavar="LABEL=TROB",
                    help="one more trob binary to measure, for example a variant of this build")
parser.add_argument("--only", choices=["startup", "roundtrip", "print"],
                    help="measure one part only")
args = parser.parse_args()
apps = os.path.join(args.build, "bench", "apps")

# Every host binary is run from a copy in one temporary directory: how a file was written (by
# the linker in pieces, or copied whole) decides how the kernel caches its pages, and with that
# the page faults of every start-up, by as much as a tenth of it.
binaries = tempfile.TemporaryDirectory()


def copied(path, name):
    copy = os.path.join(binaries.name, name)
    shutil.copy2(path, copy)
    return copy


trob = copied(os.path.join(args.build, "trob"), "trob")
hosts = [("trob", [trob]), ("trob -unconfined", [trob, "-unconfined"])]
if args.baseline:
    hosts.append(("baseline", [copied(args.baseline, "baseline")]))
for i, other in enumerate(args.also):
    label, _, path = other.partition("=")
    hosts.append((label, [copied(path, f"also{i}")]))


def timed(cmd, runs):
    """Mean wall time in seconds of `runs` runs of cmd in a row, output to /dev/null. Runs in a
    row pay for what the run before them left the kernel to finish (freeing a system-call
    filter, say), as when a script runs the host again and again; so that cost is counted for
    the host that caused it, not for whichever command happens to run next."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        for _ in range(runs):
            subprocess.run(cmd, stdout=null, stderr=null, check=True)
        return (time.perf_counter() - start) / runs


def cpu_time(cmd):
    """The processor time in seconds one run of cmd takes (user and system), output to
    /dev/null: unlike the wall clock, it leaves out the time another process holds the core."""
    pid = os.posix_spawnp(cmd[0], cmd, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        raise subprocess.CalledProcessError(status, cmd)
    return usage.ru_utime + usage.ru_stime


def side_by_side(commands, runs, measure=lambda cmd: timed(cmd, 1)):
    """Each command's median over `runs` measurements, the commands taking turns, so that a
    change of the machine's load falls on all of them alike; each round starts with the next
    command. `commands` maps labels to argument lists."""
    samples = {label: [] for label in commands}
    order = list(commands.items())
    for r in range(runs):
        for label, cmd in order[r % len(order):] + order[:r % len(order)]:
            samples[label].append(measure(cmd))
    return {label: statistics.median(s) for label, s in samples.items()}


def to_baseline(value, label):
    """The ratio of a host's figure to the baseline's, when there is a baseline."""
    if not args.baseline or label == "baseline":
        return ""
    return f", {value[label] / value['baseline']:.3f}x baseline"


def startup():
    with tempfile.TemporaryDirectory() as tmp:
        minimal = os.path.join(tmp, "minimal.v01")
        with open(minimal, "wb") as f:
            f.write(bytes([0x56, 0x01, 0x00]))
        commands = {label: cmd + [minimal] for label, cmd in hosts}
        # Blocks of 10 runs in a row, the hosts taking turns block by block.
        start = side_by_side({**commands, "/bin/true": ["/bin/true"]}, 60,
                             lambda cmd: timed(cmd, 10))
        true_s = start.pop("/bin/true")
        for label, s in start.items():
            print(f"start-up: {label:18s} {s * 1e6:5.0f} us, ratio to /bin/true"
                  f" {s / true_s:.2f} (target <= 1.2){to_baseline(start, label)}")


def round_trip():
    calls = 10_000_000
    apps_of = {"hello": os.path.join(args.build, "examples", "hello.v01")}
    for app in ["native_loop", "noop_loop"]:
        apps_of[app] = os.path.join(apps, app + ".v01")
    runs = side_by_side({(label, app): cmd + [path] for label, cmd in hosts
                         for app, path in apps_of.items()}, 21, cpu_time)
    native, service = {}, {}
    for label, _ in hosts:
        native[label] = (runs[label, "native_loop"] - runs[label, "hello"]) / calls * 1e9
        service[label] = (runs[label, "noop_loop"] - runs[label, "hello"]) / calls * 1e9
    for label, _ in hosts:
        print(f"round trip: {label:18s} service {service[label]:.1f} ns/call, native"
              f" PUSHAD/CALL/POPAD/RET {native[label]:.2f} ns/call, ratio"
              f" {service[label] / native[label]:.1f} (target <= 20){to_baseline(service, label)}")


def printing():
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


parts = {"startup": startup, "roundtrip": round_trip, "print": printing}
for name, part in parts.items():
    if args.only in (None, name):
        part()
