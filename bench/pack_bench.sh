#!/bin/sh
# Packed size and decode speed of methods 0x83 and 0x85 against lz4 -9 and zstd -3, over the
# benchmark corpus. The LZ methods hold at most 8 MiB, so every corpus file is cut into 8 MiB pieces and
# each piece is packed on its own, by trob-pack at -9 and by lz4 -9 alike. Decode speeds are
# in-memory: pack_decode_bench (unpack_packed) for ours, the tools' own benchmark modes for
# lz4 and zstd. The last columns are the ratios the targets name: 0x83 / lz4 -9 (>= 0.6) and
# 0x85 / zstd -3 (>= 1.2), over each whole file.
# Method 0x89 at -9 is listed for size, for reference.
#
#   usage: bench/pack_bench.sh [BUILD_DIR]    (default: build; needs trob-pack and
#                                              pack_decode_bench built there)
#   CORPUS=DIR      corpus directory (default: corpus/ in the tree; built there if missing)
#   CORPUS_SH=FILE  the corpus script (default: bench/corpus.sh)
#   FILES="a b"     corpus files to measure (default: all four)
#   PIN="taskset -c N"  prefix of the decode measurements (the packing runs in parallel)
#   BEFORE=FILE     another build's pack_decode_bench, measured on the same streams in the same
#                   run (columns 83-old and 85-old): a decoder change side by side
#   BEFORE_PACK=FILE  another build's trob-pack: the old columns then decode its streams, and
#                   their sizes are listed too (a packer change side by side; with BEFORE, both)
#   ROUNDS=N        after the table, N paired rounds of 0x85 against zstd -3: in each round every
#                   piece is decoded by ours (and by the old decoder or on the old streams, with
#                   BEFORE or BEFORE_PACK) before and after zstd, and each file's ratio is its
#                   time under zstd over its time under ours within the round. Printed: the
#                   median, lowest and highest of the rounds' ratios. A machine whose speed
#                   changes from minute to minute moves both sides of a round alike.
#   TABLE=0         leave out the table's speeds and ratios (with ROUNDS: the paired rounds only)
set -eu
pin=${PIN:-}
rounds=${ROUNDS:-0}
before_pack=${BEFORE_PACK:-}
before=${BEFORE:-}

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
corpus=${CORPUS:-$root/corpus}
files=${FILES:-text.tar code.bin mixed.tar repeat.txt}
pack=$build/trob-pack
[ -x "$pack" ] || pack=$build/trob-pack
decode=$build/bench/pack_decode_bench
# The old columns: BEFORE's decoder (or this one) on BEFORE_PACK's streams (or these).
old_decode=${before:-}
[ -z "$before_pack" ] || old_decode=${before:-$build/bench/pack_decode_bench}
for tool in "$pack" "$decode" ${before:+"$before"} ${before_pack:+"$before_pack"}; do
    [ -x "$tool" ] || { echo "pack_bench.sh: $tool is not built" >&2; exit 1; }
done
for t in lz4 zstd; do
    command -v $t >/dev/null || { echo "pack_bench.sh: $t is not installed" >&2; exit 1; }
done

sh "${CORPUS_SH:-$root/bench/corpus.sh}" "$corpus" $files >&2

