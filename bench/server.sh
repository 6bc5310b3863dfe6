#!/usr/bin/env bash
# zelk-server speed as the app meets it: a PUT of 200 summaries (one upload batch) and a GET of
# an account's 10,000 summaries (the first fetch of a busy account), timed by curl on loopback.
# Guide: under 50 ms and under 200 ms.
# Then the load mix (ServerLoadBench): 50 app clients at once, run with 100 and with 1,000
# summaries per client on a fresh server each. Targets: ≥ 2,000 req/s with p99 ≤ 100 ms, 10× the
# records within 30 % of the throughput, no request holding the event loop over 20 ms, resident
# memory under 100 MiB. The event loop's holds come from the server's own watch of it
# (ZELK_SERVER_LOOP_WATCH), the loop thread's CPU time between two ticks of a 5 ms timer.
# Last, where PostgreSQL is installed, the same mix (100 summaries per client) against one process
# on SQLite, one on PostgreSQL and four on one PostgreSQL with the clients spread over their ports
# in turn, each with its requests/s and p99; target: four processes >= 3x one. Each process is
# pinned (taskset) to its own quarter of the cores; PostgreSQL and the load generator are not, so
# on a small or busy machine they share those cores and the four-process figure says so.
# The figures end beside their targets, with the load average they were measured under.
# Lists go whole: with 10x the records a team's list is ten times the bytes to read, tag and send
# (about 2.3 MB against 230 KB), so the 10x figure falls with the share of list reads in the mix;
# holding it near the first would take lists sent as their changes since the tag the client names.
# The load generator is one thread (its CPU is printed with each mix) and is not pinned.
#   BUILD=build bash bench/server.sh      SERVER_BENCH_RUNS=20  LOAD_CLIENTS=50 LOAD_SECONDS=10 LOAD_RECORDS=100
#   SERVER_BENCH_PGBIN= (empty) leaves PostgreSQL out where it is installed; SERVER_BENCH_PGBIN=DIR names its programs.
set -euo pipefail

BUILD=${BUILD:-build}
SERVER=$BUILD/src/server/zelk-server
RUNS=${SERVER_BENCH_RUNS:-20}
[ -x "$SERVER" ] || { echo "server.sh: $SERVER not built" >&2; exit 1; }
command -v curl >/dev/null || { echo "server.sh: needs curl" >&2; exit 1; }

LOAD=$BUILD/bench/ServerLoadBench
WORK=$(mktemp -d /tmp/zelk-server-bench.XXXXXX)
PID=
PIDS=()
PG=
one=
four=
cleanup() {
    if [ -n "$PID" ]; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null || true; fi
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done
    if [ -n "$PG" ]; then as_pg "$PG/pg_ctl" -D "$WORK/pg/data" -m immediate -w stop >/dev/null 2>&1 || true; fi
    rm -rf "$WORK"
}
# PostgreSQL refuses to run as root: its cluster then belongs to nobody.
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
trap cleanup EXIT

"$SERVER" --listen 127.0.0.1:0 --data "$WORK/data" --no-email-code >"$WORK/out" 2>"$WORK/log" &
PID=$!
for _ in $(seq 100); do grep -q '^listening on' "$WORK/out" && break; sleep 0.05; done
BASE=$(sed -n 's/^listening on //p' "$WORK/out")
[ -n "$BASE" ] || { echo "server.sh: zelk-server did not start" >&2; cat "$WORK/log" >&2; exit 1; }
API=$BASE/api/review

call() {  # method path [body file] → curl's total time in seconds
    local method=$1 path=$2 body=${3:-}
    curl -s -o "$WORK/reply" -w '%{time_total}\n' -X "$method" -b "$WORK/jar" -c "$WORK/jar" \
        -H 'x-requested-with: vantor-review' -H 'x-review-app: bench' \
        ${body:+-H 'content-type: application/json' --data-binary "@$body"} "$API$path"
}

