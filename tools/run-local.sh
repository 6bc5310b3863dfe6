#!/usr/bin/env bash
# `make run`: the app against a local zelk-server. Unless ZELK_SERVER is set, starts zelk-server
# on 127.0.0.1 with its data in ~/.local/share/ZELK Server/ (ZELK_SERVER_DATA to change it),
# points the app's ZELK_SERVER and ZELK_UPDATE_SERVER at it, and stops it when the app ends.
# Sign-up codes are not mailed: they are in "<data>/mail/" and in "<data>/server.log".
# The server takes the port it had last time when that port is free (the app keeps per-server
# sync state by address), else any free port.
set -euo pipefail

BUILD=${BUILD:-build}
APP=$BUILD/src/app/zelk
SERVER=$BUILD/src/server/zelk-server

if [ -n "${ZELK_SERVER:-}" ]; then
    exec "$APP" "$@" &
APP_PID=$!
wait "$APP_PID" && status=0 || status=$?
APP_PID=
exit "$status"
fi
[ -x "$SERVER" ] || { echo "run-local: $SERVER not built" >&2; exit 1; }

DATA=${ZELK_SERVER_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/ZELK Server}
mkdir -p "$DATA/updates"
OUT=$(mktemp)
PID=
APP_PID=
stop_all() {
    if [ -n "$APP_PID" ]; then kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null || true; fi
    if [ -n "$PID" ]; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null || true; fi
    rm -f "$OUT"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Starts the server on the port given; true once it says where it listens.
start_server() {
    : >"$OUT"
    "$SERVER" --listen "127.0.0.1:$1" --data "$DATA" --updates "$DATA/updates" >"$OUT" 2>>"$DATA/server.log" &
    PID=$!
    for _ in $(seq 200); do
        grep -q '^listening on' "$OUT" && return 0
        kill -0 "$PID" 2>/dev/null || { wait "$PID" 2>/dev/null || true; PID=; return 1; }
        sleep 0.05
    done
    return 1
}

LAST=$(cat "$DATA/last-port" 2>/dev/null || echo 0)
case $LAST in '' | *[!0-9]*) LAST=0 ;; esac
if ! start_server "$LAST"; then
    [ "$LAST" != 0 ] && start_server 0 || { echo "run-local: zelk-server did not start; see $DATA/server.log" >&2; exit 1; }
fi
BASE=$(sed -n 's/^listening on //p' "$OUT")
echo "${BASE##*:}" >"$DATA/last-port"
echo "run-local: zelk-server at $BASE (data in $DATA; sign-up codes in $DATA/mail/)"

export ZELK_SERVER=$BASE
export ZELK_UPDATE_SERVER=${ZELK_UPDATE_SERVER:-$BASE}
"$APP" "$@" &
APP_PID=$!
wait "$APP_PID" && status=0 || status=$?
APP_PID=
exit "$status"
