#!/usr/bin/env bash
# The set-up and volume tests under AddressSanitizer and UBSan while a drive of this script's own
# is mounted and unmounted every 0.1–0.5 s: builds them so in their own folder (BUILD_ASAN), then
# runs every one of them ROUNDS times, JOBS at a time. Fails on any sanitizer report, a failed
# test or a crash. Needs root for the churning drive (without it the rounds run without churn and
# say so). Not part of `make test`: `make asan-volumes` runs it.
#   BUILD_ASAN=build-asan-volumes ROUNDS=20 JOBS=2 bash tools/asan-volumes.sh      TESTS="SetupListsTest MountMonitorTest": those only
#   NO_BUILD=1: runs what BUILD_ASAN holds as it is; TEST_TIMEOUT=900: seconds one test may take
set -euo pipefail

BUILD_ASAN=${BUILD_ASAN:-build-asan-volumes}
ROUNDS=${ROUNDS:-20}
JOBS=${JOBS:-2}
# A test that hangs is a failure (124), not an endless round.
TEST_TIMEOUT=${TEST_TIMEOUT:-900}
TESTS=${TESTS:-"AppModelVolumesTest CardDetectionTest FolderChooserSheetTest SetupLayoutTest SetupListsTest SetupPanesTest
SetupRulesTest SetupViewTest VolumeProviderTest VolumeProbeTest VolumeInfoTest MountMonitorTest CardScannerTest FolderKeyTest"}

if [ -z "${NO_BUILD:-}" ]; then
    # Unoptimised with line tables only: the sanitizers find the same faults, and on a busy
    # machine this builds in a fraction of the time -O2 -g takes.
    cmake -S . -B "$BUILD_ASAN" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
        -DZELK_SANITIZE=ON -DZELK_BUILD_BENCH=OFF ${CMAKE_FLAGS:-} >/dev/null
    # shellcheck disable=SC2086
    cmake --build "$BUILD_ASAN" -j "$JOBS" --target $TESTS
fi

WORK=$(mktemp -d /tmp/zelk-asan-volumes.XXXXXX)
CHURN=
LOOP=
cleanup() {
    if [ -n "$CHURN" ]; then kill "$CHURN" 2>/dev/null || true; wait "$CHURN" 2>/dev/null || true; fi
    mountpoint -q "$WORK/churn" 2>/dev/null && umount -l "$WORK/churn" || true
    [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
    rm -rf "$WORK"
}
# Bash runs it on a deadly signal too (a trap of its own for TERM would wait for the round).
trap cleanup EXIT

# The churning drive: a small ext4 image of our own, mounted and unmounted at random.
if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null; then
    truncate -s 16M "$WORK/churn.img"
    mkfs.ext4 -q -L CHURN "$WORK/churn.img"
    LOOP=$(losetup --find --show "$WORK/churn.img")
    mkdir -p "$WORK/churn"
    (
        trap 'mountpoint -q "$WORK/churn" && umount -l "$WORK/churn"; exit 0' TERM
        while :; do
            mount "$LOOP" "$WORK/churn" 2>/dev/null || true
            sleep "$(awk -v s="$RANDOM" 'BEGIN { srand(s); printf "%.2f", 0.1 + rand() * 0.4 }')"
            umount -l "$WORK/churn" 2>/dev/null || true
            sleep "$(awk -v s="$RANDOM" 'BEGIN { srand(s); printf "%.2f", 0.1 + rand() * 0.4 }')"
        done
    ) &
    CHURN=$!
    echo "== a drive ($LOOP) mounted and unmounted every 0.1-0.5 s meanwhile"
else
    echo "== no churning drive: needs root, losetup and mkfs.ext4"
fi

export QT_QPA_PLATFORM=offscreen
# Qt is not built with the sanitizers: its leaks at exit are not ours to judge.
export ASAN_OPTIONS=log_path=$WORK/sanitizer:detect_leaks=0:halt_on_error=0
export UBSAN_OPTIONS=log_path=$WORK/sanitizer:print_stacktrace=1:halt_on_error=0

status=0
for round in $(seq "$ROUNDS"); do
    start=$(date +%s)
    # shellcheck disable=SC2086
    if ! printf '%s\n' $TESTS | xargs -P "$JOBS" -I{} sh -c \
        'timeout -k 10 "$3" "$0/tests/{}" >"$1/{}.$2.log" 2>&1 || { echo "round $2: {} failed ($?)"; tail -40 "$1/{}.$2.log"; exit 1; }' \
        "$BUILD_ASAN" "$WORK" "$round" "$TEST_TIMEOUT"; then
        status=1
    fi
    reports=$(find "$WORK" -maxdepth 1 -name 'sanitizer.*' | wc -l)
    echo "round $round: $(( $(date +%s) - start )) s, sanitizer reports so far: $reports"
done

for f in "$WORK"/sanitizer.*; do
    [ -e "$f" ] || continue
    status=1
    echo "== $f"
    cat "$f"
done
[ "$status" -eq 0 ] && echo "asan-volumes: $ROUNDS rounds, no sanitizer report, every test passed"
exit $status
