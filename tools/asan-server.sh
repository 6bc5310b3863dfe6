#!/usr/bin/env bash
# zelk-server under AddressSanitizer and UBSan: builds it so in its own folder (BUILD_ASAN), runs
# the server's tests of the ordinary build (BUILD) against it, then starts it, loads it with
# ServerLoadBench and ends it with SIGTERM while loaded, ROUNDS times. Fails on any sanitizer
# report, a crash or an unclean end. Not part of `make test`: `make asan-server` runs it.
#   BUILD=build BUILD_ASAN=build-asan-server ROUNDS=30 JOBS=3 bash tools/asan-server.sh     TESTS= : the rounds only
set -euo pipefail

BUILD=${BUILD:-build}
BUILD_ASAN=${BUILD_ASAN:-build-asan-server}
ROUNDS=${ROUNDS:-30}
JOBS=${JOBS:-3}
TESTS=${TESTS-Server|postgres|Nginx|Http|Account}

cmake -S . -B "$BUILD_ASAN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE=ON -DZELK_BUILD_TESTS=OFF \
    -DZELK_BUILD_BENCH=OFF ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$BUILD_ASAN" -j "$JOBS" --target zelk-server
cmake --build "$BUILD" -j "$JOBS" --target ZelkServerTest AccountAPITest ServerLoadBench
SERVER=$(realpath "$BUILD_ASAN/src/server/zelk-server")
LOAD=$(realpath "$BUILD/bench/ServerLoadBench")

WORK=$(mktemp -d /tmp/zelk-asan.XXXXXX)
PID=
LOADPID=
cleanup() {
    for p in $LOADPID $PID; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
# Every report goes to a file of its own, whoever started the server.
export ASAN_OPTIONS=log_path=$WORK/sanitizer:detect_leaks=1
export UBSAN_OPTIONS=log_path=$WORK/sanitizer:print_stacktrace=1
export ZELK_SERVER_BIN=$SERVER
# The tests that hold the ordinary build to its bounds skip those a sanitizer build cannot meet.
export ZELK_SERVER_SANITIZED=1

reports() {
    local found=0
    for f in "$WORK"/sanitizer.*; do
        [ -e "$f" ] || continue
        found=1
        echo "== $f"
        cat "$f"
    done
    return $found
}

status=0
if [ -n "$TESTS" ]; then
    echo "== the server's tests against $SERVER"
    (cd "$BUILD" && QT_QPA_PLATFORM=offscreen ctest -j "$JOBS" -R "$TESTS" --output-on-failure --timeout 600) || status=1
fi

echo "== $ROUNDS rounds of start, load and SIGTERM while loaded"
for round in $(seq "$ROUNDS"); do
    data=$WORK/data$round
    "$SERVER" --listen 127.0.0.1:0 --data "$data" --no-email-code >"$WORK/out" 2>"$WORK/log" &
    PID=$!
    # A sanitizer build on a busy machine may take many seconds to start: waited for while it lives.
    for _ in $(seq 1200); do grep -q '^listening on' "$WORK/out" && break; kill -0 "$PID" 2>/dev/null || break; sleep 0.05; done
    port=$(sed -n 's/^listening on http:\/\/127.0.0.1://p' "$WORK/out")
    [ -n "$port" ] || { echo "round $round: zelk-server did not start"; cat "$WORK/log"; status=1; break; }
    "$LOAD" --port "$port" --pid "$PID" --clients 20 --records 20 --seconds 4 >"$WORK/load" 2>&1 &
    LOADPID=$!
    # The end comes at a different moment of each round: during set-up or the mix.
    sleep "$(awk -v r="$round" 'BEGIN { srand(r); printf "%.2f", 1 + rand() * 4 }')"
    kill -TERM "$PID"
    code=0
    wait "$PID" || code=$?
    PID=
    kill "$LOADPID" 2>/dev/null || true
    wait "$LOADPID" 2>/dev/null || true
    LOADPID=
    if [ "$code" -ne 0 ]; then
        echo "round $round: zelk-server ended with $code"
        tail -20 "$WORK/log"
        status=1
    fi
done

reports || status=1
[ "$status" -eq 0 ] && echo "asan-server: no sanitizer report, every end clean"
exit $status
