#!/bin/sh
# Builds the shipped program from a copy of the source tree that lies below
# folders named "bench" and "tests", as a checkout under ~/bench/updater or
# ~/tests/updater does: the build tells its library sources from their tests
# and benchmarks by folder names, and the folders above the tree must not
# count.  Only the program is built (its four libraries, compiled the unity
# way as always), with two jobs.
#   build_anywhere.sh SOURCE BINARY CMAKE GENERATOR C-COMPILER C++-COMPILER
# BINARY is the build folder of the running configuration, left out of the
# copy when it lies inside SOURCE.
set -eu
src=$1 bin=$2 cmake=$3 generator=$4 cc=$5 cxx=$6

base=$(mktemp -d "${TMPDIR:-/tmp}/updater-anywhere.XXXXXX")
trap 'rm -rf "$base"' EXIT
copy=$base/bench/tests/updater-copy
mkdir -p "$copy"

# The tree as a checkout has it: no history, no build folders, no fuzz output.
set -- --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./fuzz/out
case $bin in
"$src"/*) set -- "$@" --exclude="./${bin#"$src"/}" ;;
esac
(cd "$src" && tar -cf - "$@" .) | tar -C "$copy" -xf -

if ! "$cmake" -S "$copy" -B "$base/build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_UNITY_BUILD=ON \
        -DUPDATER_TESTS=OFF -DUPDATER_BENCH=OFF >"$base/configure.log" 2>&1; then
    cat "$base/configure.log"
    echo "build_anywhere: configuring the copy in $copy failed" >&2
    exit 1
fi
if ! "$cmake" --build "$base/build" --target updater -j 2 >"$base/build.log" 2>&1; then
    tail -n 40 "$base/build.log"
    echo "build_anywhere: building the program from the copy in $copy failed" >&2
    exit 1
fi
if [ ! -x "$base/build/updater" ]; then
    echo "build_anywhere: the build left no program" >&2
    exit 1
fi
echo "build_anywhere: the program builds from $copy"
