#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UBSan, and runs every
# target for SECONDS (default 60), JOBS processes per target (default 1) sharing the target's
# corpus. Exits non-zero on any finding: a crash, a sanitizer report, a leak, a hang (over 10 s)
# or an input using over 2 GiB. Findings are in fuzz/out/findings/<target>/; once fixed, a
# finding goes to fuzz/regressions/<target>/, which the normal test suite replays.
#
#   fuzz/run.sh [SECONDS] [JOBS]
#   TROB_FUZZ_TARGETS="c_api params" picks targets; TROB_FUZZ_JOBS="c_api=6 startup=2" sets the
#   processes of some targets; TROB_FUZZ_OUT moves the corpus, findings and logs elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
jobs=${2:-1}
build=$root/build-fuzz-lf
out=${TROB_FUZZ_OUT:-$root/fuzz/out}

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

targets=${TROB_FUZZ_TARGETS:-$(sed -n 's/^set(TROB_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake)}
# Findings and logs are those of this run; the corpus grows from run to run.
rm -rf "$out/findings" "$out/logs"
pids=()
for t in $targets; do
    mkdir -p "$out/corpus/$t" "$out/findings/$t" "$out/logs/$t" "fuzz/seeds/$t" "fuzz/regressions/$t"
    n=$jobs
    for tj in ${TROB_FUZZ_JOBS:-}; do [ "${tj%%=*}" = "$t" ] && n=${tj#*=}; done
    for ((j = 0; j < n; j++)); do
        # Paths are absolute: the targets work in a directory of their own. Standard input is
        # empty and standard output, where the host prints, is discarded.
        "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -reload=1 -artifact_prefix="$out/findings/$t/" \
            "$out/corpus/$t" "$root/fuzz/seeds/$t" "$root/fuzz/regressions/$t" \
            </dev/null >/dev/null 2>"$out/logs/$t/$j.log" &
        pids+=($!)
    done
done

failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done

printf '%-11s %12s %7s %8s %9s\n' target executions cov ft findings
for t in $targets; do
    execs=0 cov=0 ft=0
    for log in "$out/logs/$t"/*.log; do
        n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        execs=$((execs + ${n:-0}))
        # The last status line of each process: the largest coverage any of them saw.
        c=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
        f=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
        ((${c:-0} > cov)) && cov=$c
        ((${f:-0} > ft)) && ft=$f
    done
    found=$(find "$out/findings/$t" -type f | wc -l)
    ((found > 0)) && failed=1
    printf '%-11s %12d %7d %8d %9d\n' "$t" "$execs" "$cov" "$ft" "$found"
done
if ((failed)); then
    echo "fuzz: findings; see $out/findings and $out/logs"
    exit 1
fi
