#!/bin/sh
# Packed size and decode speed of methods 0x83 and 0x85 against lz4 -9, over the benchmark
# corpus. The LZ methods hold at most 8 MiB, so every corpus file is cut into 8 MiB pieces and
# each piece is packed on its own, by trob-pack at -9 and by lz4 -9 alike. Decode speeds are
# in-memory: pack_decode_bench (unpack_packed) for ours, lz4's own benchmark mode for lz4.
# Method 0x89 at -9 is listed for size, for reference.
#
#   usage: bench/pack_bench.sh [BUILD_DIR]    (default: build; needs trob-pack and
#                                              pack_decode_bench built there)
#   CORPUS=DIR      corpus directory (default: corpus/ in the tree; built there if missing)
#   CORPUS_SH=FILE  the corpus script (default: bench/corpus.sh)
#   FILES="a b"     corpus files to measure (default: all four)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
corpus=${CORPUS:-$root/corpus}
files=${FILES:-text.tar code.bin mixed.tar repeat.txt}
pack=$build/trob-pack
[ -x "$pack" ] || pack=$build/trob-pack
decode=$build/bench/pack_decode_bench
for tool in "$pack" "$decode"; do
    [ -x "$tool" ] || { echo "pack_bench.sh: $tool is not built" >&2; exit 1; }
done
command -v lz4 >/dev/null || { echo "pack_bench.sh: lz4 is not installed" >&2; exit 1; }

for f in $files; do
    if [ ! -f "$corpus/$f" ]; then
        sh "${CORPUS_SH:-$root/bench/corpus.sh}" "$corpus" >&2
        break
    fi
done

tmp=$(mktemp -d /tmp/pack_bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for f in $files; do split -b 8388608 -d -a 2 "$corpus/$f" "$tmp/$f."; done
pieces=$(cd "$tmp" && ls)

# Pack every piece four ways, in parallel.
jobs=$(nproc)
for p in $pieces; do
    echo "lz4 -9 -q -c $tmp/$p > $tmp/$p.lz4"
    echo "$pack -9 -q -c --method=83 $tmp/$p > $tmp/$p.83"
    echo "$pack -9 -q -c --method=85 $tmp/$p > $tmp/$p.85"
    echo "$pack -9 -q -c --method=89 $tmp/$p > $tmp/$p.89"
done | xargs -P "$jobs" -I{} sh -c '{}'

# Decode speeds in MB/s (10^6 bytes of unpacked data per second).
for p in $pieces; do
    for m in 83 85; do
        "$decode" --benchmark_format=csv --benchmark_min_time=0.3 "$tmp/$p.$m" 2>/dev/null |
            awk -F, -v key="$p.$m" 'NR > 1 { printf "%s %.1f\n", key, $6 / 1e6 }'
    done
    # lz4 prints its progress with carriage returns; the last figure is the decode speed.
    lz4 -b9 -i3 "$tmp/$p" 2>&1 | tr '\r' '\n' | grep 'MB/s' | tail -n 1 |
        sed 's/.*,\([0-9.]*\) MB\/s.*/\1/' | awk -v key="$p.lz4" '{ print key, $1 }'
done > "$tmp/speeds"

size() { stat -c %s "$1"; }

printf '%-14s %10s %10s %10s %10s %10s | %8s %8s %8s  (MB/s decode)\n' \
    piece bytes lz4-9 0x83-9 0x85-9 0x89-9 lz4 0x83 0x85
for f in $files; do
    tot=0; tl=0; t3=0; t5=0; t9=0; w3=0; w5=0; wl=0
    for p in $(cd "$tmp" && ls "$f".?? 2>/dev/null); do
        n=$(size "$tmp/$p"); l=$(size "$tmp/$p.lz4"); a=$(size "$tmp/$p.83")
        b=$(size "$tmp/$p.85"); c=$(size "$tmp/$p.89")
        sl=$(awk -v k="$p.lz4" '$1 == k { print $2 }' "$tmp/speeds")
        s3=$(awk -v k="$p.83" '$1 == k { print $2 }' "$tmp/speeds")
        s5=$(awk -v k="$p.85" '$1 == k { print $2 }' "$tmp/speeds")
        printf '%-14s %10d %10d %10d %10d %10d | %8s %8s %8s\n' "$p" "$n" "$l" "$a" "$b" "$c" \
            "$sl" "$s3" "$s5"
        tot=$((tot + n)); tl=$((tl + l)); t3=$((t3 + a)); t5=$((t5 + b)); t9=$((t9 + c))
        # Total time in microseconds, for the speed over the whole file.
        wl=$(awk -v w="$wl" -v n="$n" -v s="$sl" 'BEGIN { printf "%.0f", w + n / s }')
        w3=$(awk -v w="$w3" -v n="$n" -v s="$s3" 'BEGIN { printf "%.0f", w + n / s }')
        w5=$(awk -v w="$w5" -v n="$n" -v s="$s5" 'BEGIN { printf "%.0f", w + n / s }')
    done
    printf '%-14s %10d %10d %10d %10d %10d | %8.1f %8.1f %8.1f\n' "= $f" "$tot" "$tl" "$t3" "$t5" \
        "$t9" "$(awk -v n=$tot -v w=$wl 'BEGIN{print n/w}')" \
        "$(awk -v n=$tot -v w=$w3 'BEGIN{print n/w}')" "$(awk -v n=$tot -v w=$w5 'BEGIN{print n/w}')"
done
