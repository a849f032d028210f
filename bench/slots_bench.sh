#!/bin/sh
# File slot throughput, end to end through the trob binary:
#   1. copying a 100 MiB file with an application that reads and writes 64 KiB at a time
#      through the slots, against cp;
#   2. opening a packed 100 MiB data file (method 0x89, unpacked into memory as it opens) and
#      reading it all through a slot, against xz -dc of the same data.
# The data is the benchmark corpus, concatenated and cut to 100 MiB. Every run is repeated and
# the best time is kept; files stay in the page cache, so the figures are the host's own costs.
#
#   usage: bench/slots_bench.sh [BUILD_DIR]   (default: build; needs trob, trob-pack and the
#                                             examples built there)
#   CORPUS=DIR   corpus directory (default: corpus/ in the tree; built there if missing)
#   RUNS=N       repetitions of each timed run (default 5)
#   LEVEL=N      trob-pack and xz level for the packed file (default 6)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
corpus=${CORPUS:-$root/corpus}
runs=${RUNS:-5}
level=${LEVEL:-6}
trob=$build/trob
pack=$build/trob-pack
for tool in "$trob" "$pack"; do
    [ -x "$tool" ] || { echo "slots_bench.sh: $tool is not built" >&2; exit 1; }
done
[ -f "$build/examples/conv.v01" ] || { echo "slots_bench.sh: the examples are not built" >&2; exit 1; }
for f in text.tar code.bin mixed.tar repeat.txt; do
    if [ ! -f "$corpus/$f" ]; then
        sh "$root/bench/corpus.sh" "$corpus" >&2
        break
    fi
done

tmp=$(mktemp -d /tmp/slots_bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# The copy application is the example conv: in through slot 4, out through slot 5, 64 KiB per
# transfer, with checked writes.
copy=$build/examples/conv.v01

cat "$corpus/text.tar" "$corpus/code.bin" "$corpus/mixed.tar" "$corpus/repeat.txt" |
    head -c 104857600 > "$tmp/data"
size=$(stat -c %s "$tmp/data")

# Packing takes a while; both packers run at once.
"$pack" -q -c --method=89 -"$level" "$tmp/data" > "$tmp/data.vpk" &
xz -"$level" -T1 -c "$tmp/data" > "$tmp/data.xz" &
wait

# best SECONDS of RUNS runs of the command
best() {
    b=
    i=0
    while [ "$i" -lt "$runs" ]; do
        s=$(date +%s.%N)
        "$@"
        e=$(date +%s.%N)
        b=$(echo "$s $e ${b:-}" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
        i=$((i + 1))
    done
    echo "$b"
}

cp_s=$(best cp "$tmp/data" "$tmp/out.cp")
trob_s=$(best "$trob" "$copy" "$tmp/data" "$tmp/out.trob")
cmp -s "$tmp/data" "$tmp/out.trob" || { echo "slots_bench.sh: the copy differs" >&2; exit 1; }
xz_s=$(best sh -c "xz -dc '$tmp/data.xz' > /dev/null")
open_s=$(best "$trob" "$copy" "$tmp/data.vpk" /dev/null)
"$trob" "$copy" "$tmp/data.vpk" "$tmp/out.unpacked"
cmp -s "$tmp/data" "$tmp/out.unpacked" || { echo "slots_bench.sh: the unpacked copy differs" >&2; exit 1; }

echo "$size $cp_s $trob_s $xz_s $open_s $(stat -c %s "$tmp/data.vpk") $(stat -c %s "$tmp/data.xz")" |
    awk '{
        mb = $1 / 1e6
        printf "copy %.0f MB, 64 KiB transfers:  cp %.3f s (%.0f MB/s)   trob %.3f s (%.0f MB/s)   cp/trob %.2f\n",
               mb, $2, mb / $2, $3, mb / $3, $2 / $3
        printf "packed %.0f MB (trob %.1f MB, xz %.1f MB):  xz -dc %.3f s (%.0f MB/s)   trob open+read %.3f s (%.0f MB/s)   xz/trob %.2f\n",
               mb, $6 / 1e6, $7 / 1e6, $4, mb / $4, $5, mb / $5, $4 / $5
    }'
