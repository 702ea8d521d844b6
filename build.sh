#!/usr/bin/env bash
# Builds the updater and either runs the demo appliance update or the tests.
#   ./build.sh demo   build, then update a demo appliance in the sandbox
#   ./build.sh test   build both configurations and pass every test (the
#                     end-to-end ones also under the sanitizers), then run
#                     every fuzz harness briefly
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

packages=(g++ cmake ninja-build pkg-config file e2fsprogs util-linux
          libsodium-dev libfdt-dev libxml2-dev libjson-c-dev libicu-dev icu-devtools zlib1g-dev liblzma-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev lld shellcheck)

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "build.sh: run as root (the sandbox appliance needs namespaces, mounts and loop devices)" >&2
        exit 1
    fi
}

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}

jobs=$(nproc)
# The sandbox tests start processes, namespaces, mounts and loop devices; on
# a machine where that work contends across processors, more tests at once
# make each of them slower and the whole run no shorter.
test_jobs=$(( jobs / 2 > 3 ? jobs / 2 : 3 ))

build() {   # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

cmd=${1:-}
case "$cmd" in
demo)
    need_root
    install_missing
    build "$top/build/release" -DUPDATER_TESTS=ON
    exec "$top/build/release/tests/appliance_demo"
    ;;
test)
    need_root
    install_missing
    # The shell scripts of the rigs and fakes, as the tests read them.
    shellcheck "$top"/tests/e2e/scripts/*.sh
    build "$top/build/release"
    ctest --test-dir "$top/build/release" -j "$test_jobs" --output-on-failure --timeout 300
    # Built with clang, the sanitizer configuration also builds the fuzz
    # harnesses from the same objects.
    build "$top/build/sanitize" -DUPDATER_SANITIZE=ON -DUPDATER_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    # The harnesses run beside the sanitizer tests, on the processors that
    # the tests leave; their output is shown when both are done.  A crash
    # in any harness fails the run.
    mkdir -p "$top/build/logs"
    OMP_NUM_THREADS=$(( jobs - test_jobs > 2 ? jobs - test_jobs : 2 )) \
        "$top/fuzz/build.sh" run 20 >"$top/build/logs/fuzz.log" 2>&1 &
    fuzz=$!
    # A sanitizer report ends a program with a status no test expects.
    sanitize_status=0
    ctest --test-dir "$top/build/sanitize" -j "$test_jobs" --output-on-failure --timeout 300 || sanitize_status=$?
    fuzz_status=0
    wait "$fuzz" || fuzz_status=$?
    cat "$top/build/logs/fuzz.log"
    [ "$sanitize_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ]
    ;;
*)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
