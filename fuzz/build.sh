#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the input parsers (not part of the CMake
# build) and, with "run", runs each for a bounded time.
#   fuzz/build.sh            build into fuzz/out
#   fuzz/build.sh run [SECS] build, then run every target SECS seconds (default 180)
#   fuzz/build.sh run SECS NAME...   only the named targets
# The targets run side by side (as many at once as there are processors),
# each from the committed seeds in fuzz/corpus/<target>/ and what earlier
# runs found in fuzz/out/corpus/<target>/.  The script fails when any target
# found a crash; its input is kept in fuzz/out/artifacts/<target>/ and the
# target's output in fuzz/out/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
top=$(cd .. && pwd)
out=$here/out
mkdir -p "$out/obj"

cxx=${CXX:-clang++}
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
pkgs="libsodium libxml-2.0 json-c icu-uc icu-i18n zlib liblzma"
cflags="-std=gnu++20 -gline-tables-only -O1 -Wall -Wextra $san -fsanitize=fuzzer-no-link
        -I$top/core -I$top/ha -I$top/device -I$top/updater -I$top $(pkg-config --cflags $pkgs)"
libs="$(pkg-config --libs $pkgs) -lfdt -lpthread"

# Every library source, as the CMake build takes them (no tests, benches or main).
mapfile -t srcs < <(cd "$top" && find core ha device updater -name '*.cpp' \
    -not -path '*/tests/*' -not -path '*/bench/*' -not -name '*_main.cpp' | sort)
objs=()
for s in "${srcs[@]}"; do
    o=$out/obj/${s//\//_}.o
    objs+=("$o")
    if [ ! -e "$o" ] || [ "$top/$s" -nt "$o" ] || [ -n "$(find "$top/core/qarnc.h" "$top/ha/ha.h" "$top/device/velm.h" "$top/updater/updt.h" -newer "$o")" ]; then
        echo "$s" >&2
        $cxx $cflags -c "$top/$s" -o "$o" &
        while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
    fi
done
wait
rm -f "$out/libupdater_fuzz.a"
ar rcs "$out/libupdater_fuzz.a" "${objs[@]}"

targets=()
for h in "$here"/fuzz_*.cpp; do
    name=$(basename "$h" .cpp)
    targets+=("$name")
    # Linked beside and renamed, so that a running target is not disturbed.
    $cxx $cflags -fsanitize=fuzzer "$h" "$out/libupdater_fuzz.a" $libs -o "$out/$name.new"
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
