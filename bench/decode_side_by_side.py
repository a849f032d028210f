#!/usr/bin/env python3
"""Every decoder of two or more builds side by side in one run, for a change to a decoder.

In memory (pack_decode_bench, processor time per decode): method 0x83 -9 and 0x85 -9 on the
8 MiB pieces of each corpus file, method 0x89 at the default level in variants 1, 5 and 9 on
each whole file. Through the tool: `trob-pack -d -c FILE.vpk > /dev/null` (the decode in
pieces) of each build against `xz -dc FILE.xz > /dev/null`, processor time (user + system).

Each round measures every stream with every build, the order turning from round to round, so
that all meet the same spells of a shared machine; a ratio is the median over the rounds of
the ratios within a round. The streams are packed once, by the first build's trob-pack (the
stored formats are the same for all). Every round runs fresh copies of the builds' programs,
all written alike: two copies of one program ran up to 10% apart, and a program ran about 6%
slower from the file its linker wrote, as the kernel happened to cache their code.

usage: taskset -c CPU bench/decode_side_by_side.py BUILD_DIR OTHER_BUILD_DIR...
  (pinning is inherited; each dir needs trob-pack and bench/pack_decode_bench)
  CORPUS=DIR   corpus directory (default: corpus/ in the tree; built there by bench/corpus.sh)
  RUNS=N       rounds (default 9, after one untimed round)
  PACKED=DIR   where the packed streams are kept between runs (default: a temporary directory)
  FILES="a b"  corpus files (default: all four)
"""
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if len(sys.argv) < 3:
    sys.exit(__doc__)
sources = [os.path.abspath(b) for b in sys.argv[1:]]
corpus = os.environ.get("CORPUS", os.path.join(root, "corpus"))
runs = int(os.environ.get("RUNS", "9"))
files = os.environ.get("FILES", "text.tar code.bin mixed.tar repeat.txt").split()
piece = 8 << 20
decoders = [("0x83 -9", ["-9", "--method=83"], True), ("0x85 -9", ["-9", "--method=85"], True)]
decoders += [(f"0x89 v{v}", ["-6", f"--variant={v}"], False) for v in (1, 5, 9)]


def copy_build(b, to):
    """Copies b's trob-pack and pack_decode_bench to the directory `to`, laid out as a build,
    each written in one piece."""
    shutil.rmtree(to, ignore_errors=True)
    os.makedirs(os.path.join(to, "bench"))
    for name in ["trob-pack", os.path.join("bench", "pack_decode_bench")]:
        with open(os.path.join(b, name), "rb") as i:
            data = i.read()
        with open(os.path.join(to, name), "wb") as o:
            o.write(data)
        os.chmod(os.path.join(to, name), 0o755)
    return to


def pack_decode_bench(b):
    return os.path.join(b, "bench", "pack_decode_bench")


def trob_pack(b):
    return os.path.join(b, "trob-pack")


def pack_one(cmd, path, stdin):
    with open(path + ".part", "wb") as o:
        if subprocess.run(cmd, input=stdin, stdout=o).returncode != 0:
            sys.exit(f"decode_side_by_side.py: packing {path} failed")
    os.rename(path + ".part", path)


def make_streams(packed_dir):
    """{(file, decoder): [stream paths]} and {file: (whole 0x89 v9 stream, xz stream)}."""
    jobs, streams, whole = [], {}, {}
    for f in files:
        src = os.path.join(corpus, f)
        data = open(src, "rb").read()
        for name, opts, in_pieces in decoders:
            tag = name.replace(" ", "").replace("-", "")
            paths = []
            parts = range(0, len(data), piece) if in_pieces else [None]
            for i, at in enumerate(parts):
                path = os.path.join(packed_dir, f"{f}.{tag}.{i}")
                paths.append(path)
                if os.path.exists(path):
                    continue
                if at is None:
                    jobs.append(([trob_pack(sources[0]), "-q", "-c", *opts, src], path, None))
                else:
                    jobs.append(([trob_pack(sources[0]), "-q", "-c", *opts, "-"], path,
                                 data[at:at + piece]))
            streams[(f, name)] = paths
        xzf = os.path.join(packed_dir, f + ".xz")
        if not os.path.exists(xzf):
            jobs.append((["xz", "-6", "-T1", "-c", src], xzf, None))
        whole[f] = (streams[(f, "0x89 v9")][0], xzf)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(lambda job: pack_one(*job), jobs))
    return streams, whole