tmp=$(mktemp -d /tmp/pack_bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for f in $files; do split -b 8388608 -d -a 2 "$corpus/$f" "$tmp/$f."; done
pieces=$(cd "$tmp" && ls)

# Pack every piece four ways, in parallel.
jobs=$(nproc)
for p in $pieces; do
    echo "lz4 -9 -q -c $tmp/$p > $tmp/$p.lz4"
    echo "zstd -3 -q -c $tmp/$p > $tmp/$p.zst"
    # The frames zstd -b3 decodes in memory carry no checksum; the paired rounds decode these.
    [ "$rounds" -eq 0 ] || echo "zstd -3 -q --no-check -c $tmp/$p > $tmp/$p.zstb"
    echo "$pack -9 -q -c --method=83 $tmp/$p > $tmp/$p.83"
    echo "$pack -9 -q -c --method=85 $tmp/$p > $tmp/$p.85"
    echo "$pack -9 -q -c --method=89 $tmp/$p > $tmp/$p.89"
    if [ -n "$before_pack" ]; then
        echo "$before_pack -9 -q -c --method=83 $tmp/$p > $tmp/$p.83.old"
        echo "$before_pack -9 -q -c --method=85 $tmp/$p > $tmp/$p.85.old"
    fi
done | xargs -P "$jobs" -I{} sh -c '{}'

size() { stat -c %s "$1"; }

if [ "${TABLE:-1}" != 0 ]; then
# Decode speeds in MB/s (10^6 bytes of unpacked data per second): the best of five runs, as
# the tools' own benchmark modes report theirs, so that other load on the machine counts less.
# With BEFORE or BEFORE_PACK the new and the old take turns.
decode_once() {  # BENCH FILE KEY
    $pin "$1" --benchmark_format=csv --benchmark_min_time=0.1 "$2" 2>/dev/null |
        awk -F, -v key="$3" 'NR > 1 { printf "%s %.1f\n", key, $6 / 1e6 }'
}
for p in $pieces; do
    for m in 83 85; do
        for run in 1 2 3 4 5; do
            decode_once "$decode" "$tmp/$p.$m" "$p.$m"
            old_stream=$tmp/$p.$m
            [ -z "$before_pack" ] || old_stream=$tmp/$p.$m.old
            [ -z "$old_decode" ] || decode_once "$old_decode" "$old_stream" "$p.$m.old"
        done
    done
    # lz4 prints its progress with carriage returns; the last figure is the decode speed.
    $pin lz4 -b9 -i3 "$tmp/$p" 2>&1 | tr '\r' '\n' | grep 'MB/s' | tail -n 1 |
        sed 's/.*,\([0-9.]*\) MB\/s.*/\1/' | awk -v key="$p.lz4" '{ print key, $1 }'
    $pin zstd -b3 -i3 "$tmp/$p" 2>&1 | tr '\r' '\n' | grep 'MB/s.*MB/s' | tail -n 1 |
        sed 's/.*, *\([0-9.]*\) MB\/s.*/\1/' | awk -v key="$p.zst" '{ print key, $1 }'
done > "$tmp/speeds"

hdr=$(printf '%-14s %9s %9s %9s %9s %9s %9s | %7s %7s %7s %7s | %8s %9s' \
    piece bytes lz4-9 zstd-3 0x83-9 0x85-9 0x89-9 lz4 zstd-3 0x83 0x85 0x83/lz4 0x85/zstd)
[ -z "$old_decode" ] || hdr="$hdr $(printf '| %7s %7s | %8s %9s' 83-old 85-old old/lz4 old/zstd)"
[ -z "$before_pack" ] || hdr="$hdr $(printf '| %9s %9s' 0x83-old 0x85-old)"
echo "$hdr"
speed() { awk -v k="$1" '$1 == k && $2 > best { best = $2 } END { print best }' "$tmp/speeds"; }
# add_time TOTAL_US BYTES MB_PER_S: the total time in microseconds with this piece added.
add_time() { awk -v w="$1" -v n="$2" -v s="$3" 'BEGIN { printf "%.0f", w + n / s }'; }
rate() { awk -v n="$1" -v w="$2" 'BEGIN { printf "%.1f", n / w }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for f in $files; do
    tot=0; tl=0; tz=0; t3=0; t5=0; t9=0; wl=0; wz=0; w3=0; w5=0; o3=0; o5=0; os3=0; os5=0
    for p in $(cd "$tmp" && ls "$f".?? 2>/dev/null); do
        n=$(size "$tmp/$p"); l=$(size "$tmp/$p.lz4"); z=$(size "$tmp/$p.zst")
        a=$(size "$tmp/$p.83"); b=$(size "$tmp/$p.85"); c=$(size "$tmp/$p.89")
        sl=$(speed "$p.lz4"); sz=$(speed "$p.zst"); s3=$(speed "$p.83"); s5=$(speed "$p.85")
        row=$(printf '%-14s %9d %9d %9d %9d %9d %9d | %7s %7s %7s %7s' "$p" "$n" "$l" "$z" "$a" \
            "$b" "$c" "$sl" "$sz" "$s3" "$s5")
        if [ -n "$old_decode" ]; then
            b3=$(speed "$p.83.old"); b5=$(speed "$p.85.old")
            row="$row $(printf '%12s| %7s %7s' '' "$b3" "$b5")"
            o3=$(add_time "$o3" "$n" "$b3"); o5=$(add_time "$o5" "$n" "$b5")
        fi
        if [ -n "$before_pack" ]; then
            x3=$(size "$tmp/$p.83.old"); x5=$(size "$tmp/$p.85.old")
            row="$row $(printf '%19s| %9d %9d' '' "$x3" "$x5")"
            os3=$((os3 + x3)); os5=$((os5 + x5))
        fi
        echo "$row"
        tot=$((tot + n)); tl=$((tl + l)); tz=$((tz + z)); t3=$((t3 + a)); t5=$((t5 + b))
        t9=$((t9 + c))
        wl=$(add_time "$wl" "$n" "$sl"); wz=$(add_time "$wz" "$n" "$sz")
        w3=$(add_time "$w3" "$n" "$s3"); w5=$(add_time "$w5" "$n" "$s5")
    done
    row=$(printf '%-14s %9d %9d %9d %9d %9d %9d | %7s %7s %7s %7s | %8s %9s' "= $f" "$tot" "$tl" \
        "$tz" "$t3" "$t5" "$t9" "$(rate $tot $wl)" "$(rate $tot $wz)" "$(rate $tot $w3)" \
        "$(rate $tot $w5)" "$(ratio $wl $w3)" "$(ratio $wz $w5)")
    [ -z "$old_decode" ] || row="$row $(printf '| %7s %7s | %8s %9s' "$(rate $tot $o3)" \
        "$(rate $tot $o5)" "$(ratio $wl $o3)" "$(ratio $wz $o5)")"
    [ -z "$before_pack" ] || row="$row $(printf '| %9d %9d' "$os3" "$os5")"
    echo "$row"
done

fi

[ "$rounds" -gt 0 ] || exit 0

# Paired rounds: zstd's decode-only benchmark of the piece and ours, one after the other for
# each piece, so that all sides of a ratio ran within seconds.
zstd_once() {  # FILE KEY
    $pin zstd -b -d -i1 "$1" 2>&1 | tr '\r' '\n' | grep 'MB/s' | tail -n 1 |
        sed 's/.*, *\([0-9.]*\) MB\/s.*/\1/' | awk -v key="$2" '{ print key, $1 }'
}
paired_once() {  # BENCH FILE KEY
    $pin "$1" --benchmark_format=csv --benchmark_min_time=0.5 "$2" 2>/dev/null |
        awk -F, -v key="$3" 'NR > 1 { printf "%s %.1f\n", key, $6 / 1e6 }'
}
r=1
while [ "$r" -le "$rounds" ]; do
    for p in $pieces; do
        # Ours (and the old one) on both sides of zstd: a change of the machine's speed
        # during the three runs moves the mean of ours as much as zstd's run.
        n=$(size "$tmp/$p")
        old_stream=$tmp/$p.85
        [ -z "$before_pack" ] || old_stream=$tmp/$p.85.old
        paired_once "$decode" "$tmp/$p.85" "$r $p $n new"
        [ -z "$old_decode" ] || paired_once "$old_decode" "$old_stream" "$r $p $n old"
        zstd_once "$tmp/$p.zstb" "$r $p $n zst"
        [ -z "$old_decode" ] || paired_once "$old_decode" "$old_stream" "$r $p $n old"
        paired_once "$decode" "$tmp/$p.85" "$r $p $n new"
    done
    r=$((r + 1))
done > "$tmp/paired"

echo
echo "paired rounds ($rounds): 0x85 -9 decode speed over zstd -3's (new/old: over the old one's)," \
    "per file: median (lowest - highest)"
for f in $files; do
    awk -v f="$f" '
        # zstd runs once per piece and round, ours twice: its time counts twice.
        index($2, f ".") == 1 { t[$1 " " $4] += ($4 == "zst" ? 2 : 1) * $3 / $5; seen[$1] = 1 }
        function stats(side, base,   n, r, i, j, x, v) {
            n = 0
            for (r in seen) if ((r " " side) in t) v[++n] = t[r " " base] / t[r " " side]
            for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
            if (n == 0) return ""
            return sprintf("%.2f (%.2f - %.2f)", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2, v[1], v[n])
        }
        END {
            line = sprintf("%-12s new %s", f, stats("new", "zst"))
            o = stats("old", "zst")
            if (o != "") line = line "   old " o "   new/old " stats("new", "old")
            print line
        }' "$tmp/paired"
done
