#!/bin/sh
# Packing one large file on several cores: trob-pack -T 1, 2, 4 and 8 at the default level
# against xz -6 -T0 and zstd -19 -T0, on the two large corpus files, each tool after the other
# for every file and round, the median of ROUNDS rounds. Speed-up and size are relative to
# trob-pack -T1 in the same run; cpu is the processor time (user and system) of the last
# round, which shows how much work the threads add when the machine is too busy for the
# wall-clock figures; every packed file is unpacked and compared.
#
#   usage: bench/pack_threads.sh [BUILD_DIR]   (default: build; needs trob-pack built there)
#   CORPUS=DIR     corpus directory (default: corpus/ in the tree; built there if missing)
#   FILES="a b"    corpus files (default: code.bin mixed.tar)
#   THREADS="..."  thread counts for trob-pack (default: 1 2 4 8)
#   ROUNDS=N       rounds (default 3)
#   LEVEL=N        trob-pack's level (default 6)
#   OLD_PACK=FILE  another trob-pack (for example an older build) measured beside this one,
#   OLD_THREADS=".." at these thread counts (default: THREADS)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
corpus=${CORPUS:-$root/corpus}
files=${FILES:-code.bin mixed.tar}
threads=${THREADS:-1 2 4 8}
old_pack=${OLD_PACK:-}
old_threads=${OLD_THREADS:-$threads}
[ -n "$old_pack" ] || old_threads=
rounds=${ROUNDS:-3}
level=${LEVEL:-6}
pack=$build/trob-pack
[ -x "$pack" ] || { echo "pack_threads.sh: $pack is not built" >&2; exit 1; }
for t in xz zstd; do
    command -v $t >/dev/null || { echo "pack_threads.sh: $t is not installed" >&2; exit 1; }
done
sh "$root/bench/corpus.sh" "$corpus" $files >&2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pack_threads.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "machine: $(nproc --all) cores ($(nproc) for this run), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
# run NAME CHECK CMD...: times CMD (output to $tmp/NAME.out), appends seconds to $tmp/NAME.t.
run() {
    name=$1 check=$2; shift 2
    /usr/bin/time -f '%e %M %U %S' -o "$tmp/time" "$@" > "$tmp/$name.out"
    cut -d' ' -f1 "$tmp/time" >> "$tmp/$name.t"
    cut -d' ' -f2 "$tmp/time" > "$tmp/$name.m"
    awk '{ print $3 + $4 }' "$tmp/time" > "$tmp/$name.c"
    stat -c %s "$tmp/$name.out" > "$tmp/$name.s"
    if [ ! -f "$tmp/$name.ok" ]; then
        sh -c "$check" < "$tmp/$name.out" | cmp -s - "$src" && echo ok > "$tmp/$name.ok" ||
            echo BAD > "$tmp/$name.ok"
    fi
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %-16s %8s %8s %8s %9s %11s %8s %s\n' file tool seconds speedup cpu_s peak_MiB bytes \
    size unpacked
for f in $files; do
    src=$corpus/$f
    rm -f "$tmp"/*.t "$tmp"/*.ok
    r=0
    while [ $r -lt "$rounds" ]; do
        for t in $threads; do run "T$t" "'$pack' -d -c" "$pack" "-$level" -q -T "$t" -c "$src"; done
        for t in $old_threads; do
            run "old$t" "'$pack' -d -c" "$old_pack" "-$level" -q -T "$t" -c "$src"
        done
        run xz "xz -dc" xz -6 -T0 -c "$src"
        run zstd "zstd -dc" zstd -q -19 -T0 -c "$src"
        r=$((r + 1))
    done
    base=$(median "$tmp/T1.t") bsize=$(cat "$tmp/T1.s")
    for name in $(for t in $threads; do echo "T$t"; done) \
        $(for t in $old_threads; do echo "old$t"; done) xz zstd; do
        case $name in
            T*) label="trob-pack -T${name#T}" ;;
            old*) label="old -T${name#old}" ;;
            xz) label="xz -6 -T0" ;;
            zstd) label="zstd -19 -T0" ;;
        esac
        s=$(median "$tmp/$name.t")
        printf '%-10s %-16s %8s %8.2f %8s %9.1f %11d %8.4f %s\n' "$f" "$label" "$s" \
            "$(echo "$base / $s" | bc -l)" "$(cat "$tmp/$name.c")" \
            "$(echo "$(cat "$tmp/$name.m") / 1024" | bc -l)" \
            "$(cat "$tmp/$name.s")" "$(echo "$(cat "$tmp/$name.s") / $bsize" | bc -l)" \
            "$(cat "$tmp/$name.ok")"
    done
done
