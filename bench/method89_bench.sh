#!/bin/sh
# Method 0x89 against xz (liblzma) over the benchmark corpus: packed size at level 9 against
# xz -9e and at the default level against xz -6, pack speed against xz -6, decode speed of
# each variant against liblzma decoding the xz -6 stream, and the peak memory of unpacking.
# Both sides run in the one program, method89_bench, one file after another.
#
#   usage: bench/method89_bench.sh [BUILD_DIR] [--quick]   (default: build; needs
#                                                           method89_bench built there)
#   CORPUS=DIR      corpus directory (default: corpus/ in the tree; built there if missing)
#   CORPUS_SH=FILE  the corpus script (default: bench/corpus.sh)
#   FILES="a b"     corpus files to measure (default: all four)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
corpus=${CORPUS:-$root/corpus}
files=${FILES:-text.tar code.bin mixed.tar repeat.txt}
bench=$build/bench/method89_bench
[ -x "$bench" ] || { echo "method89_bench.sh: $bench is not built" >&2; exit 1; }

sh "${CORPUS_SH:-$root/bench/corpus.sh}" "$corpus" $files >&2

paths=
for f in $files; do paths="$paths $corpus/$f"; done
# shellcheck disable=SC2086
exec "$bench" "$@" $paths
