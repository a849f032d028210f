#!/bin/sh
# Peak memory, time and packed size of trob-pack (method 0x89) against xz at levels 1, 6 and 9
# (xz -1, -6 and -9e, one thread each), one file after another so that both run side by side.
# With BIG=1 it also packs, unpacks and tests a 4 GiB input (a sparse file with islands of text
# and random bytes, so that it packs in minutes): time and peak memory of each beside xz -6,
# xz -dc and xz -t of the xz -6 data, and unpacking through a pipe beside xz -dc from a pipe.
#
#   usage: bench/pack_memory.sh [BUILD_DIR]    (default: build; needs trob-pack built there)
#   CORPUS=DIR      corpus directory (default: corpus/ in the tree; built there if missing)
#   FILES="a b"     corpus files to measure (default: all four)
#   LEVELS="1 6 9"  levels to measure
#   OLD_PACK=FILE   another trob-pack to measure beside this one (for example an older build)
#   BIG=1           also the 4 GiB case; TMPDIR must have room for its packed form
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
corpus=${CORPUS:-$root/corpus}
files=${FILES:-text.tar code.bin mixed.tar repeat.txt}
levels=${LEVELS:-1 6 9}
pack=$build/trob-pack
[ -x "$pack" ] || { echo "pack_memory.sh: $pack is not built" >&2; exit 1; }
command -v xz >/dev/null || { echo "pack_memory.sh: xz is not installed" >&2; exit 1; }
sh "$root/bench/corpus.sh" "$corpus" $files >&2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pack_memory.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# measure OUT CMD...: runs CMD with its output in OUT; prints "seconds peak_KiB bytes".
measure() {
    out=$1; shift
    /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" > "$out"
    printf '%s %s\n' "$(cat "$tmp/time")" "$(stat -c %s "$out")"
}

xz_preset() { case $1 in 9) echo -9e ;; *) echo "-$1" ;; esac; }

printf '%-11s %-5s %-12s %8s %9s %11s %8s %8s\n' file level tool seconds peak_MiB bytes \
    mem/xz size/xz
for f in $files; do
    for l in $levels; do
        set -- $(measure "$tmp/xz" xz "$(xz_preset "$l")" -T1 -c "$corpus/$f")
        xs=$1 xm=$2 xb=$3
        printf '%-11s %-5s %-12s %8s %9.1f %11d %8s %8s\n' "$f" "$l" "xz $(xz_preset "$l")" \
            "$xs" "$(echo "$xm / 1024" | bc -l)" "$xb" 1.000 1.000
        for tool in "$pack" ${OLD_PACK:-}; do
            name=trob-pack
            [ "$tool" = "$pack" ] || name=old
            set -- $(measure "$tmp/ours" "$tool" "-$l" -q -c "$corpus/$f")
            "$pack" -d -c "$tmp/ours" | cmp -s - "$corpus/$f" || name="$name(BAD)"
            printf '%-11s %-5s %-12s %8s %9.1f %11d %8.3f %8.3f\n' "$f" "$l" "$name" "$1" \
                "$(echo "$2 / 1024" | bc -l)" "$3" "$(echo "$2 / $xm" | bc -l)" \
                "$(echo "$3 / $xb" | bc -l)"
        done
    done
done

[ "${BIG:-0}" = 1 ] || exit 0
# 4 GiB: zeros with a 64 KiB island of text and one of random bytes every 64 MiB.
big=$tmp/big
truncate -s 4G "$big"
head -c 65536 "$corpus/text.tar" > "$tmp/island.txt"
head -c 65536 /dev/urandom > "$tmp/island.rnd"
i=0
while [ $i -lt 64 ]; do
    dd if="$tmp/island.txt" of="$big" bs=65536 seek=$((i * 1024)) conv=notrunc status=none
    dd if="$tmp/island.rnd" of="$big" bs=65536 seek=$((i * 1024 + 512)) conv=notrunc status=none
    i=$((i + 1))
done
echo
echo "4 GiB input (sparse, with islands), default level (xz: -6 data; unpack to /dev/null):"
# row OP TOOL SECONDS PEAK_KIB BYTES XZ_SECONDS XZ_PEAK_KIB: one line of the table.
row() {
    printf '%-7s %-16s %8s %9.1f %11s %8.3f %8.3f\n' "$1" "$2" "$3" "$(echo "$4 / 1024" | bc -l)" \
        "$5" "$(echo "$4 / $7" | bc -l)" "$(echo "$3 / $6" | bc -l)"
}
printf '%-7s %-16s %8s %9s %11s %8s %8s\n' op tool seconds peak_MiB bytes mem/xz time/xz
set -- $(measure "$tmp/big.xz" xz -6 -T1 -c "$big")
xs=$1 xm=$2
row pack "xz -6" "$1" "$2" "$3" "$xs" "$xm"
set -- $(measure "$tmp/big.vpk" "$pack" -q -c "$big")
row pack trob-pack "$1" "$2" "$3" "$xs" "$xm"
set -- $(measure /dev/null xz -dc "$tmp/big.xz")
xs=$1 xm=$2
row unpack "xz -dc" "$1" "$2" - "$xs" "$xm"
set -- $(measure /dev/null "$pack" -dc "$tmp/big.vpk")
row unpack "trob-pack -dc" "$1" "$2" - "$xs" "$xm"
# Through a pipe: trob-pack holds the large stream in a temporary file in TMPDIR.
set -- $(measure /dev/null sh -c 'cat "$1" | xz -dc' sh "$tmp/big.xz")
xs=$1 xm=$2
row unpack "cat | xz -dc" "$1" "$2" - "$xs" "$xm"
set -- $(measure /dev/null sh -c 'cat "$1" | "$2" -dc' sh "$tmp/big.vpk" "$pack")
row unpack "cat | trob-pack" "$1" "$2" - "$xs" "$xm"
set -- $(measure /dev/null xz -t "$tmp/big.xz")
xs=$1 xm=$2
row test "xz -t" "$1" "$2" - "$xs" "$xm"
set -- $(measure /dev/null "$pack" -t "$tmp/big.vpk")
row test "trob-pack -t" "$1" "$2" - "$xs" "$xm"
"$pack" -d -c "$tmp/big.vpk" | cmp -s - "$big" && echo "unpacked: exact" || echo "unpacked: DIFFERS"
"$pack" -l "$tmp/big.vpk" || true
