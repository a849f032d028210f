#!/bin/sh
# Every row of the performance table in one run, each benchmark pinned to one core and
# measured side by side with its reference tools:
#   1. host: start-up, the service round trip, printing against cat    (host_bench.py)
#   2. transparent unpacking end to end against xz -dc > file           (unpack_bench.py)
#   3. method 0x89 decode, every variant, against liblzma               (method89_bench.sh)
#   4. methods 0x83 and 0x85 against lz4 -9 and zstd -3                 (pack_bench.sh)
#   5. packing one large file on 1 to 8 cores against xz and zstd -T0   (pack_threads.sh,
#      not pinned: it needs the cores)
#
#   usage: bench/run_all.sh [BUILD_DIR]   (default: build, with the benchmarks built)
#   CPU=N       the core to pin to (default: the last one)
#   CORPUS=DIR  corpus directory (default: corpus/ in the tree; built there if missing)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cpu=${CPU:-$(($(nproc) - 1))}
export CORPUS="${CORPUS:-$root/corpus}"
sh "$root/bench/corpus.sh" "$CORPUS" text.tar code.bin mixed.tar repeat.txt >&2
pin() { taskset -c "$cpu" "$@"; }

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), pinned to core $cpu"
echo "== host"
pin python3 "$root/bench/host_bench.py" "$build"
echo "== transparent unpacking"
pin python3 "$root/bench/unpack_bench.py" "$build"
echo "== method 0x89 decode"
pin sh "$root/bench/method89_bench.sh" "$build" --quick
echo "== methods 0x83 and 0x85"
PIN="taskset -c $cpu" sh "$root/bench/pack_bench.sh" "$build"
echo "== packing one large file on several cores"
sh "$root/bench/pack_threads.sh" "$build"
