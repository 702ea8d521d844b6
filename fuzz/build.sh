#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the input parsers and, with "run", runs
# each for a bounded time.
#   fuzz/build.sh            build into fuzz/out
#   fuzz/build.sh run [SECS] build, then run every target SECS seconds (default 180)
#   fuzz/build.sh run SECS NAME...   only the named targets
# The harnesses are targets of the sanitizer configuration built with clang
# (build/sanitize, configured here when it is not yet): every fuzz_<name>.cpp
# of this folder is one, linked against the libraries that configuration
# builds for its tests.  The targets run side by side (as many at once as
# there are processors), each from the committed seeds in
# fuzz/corpus/<target>/ and what earlier runs found in
# fuzz/out/corpus/<target>/.  The script fails when any target found a
# crash; its input is kept in fuzz/out/artifacts/<target>/ and the target's
# output in fuzz/out/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
top=$(cd .. && pwd)
out=$here/out
mkdir -p "$out"

config=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_SANITIZE=ON -DUPDATER_BENCH=OFF
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
build=$top/build/sanitize
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$build/CMakeCache.txt"; then
    # Configured with another compiler, which cannot build the harnesses:
    # they get a folder of their own, with the libraries only.
    build=$top/build/fuzz
    config+=(-DUPDATER_TESTS=OFF)
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" "${config[@]}" >/dev/null
fi
cmake --build "$build" --target fuzz_harnesses -j "$(nproc)"

targets=()
for h in "$here"/fuzz_*.cpp; do
    name=$(basename "$h" .cpp)
    targets+=("$name")
    # Copied beside and renamed, so that a running target is not disturbed.
    cp "$build/fuzz/$name" "$out/$name.new"
    mv "$out/$name.new" "$out/$name"
done

[ "${1:-}" = run ] || exit 0
secs=${2:-180}
shift $(( $# >= 2 ? 2 : $# ))
[ $# -gt 0 ] && targets=("$@")
mkdir -p "$out/logs"

run_one() {   # run_one NAME: one target for $secs seconds; its status
    local name=$1
    local corpus=$out/corpus/$name
    mkdir -p "$corpus" "$out/artifacts/$name"
    if [ -d "$here/corpus/$name" ]; then
        cp -n "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    fi
    # Each harness also writes its own seeds into the corpus.
    FUZZ_SEED_DIR=$corpus "$out/$name" -runs=0 -artifact_prefix="$out/artifacts/$name/" "$corpus" >/dev/null 2>&1 || true
    "$out/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$out/artifacts/$name/" -print_final_stats=1 "$corpus" >"$out/logs/$name.log" 2>&1
}

declare -A names=()   # pid -> target
failed=()
running=0
reap() {   # waits for one running target and notes it when it failed
    local pid=
    if ! wait -n -p pid; then
        failed+=("${names[$pid]}")
    fi
    running=$((running - 1))
}
for name in "${targets[@]}"; do
    while [ "$running" -ge "$(nproc)" ]; do reap; done
    echo "== $name ($secs s)"
    run_one "$name" &
    names[$!]=$name
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do reap; done
for name in "${targets[@]}"; do
    echo "== $name"
    tail -n 12 "$out/logs/$name.log"
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: crash or failure in: ${failed[*]} (inputs in $out/artifacts/)" >&2
    exit 1
fi