# n summaries with fresh ids, as one upload body.
batch() {
    awk -v n="$1" -v seed="$2" 'BEGIN {
        srand(seed); printf "{\"records\":[";
        for (i = 0; i < n; i++) {
            id = sprintf("%08X-%04X-4%03X-8%03X-%06X%06X", int(rand()*4294967295), int(rand()*65535),
                         int(rand()*4095), int(rand()*4095), int(rand()*16777215), int(rand()*16777215));
            printf "%s{\"id\":\"%s\",\"project\":\"Feature\",\"roll\":\"A%03d\",\"startedAt\":1700000000063,", (i ? "," : ""), id, i % 1000;
            printf "\"elapsedSec\":612.5,\"totalBytes\":256060514304,\"fileCount\":2042,\"failedCount\":0,\"success\":true,";
            printf "\"strict\":false,\"copies\":2,\"destinations\":[\"RAID\",\"Shuttle 3\"],\"machine\":\"DIT cart\",\"appVersion\":\"1.2.0\"}";
        }
        printf "]}";
    }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f ms (median of %d, best %.1f ms)", m * 1000, NR, a[1] * 1000 }'; }

printf '{"name":"Bench","email":"bench@x.org","password":"benchmark1"}' >"$WORK/register"
call POST /account/register "$WORK/register" >/dev/null
grep -q '"id"' "$WORK/reply" || { echo "server.sh: could not register" >&2; cat "$WORK/reply" >&2; exit 1; }

# 50 batches of 200 fill the account to 10,000 summaries; each upload is one timed PUT.
for i in $(seq 50); do batch 200 "$i" >"$WORK/batch$i"; done
for i in $(seq 50); do call PUT /zelk/offloads "$WORK/batch$i"; done >"$WORK/put-new"
grep -q '"saved":200' "$WORK/reply" || { echo "server.sh: upload refused" >&2; cat "$WORK/reply" >&2; exit 1; }
# The same batches again: every record already stored, so each one is an update.
for i in $(seq "$RUNS"); do call PUT /zelk/offloads "$WORK/batch$i"; done >"$WORK/put-again"
for i in $(seq "$RUNS"); do call GET /zelk/offloads; done >"$WORK/get"
COUNT=$(grep -o '"id":' "$WORK/reply" | wc -l)

echo "zelk-server on loopback, SQLite WAL in $WORK/data"
echo "  PUT 200 new summaries:        $(median <"$WORK/put-new")"
echo "  PUT 200 stored summaries:     $(median <"$WORK/put-again")"
cp "$WORK/log" "${SERVER_BENCH_LOG:-/dev/null}"
echo "  GET $COUNT summaries ($(stat -c %s "$WORK/reply") bytes): $(median <"$WORK/get")"

[ -x "$LOAD" ] || { echo "server.sh: $LOAD not built, no load mix" >&2; exit 0; }
kill "$PID"; wait "$PID" 2>/dev/null || true; PID=

