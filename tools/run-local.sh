#!/usr/bin/env bash
# `make run`: the app against a local zelk-server. Unless ZELK_SERVER is set, the app runs on
# the zelk-server of ~/.local/share/ZELK Server/ (ZELK_SERVER_DATA to change it) on 127.0.0.1,
# the way the installed launcher runs it and together with it: packaging/zelk-launch joins the
# server already serving that data or starts one, on the port it had last time when that port
# is free (the app keeps per-server sync state by address), and stops it after the last ZELK.
# A server started here mails sign-up codes to "<data>/mail/" (also in "<data>/server.log").
set -euo pipefail

BUILD=${BUILD:-build}
APP=$(readlink -f "$BUILD/src/app/zelk")
SERVER=$(readlink -f "$BUILD/src/server/zelk-server")

if [ -n "${ZELK_SERVER:-}" ]; then
    exec "$APP" "$@"
fi
[ -x "$SERVER" ] || { echo "run-local: $SERVER not built" >&2; exit 1; }

DATA=${ZELK_SERVER_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/ZELK Server}
exec bash "$(dirname "$(readlink -f "$0")")/../packaging/zelk-launch" run "$APP" "$SERVER" "$DATA" -- "$@"