def in_memory_seconds(b, paths):
    """Processor seconds of one decode of each stream, summed, through b's pack_decode_bench."""
    out = subprocess.run([pack_decode_bench(b), "--benchmark_format=csv",
                          "--benchmark_min_time=0.05", *paths],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"decode_side_by_side.py: {pack_decode_bench(b)} failed: {out.stderr}")
    total = 0.0
    for line in out.stdout.splitlines()[1:]:
        fields = line.split(",")
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[fields[4]]
        total += float(fields[3]) * unit
    return total


def tool_seconds(cmd):
    """Processor seconds (user + system) of one run of cmd, its output discarded."""
    with open(os.devnull, "wb") as o:
        p = subprocess.Popen(cmd, stdout=o, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"decode_side_by_side.py: {' '.join(cmd)} failed")
    return usage.ru_utime + usage.ru_stime


def main():
    subprocess.run(["sh", os.path.join(root, "bench", "corpus.sh"), corpus, *files], check=True,
                   stdout=sys.stderr)
    with tempfile.TemporaryDirectory() as tmp:
        packed_dir = os.environ.get("PACKED", tmp)
        os.makedirs(packed_dir, exist_ok=True)
        streams, whole = make_streams(packed_dir)
        nb = len(sources)
        # Processor seconds per round: mem[stream][build], tool[file][build] (xz last).
        mem = {k: [[] for _ in range(nb)] for k in streams}
        tool = {f: [[] for _ in range(nb + 1)] for f in files}
        for round_ in range(runs + 1):
            builds = [copy_build(b, os.path.join(tmp, f"build{i}")) for i, b in enumerate(sources)]
            turn = round_ % nb
            order = list(range(turn, nb)) + list(range(turn))
            for k, paths in streams.items():
                for i in order:
                    t = in_memory_seconds(builds[i], paths)
                    if round_ > 0:
                        mem[k][i].append(t)
            for f, (vpk, xzf) in whole.items():
                commands = [[trob_pack(b), "-d", "-c", vpk] for b in builds]
                commands.append(["xz", "-dc", xzf])
                turn = round_ % (nb + 1)
                for i in list(range(turn, nb + 1)) + list(range(turn)):
                    t = tool_seconds(commands[i])
                    if round_ > 0:
                        tool[f][i].append(t)

        def ratio(a, b):  # median over the rounds of b's time over a's: > 1 when a is faster
            return statistics.median(y / x for x, y in zip(a, b))

        def row(label, cells):
            print(f"{label:<12} " + " ".join(f"{c:>11.3f}" for c in cells))

        print(f"{runs} rounds; builds: " + ", ".join(f"{i}: {b}" for i, b in enumerate(sources)))
        print(f"{'':<12} " + " ".join(f"{f:>11}" for f in files))
        for j in range(1, nb):
            print(f"build {j}'s time over build 0's (> 1: build 0 is faster), in memory:")
            for name, _, _ in decoders:
                row(name, [ratio(mem[(f, name)][0], mem[(f, name)][j]) for f in files])
            row("trob-pack -d", [ratio(tool[f][0], tool[f][j]) for f in files])
        print("xz -dc's time over trob-pack -d's:")
        for i in range(nb):
            row(f"build {i}", [ratio(tool[f][i], tool[f][nb]) for f in files])

main()