CLIENTS=${LOAD_CLIENTS:-50}
SECONDS_=${LOAD_SECONDS:-10}
RECORDS=${LOAD_RECORDS:-100}
mix() {  # records per client; the figures go to the output, the RESULT line to $WORK/mix<records>
    local records=$1 dir=$WORK/load$1
    ZELK_SERVER_LOOP_WATCH=1 "$SERVER" --listen 127.0.0.1:0 --data "$dir" --no-email-code --client-connections $((CLIENTS + 8)) >"$WORK/out$1" 2>"$WORK/log$1" &
    PID=$!
    for _ in $(seq 100); do grep -q '^listening on' "$WORK/out$1" && break; sleep 0.05; done
    local port
    port=$(sed -n 's/^listening on http:.*:\([0-9]*\)$/\1/p' "$WORK/out$1")
    "$LOAD" --port "$port" --pid "$PID" --clients "$CLIENTS" --seconds "$SECONDS_" --records "$records" >"$WORK/mix$1" || true
    kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
    grep -v '^RESULT' "$WORK/mix$1"
    # The time from a request's arrival to its reply, as the server logs it (queue and database
    # included; sign-ups hash their passwords for a while).
    grep -v -e 'account/register' "$WORK/log$1" | sed -n 's/.* \([0-9]*\) ms$/\1/p' | sort -n |
        awk '{ a[NR] = $1 } END { printf "    server time per request: p99 %d ms, max %d ms (%d requests)\n", a[int(NR * 0.99) + 1], a[NR], NR }'
    # How long anything held the event loop, from the server's own watch of it.
    sed -n 's/.*event loop: longest hold \([0-9]*\) ms, \([0-9]*\) holds over 20 ms; timer late by \([0-9]*\) ms.*/\1 \2 \3/p' \
        "$WORK/log$1" >"$WORK/hold$1"
    read -r hold over late <"$WORK/hold$1" || true
    echo "    event loop: longest hold ${hold:-?} ms of its CPU time, ${over:-?} holds over 20 ms (target: none over 20 ms);" \
         "a 5 ms timer on it was late by ${late:-?} ms at most (that counts the time its core was given to others)"
    echo "    load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
echo "load average before the mix: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "load mix (targets: >= 2000 req/s, p99 <= 100 ms, 10x records within 30 %, no request holds the loop > 20 ms, < 100 MiB resident)"
mix "$RECORDS"
mix $((RECORDS * 10))
small=$(grep '^RESULT' "$WORK/mix$RECORDS" || true)
large=$(grep '^RESULT' "$WORK/mix$((RECORDS * 10))" || true)
rps() { sed -n 's/.*rps=\([0-9]*\).*/\1/p' <<<"$1"; }
if [ -n "$(rps "$small")" ] && [ -n "$(rps "$large")" ]; then
    awk -v a="$(rps "$small")" -v b="$(rps "$large")" 'BEGIN { printf "  10x the records: %d req/s against %d req/s (%+.0f %%)\n", b, a, (b - a) * 100 / a }'
fi

p99() { sed -n 's/.* p99=\([0-9.]*\).*/\1/p' <<<"$1"; }
rss() { sed -n 's/.* rss=\([0-9.]*\).*/\1/p' <<<"$1"; }
targets() {  # every figure beside its target, from this run
read -r hold_small _ <"$WORK/hold$RECORDS" || true
read -r hold_large _ <"$WORK/hold$((RECORDS * 10))" || true
echo "figures and their targets, this run (load average now $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores):"
awk -v r="$(rps "$small")" -v p="$(p99 "$small")" -v R="$(rps "$large")" -v P="$(p99 "$large")" \
    -v h1="${hold_small:-}" -v h2="${hold_large:-}" -v m1="$(rss "$small")" -v m2="$(rss "$large")" \
    -v one="$(rps "$one")" -v four="$(rps "$four")" -v n="$RECORDS" 'BEGIN {
    printf "  %-44s %8.0f req/s   target >= 2000  %s\n", n " summaries per client, SQLite", r, (r >= 2000 ? "met" : "NOT met")
    printf "  %-44s %8.1f ms      target <= 100   %s\n", "  p99", p, (p <= 100 ? "met" : "NOT met")
    printf "  %-44s %8.0f req/s   target >= %.0f  %s\n", n * 10 " summaries per client", R, r * 0.7, (R >= r * 0.7 ? "met" : "NOT met")
    printf "  %-44s %8.1f ms\n", "  p99", P
    if (h1 == "" || h2 == "")
        printf "  %-44s %8s         target <= 20    not measured (a server without the loop watch)\n", "longest event-loop hold", "?"
    else {
        h = (h1 + 0 > h2 + 0 ? h1 + 0 : h2 + 0)
        printf "  %-44s %8d ms      target <= 20    %s\n", "longest event-loop hold", h, (h <= 20 ? "met" : "NOT met")
    }
    m = (m1 > m2 ? m1 : m2)
    printf "  %-44s %8.1f MiB     target < 100    %s\n", "peak resident memory", m, (m < 100 ? "met" : "NOT met")
    if (one > 0)
        printf "  %-44s %8.1fx        target >= 3x    %s\n", "four PostgreSQL processes against one", four / one, (four >= 3 * one ? "met" : "NOT met")
}'
}

# The same mix on PostgreSQL: one process, then four on one database behind a round-robin of ports.
# No PostgreSQL installed is no error: ls finds nothing, and the SQLite figures stand alone.
PGBIN=${SERVER_BENCH_PGBIN-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)}
if [ -z "$PGBIN" ]; then
    if [ "${SERVER_BENCH_PGBIN+set}" = set ]; then
        why="SERVER_BENCH_PGBIN is empty"
    else
        why="not installed (no /usr/lib/postgresql/*/bin)"
    fi
elif [ ! -x "$PGBIN/initdb" ]; then
    why="SERVER_BENCH_PGBIN names $PGBIN, which holds no initdb"
