#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the input parsers (not part of the CMake
# build) and, with "run", runs each for a bounded time.
#   fuzz/build.sh            build into fuzz/out
#   fuzz/build.sh run [SECS] build, then run every target SECS seconds (default 180)
#   fuzz/build.sh run SECS NAME...   only the named targets
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
top=$(cd .. && pwd)
out=$here/out
mkdir -p "$out/obj"

cxx=${CXX:-clang++}
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
pkgs="libsodium libxml-2.0 json-c icu-uc icu-i18n zlib liblzma"
cflags="-std=gnu++20 -g -O1 -Wall -Wextra $san -fsanitize=fuzzer-no-link
        -I$top/core -I$top/device -I$top/updater -I$top $(pkg-config --cflags $pkgs)"
libs="$(pkg-config --libs $pkgs) -lfdt -lpthread"

# Every library source, as the CMake build takes them (no tests, benches or main).
mapfile -t srcs < <(cd "$top" && find core device updater -name '*.cpp' \
    -not -path '*/tests/*' -not -path '*/bench/*' -not -name '*_main.cpp' | sort)
objs=()
for s in "${srcs[@]}"; do
    o=$out/obj/${s//\//_}.o
    objs+=("$o")
    if [ ! -e "$o" ] || [ "$top/$s" -nt "$o" ] || [ -n "$(find "$top/core/qarnc.h" "$top/device/velm.h" "$top/updater/updt.h" -newer "$o")" ]; then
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
for name in "${targets[@]}"; do
    corpus=$out/corpus/$name
    mkdir -p "$corpus" "$out/artifacts/$name"
    # Each harness writes its own seeds into an empty corpus.
    FUZZ_SEED_DIR=$corpus "$out/$name" -runs=0 -artifact_prefix="$out/artifacts/$name/" "$corpus" >/dev/null 2>&1 || true
    echo "== $name ($secs s)"
    "$out/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$out/artifacts/$name/" -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done
