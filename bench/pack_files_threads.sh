#!/bin/sh
# Packing the four corpus files in one command, one file at a time (-T1) and all at once
# (-T0: one thread per core), against xz -T0 -6 and zstd -T0 -19 on the same four files, in one
# run. Prints wall time and peak memory of each command and trob-pack's speed-up; -T0 works on
# several files at once (one per thread), xz and zstd split each file.
#
#   usage: bench/pack_files_threads.sh [BUILD_DIR]   (default: build; needs trob-pack there)
#   CORPUS=DIR   corpus directory (default: corpus/ in the tree; built there if missing)
#   LEVEL=N      trob-pack level (default 6)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
corpus=${CORPUS:-$root/corpus}
level=${LEVEL:-6}
files="text.tar code.bin mixed.tar repeat.txt"
pack=$build/trob-pack
[ -x "$pack" ] || { echo "pack_files_threads.sh: $pack is not built" >&2; exit 1; }
sh "$root/bench/corpus.sh" "$corpus" $files >&2

tmp=$(mktemp -d /tmp/pack_threads.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for f in $files; do cp "$corpus/$f" "$tmp/$f"; done
cd "$tmp"

# run LABEL COMMAND...: wall seconds and peak KiB of the command; its outputs are removed.
run() {
    label=$1
    shift
    /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>&1
    read -r secs kib < time.txt
    printf '%-22s %8.2f s %10s KiB\n' "$label" "$secs" "$kib"
    rm -f ./*.vpk ./*.xz ./*.zst
    echo "$secs"  > "last.$label"
}

echo "cores: $(nproc)   files: $files"
run "trob-pack -$level -T1" "$pack" -"$level" -q -k -T1 $files
run "trob-pack -$level -T0" "$pack" -"$level" -q -k -T0 $files
run "xz -6 -T0" xz -6 -T0 -k $files
run "zstd -19 -T0" zstd -19 -T0 -q -k $files
one=$(cat "last.trob-pack -$level -T1")
all=$(cat "last.trob-pack -$level -T0")
awk -v a="$one" -v b="$all" 'BEGIN { printf "trob-pack speed-up -T0 over -T1: %.2fx\n", a / b }'
