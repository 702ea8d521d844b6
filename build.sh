#!/usr/bin/env bash
# Builds the updater and either runs the demo appliance update or the tests.
#   ./build.sh demo   build, then update a demo appliance in the sandbox
#   ./build.sh test   check the shell scripts, build both configurations and
#                     pass every test (the end-to-end ones also under the
#                     sanitizers), every fuzz harness run briefly beside the
#                     sanitizer tests
#   ./build.sh lint   build the libraries once without unity batches and run
#                     clang-tidy's bug-finding checks over their sources
#   ./build.sh sweep  build, then kill an update at every point of its run
#                     (each system call of its own, each named point), fail
#                     each of its system calls, kill the run that repairs a
#                     killed one at every point of its repair, cut its power
#                     at every named point, outside call and at random
#                     times, start it from every crash state of its recorded
#                     disks, and check what the next runs make of it
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

packages=(g++ cmake ninja-build pkg-config file e2fsprogs util-linux strace
          libsodium-dev libfdt-dev libxml2-dev libjson-c-dev libicu-dev icu-devtools zlib1g-dev liblzma-dev
          libgtest-dev libgmock-dev libbenchmark-dev libfuse3-dev fuse3
          clang libclang-rt-14-dev lld shellcheck)

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "build.sh: run as root (the sandbox appliance needs namespaces, mounts and loop devices)" >&2
        exit 1
    fi
}

install_missing() {   # install_missing [more packages...]
    local missing=()
    for p in "${packages[@]}" "$@"; do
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

# Every shell script of the tree: the *.sh files (the test rigs' fragments
# among them, which say their shell in a directive) and the files that start
# with a shell's #! line.
shell_scripts() {
    local f line shebang='^#!.*[/ ](ba|da)?sh([[:space:]]|$)'
    { git -C "$top" ls-files 2>/dev/null || (cd "$top" && find . \( -path ./build -o -path ./.git \) -prune -o -type f -print); } |
        while IFS= read -r f; do
            f=${f#./}
            line=
            case $f in
            *.sh) echo "$f" ;;
            *) IFS= read -r line <"$top/$f" 2>/dev/null || true
               if [[ $line =~ $shebang ]]; then echo "$f"; fi ;;
            esac
        done
    return 0
}

# clang-tidy (.clang-tidy: the analyser's and the bug-prone checks, the
# unchecked writes and closes) over the production sources, each compiled
# as itself: a unity batch would hide what a source fails to include.
lint() {
    local dir=$top/build/lint
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=OFF \
        -DUPDATER_TESTS=OFF -DUPDATER_BENCH=OFF >/dev/null
    # A source that fails to build alone fails the lint; the analysis of
    # the others still runs, so that one run tells all.
    local status=0
    cmake --build "$dir" -j "$jobs" --target qarnc ha velm updt updater -- -k 0 || status=$?
    local sources=()
    mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$dir/compile_commands.json" |
        grep -E "^$top/(core|ha|device|updater)/" | grep -vE '/(tests|bench)/' | sort -u)
    echo "clang-tidy: ${#sources[@]} sources"
    printf '%s\0' "${sources[@]}" |
        xargs -0 -n 1 -P "$jobs" clang-tidy -p "$dir" --quiet 2> >(grep -vE ' (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' >&2) ||
        status=$?
    return "$status"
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
    # The scripts' checker takes a second; the build would only hide it.
    mapfile -t scripts < <(shell_scripts)
    (cd "$top" && shellcheck "${scripts[@]}")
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
sweep)
    need_root
    install_missing
    build "$top/build/release"
    # The rows of the whole sweep exist only with UPDATER_SWEEP=1, so the
    # test program lists and runs them itself, as many at once as ctest
    # would run tests.
    e2e="$top/build/release/tests/e2e_tests"
    mkdir -p "$top/build/logs/sweep"
    UPDATER_SWEEP=1 "$e2e" --gtest_list_tests --gtest_filter='Transaction/*' |
        awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' >"$top/build/logs/sweep/rows"
    # shellcheck disable=SC2016 # the row's shell expands its own arguments
    failed=$(UPDATER_SWEEP=1 xargs -P "$test_jobs" -I{} sh -c \
        '"$1" --gtest_filter="$2" >"$3/$(echo "$2" | tr / _).log" 2>&1 || echo "$2"' \
        sh "$e2e" {} "$top/build/logs/sweep" <"$top/build/logs/sweep/rows")
    echo "sweep: $(wc -l <"$top/build/logs/sweep/rows") rows, logs in build/logs/sweep"
    if [ -n "$failed" ]; then
        echo "failed:"; echo "$failed"
        exit 1
    fi
    ;;
lint)
    install_missing clang-tidy
    lint
    ;;
*)
    echo "usage: $0 demo|test|lint|sweep" >&2
    exit 2
    ;;
esac
