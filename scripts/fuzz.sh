#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/targets, built by the fuzz preset: clang's
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer), all at once,
# each first over its corpus in fuzz/corpus/<target> (seeds and regression
# cases), then on new inputs.
#
#   scripts/fuzz.sh [seconds]  each target for that long (default 600); new
#                              inputs are kept in build/fuzz/corpus/<target>
#                              for the next run
#   scripts/fuzz.sh --short    the test command's run: 5 seconds each, new
#                              inputs thrown away
#
# Findings go to build/fuzz/findings/<target>/. At the end it prints the
# executions per target; the exit code is 1 when a target found something.
# Without clang's libFuzzer the short run is skipped with a message.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

short=0
seconds=600
case "${1:-}" in
--short) short=1 seconds=5 ;;
'') ;;
*[!0-9]* | 0)
    echo "usage: scripts/fuzz.sh [seconds | --short]" >&2
    exit 2
    ;;
*) seconds=$1 ;;
esac

# --- is libFuzzer there? -----------------------------------------------------------
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null 2>&1 ||
    ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
        >/dev/null 2>&1; then
    echo "fuzz: clang with libFuzzer is not installed (package clang); fuzzing skipped"
    [ "$short" = 1 ] && exit 0
    exit 1
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build="$root/build/fuzz"
targets=()
for program in "$build"/fuzz/fuzz_*; do
    [ -x "$program" ] && targets+=("$(basename "$program" | sed 's/^fuzz_//')")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets built" >&2; exit 1; }

if [ "$short" = 1 ]; then
    workroot="$probe/corpus"
    logs="$build/logs-short"
else
    workroot="$build/corpus"
    logs="$build/logs"
fi
mkdir -p "$logs"

run() { # target: one libFuzzer run, its log in $logs/<target>.log
    local t=$1
    local work="$workroot/$t" findings="$build/findings/$t"
    mkdir -p "$work" "$findings" "$root/fuzz/corpus/$t"
    # New inputs go into the first corpus directory only: the repository's
    # corpus is read, never written.
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$t" \
        >"$logs/$t.log" 2>&1
}

echo "fuzz: ${#targets[@]} targets, $seconds s each"
start=$(date +%s)
slots=$(nproc)
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$slots" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    (
        rc=0
        run "$t" || rc=$?
        echo "$rc" >"$logs/$t.rc"
    ) &
    running=$((running + 1))
done
wait

status=0
printf '\n%-24s %14s %10s  %s\n' target executions 'per s' result
for t in "${targets[@]}"; do
    log="$logs/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [ -n "$execs" ] || execs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    result=ok
    if [ "$(cat "$logs/$t.rc")" != 0 ]; then
        artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        result="FOUND: ${artifact:-see $log}"
        status=1
    fi
    printf '%-24s %14s %10s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$result"
done
echo "fuzz: $(($(date +%s) - start)) s; logs in $logs"
[ "$status" = 0 ] || {
    echo "fuzz: a target found something; its log shows what and where" >&2
    for t in "${targets[@]}"; do
        [ "$(cat "$logs/$t.rc")" = 0 ] || tail -n 30 "$logs/$t.log" >&2
    done
}
exit "$status"