fi
[ -z "${why:-}" ] || { echo "server.sh: no PostgreSQL ($why), no PostgreSQL mix" >&2; targets; exit 0; }
mkdir -p "$WORK/pg/data"
chmod 755 "$WORK" "$WORK/pg"
[ "$(id -u)" -ne 0 ] || chown nobody "$WORK/pg/data"
head -c 18 /dev/urandom | base64 >"$WORK/pg/password"
chmod 644 "$WORK/pg/password"
as_pg "$PGBIN/initdb" -D "$WORK/pg/data" -U zelk --pwfile="$WORK/pg/password" --auth=scram-sha-256 -E UTF8 --no-locale >/dev/null
PGPORT_=$(( 20000 + RANDOM % 20000 ))
# synchronous_commit=off is SQLite's synchronous=NORMAL in WAL mode: a power cut may lose the
# latest commits, never the database; so both stores are timed with the same promise.
as_pg "$PGBIN/pg_ctl" -D "$WORK/pg/data" -l "$WORK/pg/data/log" -w start \
    -o "-p $PGPORT_ -k $WORK/pg/data -c listen_addresses=127.0.0.1 -c max_connections=300 -c shared_buffers=128MB -c synchronous_commit=off" >/dev/null
PG=$PGBIN
export PGPASSWORD
PGPASSWORD=$(cat "$WORK/pg/password")
pgmix() {  # processes; the figures go to the output, the RESULT line to $WORK/pgmix<processes>
    local n=$1 db=zelk_$1 ports=()
    "$PGBIN/psql" -q -X -h 127.0.0.1 -p "$PGPORT_" -U zelk -d postgres -c "CREATE DATABASE $db"
    PIDS=()
    for i in $(seq "$n"); do
        # Each process on cores of its own (the first's for one process), so the comparison says
        # what the code does rather than how the scheduler spread it. PostgreSQL and the load
        # generator run on any core: on a machine of 8 they share the processes' cores.
        local per=$(( $(nproc) / 4 > 0 ? $(nproc) / 4 : 1 ))
        local first=$(( (i - 1) * per % $(nproc) ))
        taskset -c "$first-$(( first + per - 1 ))" "$SERVER" --listen 127.0.0.1:0 --data "$WORK/pgdata$n" --no-email-code --client-connections $((CLIENTS + 8)) \
            --database "postgresql://zelk@127.0.0.1:$PGPORT_/$db" >"$WORK/pgout$n-$i" 2>"$WORK/pglog$n-$i" &
        PIDS+=($!)
        for _ in $(seq 200); do grep -q '^listening on' "$WORK/pgout$n-$i" && break; sleep 0.05; done
        ports+=(--port "$(sed -n 's/^listening on http:.*:\([0-9]*\)$/\1/p' "$WORK/pgout$n-$i")")
    done
    "$LOAD" "${ports[@]}" --pid "${PIDS[0]}" --clients "$CLIENTS" --seconds "$SECONDS_" --records "$RECORDS" >"$WORK/pgmix$n" || true
    for p in "${PIDS[@]}"; do kill "$p"; wait "$p" 2>/dev/null || true; done
    PIDS=()
    grep -v '^RESULT' "$WORK/pgmix$n" | sed 's/^/  /'
}
echo "PostgreSQL $(basename "$(dirname "$PGBIN")") on loopback, one process:"
pgmix 1
echo "PostgreSQL, four processes on one database, clients spread over their ports (memory and CPU of the first):"
pgmix 4
one=$(grep '^RESULT' "$WORK/pgmix1" || true)
four=$(grep '^RESULT' "$WORK/pgmix4" || true)
echo "stores and processes, $CLIENTS clients, $RECORDS summaries each (target: four processes >= 3x one):"
printf "  %-34s %8s req/s  p99 %s ms\n" "one process, SQLite" "$(rps "$small")" "$(p99 "$small")"
printf "  %-34s %8s req/s  p99 %s ms\n" "one process, PostgreSQL" "$(rps "$one")" "$(p99 "$one")"
printf "  %-34s %8s req/s  p99 %s ms\n" "four processes, one PostgreSQL" "$(rps "$four")" "$(p99 "$four")"
if [ -n "$(rps "$one")" ] && [ -n "$(rps "$four")" ]; then
    awk -v a="$(rps "$one")" -v b="$(rps "$four")" 'BEGIN { printf "  four against one: %.1fx\n", b / a }'
fi
targets
