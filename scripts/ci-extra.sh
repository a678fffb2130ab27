#!/usr/bin/env bash
# CI beyond the README's tests (run after scripts/test.sh, which covers the ordinary build):
#   1. the unit tests and the hostile end-to-end suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   2. the match on both threads of the window (in this process, under Xvfb) and a few hostile matches,
#      referee included, under ThreadSanitizer;
#   3. each libFuzzer target: its seed corpus and every kept crash replayed, then FUZZ_SECONDS of fuzzing;
#   4. the sharded arena on a one-node Slurm cluster (ctest label cluster), in the ordinary build
#      (BUILD_DIR, default build/, as scripts/test.sh left it); as root a skip is a failure here.
# The tests that wait out the 15 s idle limit run in the ordinary build only. Installs the Debian packages
# it needs when missing. About 7 minutes on two cores with the default FUZZ_SECONDS.
#
#   env: JOBS (default: the number of cores), FUZZ_SECONDS (60), ASAN_DIR, TSAN_DIR, FUZZ_BUILD_DIR
#        (build folders, default build-asan, build-tsan and build-fuzz in the source folder), BUILD_DIR
#        (the ordinary build, default build)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
ASAN_DIR="${ASAN_DIR:-$ROOT/build-asan}"
TSAN_DIR="${TSAN_DIR:-$ROOT/build-tsan}"
FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"

PACKAGES=(cmake g++ make pkg-config libsdl2-dev libx11-dev libgtest-dev libgmock-dev libcli11-dev
          nlohmann-json3-dev libsimdjson-dev xvfb xdotool x11-utils python3 clang libclang-rt-14-dev
          libsdl2-ttf-dev fonts-dejavu-core)
source "$ROOT/scripts/install-packages.sh"
InstallMissing "${PACKAGES[@]}"
# The cluster test needs the daemons and clients alone, not the plugins and services they recommend.
InstallMissing --no-install-recommends slurm-wlm munge

step() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }

# Line tables for the reports, little optimisation: these builds are compiled once and run briefly.
SANITIZED=(-DBRICKFELL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
LONG_WAITS='SpinsAndSleeps|ASilentSleeper|HostileLimits|_NOT_BUILT'

step "AddressSanitizer + UndefinedBehaviorSanitizer: build"
cmake -S "$ROOT" -B "$ASAN_DIR" -DBRICKFELL_SANITIZE=address,undefined "${SANITIZED[@]}" >/dev/null
cmake --build "$ASAN_DIR" -j"$JOBS" --target brickfell rules_tests core_tests hostile_tests
step "AddressSanitizer + UndefinedBehaviorSanitizer: unit and hostile tests"
# Most of these tests wait on players: twice as many at once as there are cores keeps the cores busy.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_stack_use_after_return=1 \
    ctest --test-dir "$ASAN_DIR" -j$((2 * JOBS)) --output-on-failure --timeout 300 -E "$LONG_WAITS" \
    -LE "cluster|browser"

step "ThreadSanitizer: build"
cmake -S "$ROOT" -B "$TSAN_DIR" -DBRICKFELL_SANITIZE=thread "${SANITIZED[@]}" >/dev/null
cmake --build "$TSAN_DIR" -j"$JOBS" --target hostile_tests
step "ThreadSanitizer: the window's two threads, and hostile matches"
TSAN_STUNTS='ForkTree|Hopper|ExitsAfterMove|OutWriteLease|InReadLease|InJunk|FolderMovedAndRemade|OrphanFloodsStdout'
# The referee ends with _exit while its finished match thread is still unjoined: by design, not a leak.
TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0 \
    ctest --test-dir "$TSAN_DIR" -j$((2 * JOBS)) --output-on-failure --timeout 300 \
    -R "WindowThreads|HostileShutdown|HostileOutput|Stunts/.*/($TSAN_STUNTS)"

step "Fuzzing: build"
CC=clang CXX=clang++ cmake -S "$ROOT/fuzz" -B "$FUZZ_BUILD_DIR" >/dev/null
cmake --build "$FUZZ_BUILD_DIR" -j"$JOBS"
step "Fuzzing: ${FUZZ_SECONDS}s per target"
fuzz() {
    local target="$1" seeds="$ROOT/fuzz/corpus/$1" kept="$ROOT/fuzz/regressions/$1"
    local found="$FUZZ_BUILD_DIR/found-$target" log="$FUZZ_BUILD_DIR/$target.log"
    mkdir -p "$found"
    local inputs=("$seeds")
    [ -d "$kept" ] && inputs+=("$kept")
    # Every kept input once, then new inputs into found/ (kept across runs in this build folder).
    if ! "$FUZZ_BUILD_DIR/${target}_fuzz" -runs=0 "${inputs[@]}" >"$log" 2>&1 ||
        ! "$FUZZ_BUILD_DIR/${target}_fuzz" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
            -artifact_prefix="$FUZZ_BUILD_DIR/crash-$target-" "$found" "$seeds" >>"$log" 2>&1; then
        tail -n 40 "$log"
        echo "$target: FAILED. The input is $FUZZ_BUILD_DIR/crash-$target-*: copy it into" \
             "fuzz/regressions/$target/, where the fuzz regression test replays it in every build." >&2
        return 1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$log" | sed "s/^/$target: /"
}
status=0
pids=()
for target in out_reader integer replay_reader; do
    fuzz "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

step "Slurm cluster: a sharded arena run"
[ "$(id -u)" -ne 0 ] || export SLURM_TEST_REQUIRED=1
ctest --test-dir "${BUILD_DIR:-$ROOT/build}" -L cluster --no-tests=error --output-on-failure || status=1

step "Done"
exit "$status"
