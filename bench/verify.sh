#!/usr/bin/env bash
# Re-verification speed: `offloadctl verify` of a backup of 2,000 files of 32 KiB and four of
# 64 MiB that `offloadctl offload` wrote with an ASC MHL manifest, against, in the same run,
#   - `xxhsum -c` of the same files (xxhsum's own list, made from the card);
#   - the reference ASC MHL verifier (`ascmhl verify`), where it is installed;
#   - on a card-bound rig (the backup on a RAM-backed loop ext4 image whose reads are throttled
#     to 200 MiB/s, as bench/cardbound.sh does for cards): the backup's files read once (`cat`).
# The page cache is dropped before every run, so all of them read the drive. Each program is
# then started once on a one-file folder elsewhere, as the app has its code loaded when its
# verification sheet runs: the figure is the backup's, not the loading of Qt and ICU from disk.
# The first line also times offloadctl started cold, libraries and all.
#   BUILD=build bash bench/verify.sh
#   VERIFY_BENCH_DIR=/var/tmp  VERIFY_BENCH_SMALL=2000  VERIFY_BENCH_SMALL_KIB=32
#   VERIFY_BENCH_LARGE=4  VERIFY_BENCH_ROUNDS=3  VERIFY_BENCH_MIBPS=200
#   VERIFY_BENCH_BEFORE=path/to/an/older/offloadctl   (timed beside the built one, same files)
set -euo pipefail

BUILD=${BUILD:-build}
CTL=$BUILD/tools/offloadctl/offloadctl
SMALL=${VERIFY_BENCH_SMALL:-2000}
SMALL_KIB=${VERIFY_BENCH_SMALL_KIB:-32}
LARGE=${VERIFY_BENCH_LARGE:-4}
ROUNDS=${VERIFY_BENCH_ROUNDS:-3}
MIBPS=${VERIFY_BENCH_MIBPS:-200}
THROTTLE=/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device

if [ ! -x "$CTL" ]; then
    echo "verify.sh: $CTL not built" >&2
    exit 1
fi
command -v xxhsum >/dev/null || { echo "verify.sh: needs xxhsum" >&2; exit 1; }

WORK=$(mktemp -d "${VERIFY_BENCH_DIR:-/var/tmp}/zelk-verify-bench.XXXXXX")
RIG=
RIG_LOOP=
RIG_DEV=
cleanup() {
    [ -n "$RIG_DEV" ] && echo "$RIG_DEV 0" > "$THROTTLE" 2>/dev/null || true
    [ -n "$RIG" ] && { umount -l "$RIG/mnt" 2>/dev/null || true; }
    [ -n "$RIG_LOOP" ] && { losetup -d "$RIG_LOOP" 2>/dev/null || true; }
    [ -n "$RIG" ] && rm -rf "$RIG"
    rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# The card: clips in ten folders, random content so that no filesystem can compress it away.
CARD=$WORK/card/A001R1AB
python3 - "$CARD" "$SMALL" "$SMALL_KIB" "$LARGE" <<'EOF'
import os, sys
card, small, small_kib, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for i in range(small):
    d = os.path.join(card, "CLIPS%02d" % (i % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "A001C%04d_250101_R1AB.mov" % i), "wb") as f:
        f.write(os.urandom(small_kib * 1024))
for i in range(large):
    with open(os.path.join(card, "A001C9%03d_LONG.mxf" % i), "wb") as f:
        for _ in range(64):
            f.write(os.urandom(1 << 20))
EOF
(cd "$CARD" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' xxhsum -H64 2>/dev/null) > "$WORK/sums.xxh"
mkdir -p "$WORK/backup"
if ! "$CTL" offload --card "$CARD" --name A001R1AB --dest "$WORK/backup" --format ascMHL > /dev/null 2> "$WORK/offload.err"; then
    echo "verify.sh: offloadctl offload did not succeed" >&2
    tail -5 "$WORK/offload.err" >&2
    exit 1
fi
rm -rf "$WORK/card"
mkdir -p "$WORK/warm/card" "$WORK/warm/backup"
echo warm > "$WORK/warm/card/a.txt"
"$CTL" offload --card "$WORK/warm/card" --name W --dest "$WORK/warm/backup" --format ascMHL > /dev/null 2>&1 \
    || { echo "verify.sh: offloadctl offload of the warm-up folder did not succeed" >&2; exit 1; }
FOLDER=$(dirname "$(find "$WORK/backup" -type d -name ascmhl | head -1)")

FILES=$(wc -l < "$WORK/sums.xxh")
BYTES=$(awk '{ print }' "$WORK/sums.xxh" | cut -d' ' -f3- | (cd "$FOLDER" && xargs -d '\n' stat -c %s) | awk '{s += $1} END {print s}')
sync
DROP=yes
{ echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null || { DROP=no; echo "verify.sh: cannot drop the page cache here (not permitted); figures below may come from RAM"; }
drop() { sync; [ "$DROP" = yes ] && echo 3 > /proc/sys/vm/drop_caches || true; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
report() {   # name seconds
    awk -v n="$1" -v s="$2" -v f="$FILES" -v b="$BYTES" \
        'BEGIN { printf "  %-30s %7.2f s  %8.0f files/s  %7.1f MB/s\n", n, s, f / s, b / s / 1e6 }'
}
best() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }

zelk() {   # folder [offloadctl] [cold] -> seconds
    drop
    [ -z "${3:-}" ] && "${2:-$CTL}" verify "$WORK/warm/backup/W" > /dev/null 2>&1
    local t0
    t0=$(now)
    if ! "${2:-$CTL}" verify "$1" > "$WORK/verify.out" 2> "$WORK/verify.err"; then
        echo "verify.sh: offloadctl verify did not succeed" >&2
        tail -5 "$WORK/verify.out" "$WORK/verify.err" >&2
        exit 1
    fi
    since "$t0"
    grep -c '^matched' "$WORK/verify.out" | awk -v f="$FILES" '$1 != f { print "verify.sh: only " $1 " of " f " matched" > "/dev/stderr"; exit 1 }'
}
xxh() {   # folder -> seconds
    drop
    xxhsum -H64 "$WORK/warm/card/a.txt" > /dev/null 2>&1
    local t0
    t0=$(now)
    (cd "$1" && xxhsum -c --quiet "$WORK/sums.xxh")
    since "$t0"
}
catall() {   # folder -> seconds: every listed file read once
    drop
    local t0
    t0=$(now)
    (cd "$1" && cut -d' ' -f3- "$WORK/sums.xxh" | xargs -d '\n' cat > /dev/null)
    since "$t0"
}

echo "verify.sh: $FILES files ($SMALL x $SMALL_KIB KiB + $LARGE x 64 MiB), $(awk -v b="$BYTES" 'BEGIN { printf "%.1f MB", b / 1e6 }'), ASC MHL, page cache dropped: $DROP, folder on $(df --output=source "$WORK" | tail -1), load $(cut -d' ' -f1-3 /proc/loadavg), best of $ROUNDS"
Z="" X="" R="" B="" ZC=""
BEFORE=${VERIFY_BENCH_BEFORE:-}
HAVE_REF=no
command -v ascmhl >/dev/null && HAVE_REF=yes
for _ in $(seq "$ROUNDS"); do
    Z="$Z $(zelk "$FOLDER")"
    X="$X $(xxh "$FOLDER")"
    ZC="$ZC $(zelk "$FOLDER" "$CTL" cold)"
    [ -n "$BEFORE" ] && B="$B $(zelk "$FOLDER" "$BEFORE")"
    if [ "$HAVE_REF" = yes ]; then
        drop
        t0=$(now)
        ascmhl verify "$FOLDER" > /dev/null 2>&1 || echo "verify.sh: ascmhl verify did not succeed" >&2
        R="$R $(since "$t0")"
    fi
done
ZB=$(echo "$Z" | best) XB=$(echo "$X" | best)
report "offloadctl verify" "$ZB"
report "xxhsum -c" "$XB"
report "offloadctl verify, started cold" "$(echo "$ZC" | best)"
[ -n "$BEFORE" ] && report "offloadctl verify (before)" "$(echo "$B" | best)"
awk -v z="$ZB" -v x="$XB" 'BEGIN { printf "  ZELK against xxhsum -c:          %.2fx (target >= 1.3x)\n", x / z }'
if [ "$HAVE_REF" = yes ]; then
    RB=$(echo "$R" | best)
    report "ascmhl verify (reference)" "$RB"
    awk -v z="$ZB" -v r="$RB" 'BEGIN { printf "  ZELK against the reference:      %.2fx (target >= 3x)\n", r / z }'
else
    echo "  the reference ASC MHL verifier (ascmhl) is not installed here: no figure"
fi

# The card-bound rig: the backup on a throttled RAM-backed drive.
rig_skip() { echo "verify.sh: card-bound rig skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || rig_skip "needs root for a loop mount and the blkio throttle"
[ -w "$THROTTLE" ] || rig_skip "no cgroup v1 blkio throttle ($THROTTLE)"
grep -q '^[0-9]*:blkio:/$' /proc/self/cgroup || rig_skip "this shell is not in the root blkio cgroup"
[ "$DROP" = yes ] || rig_skip "cannot drop the page cache"
RIG=$(mktemp -d /dev/shm/zelk-verify-rig.XXXXXX)
truncate -s $(( (BYTES * 12 / 10 / 1048576 + 256) * 1048576 )) "$RIG/drive.img"
RIG_LOOP=$(losetup --find --show "$RIG/drive.img") || rig_skip "no free loop device"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$RIG_LOOP" >/dev/null 2>&1
mkdir -p "$RIG/mnt"
mount "$RIG_LOOP" "$RIG/mnt"
cp -a "$FOLDER" "$RIG/mnt/"
RFOLDER=$RIG/mnt/$(basename "$FOLDER")
RIG_DEV=$(lsblk -dno MAJ:MIN "$RIG_LOOP" | tr -d ' ')
echo "$RIG_DEV $(( MIBPS * 1048576 ))" > "$THROTTLE"
Z="" C="" B=""
for _ in $(seq "$ROUNDS"); do
    Z="$Z $(zelk "$RFOLDER")"
    C="$C $(catall "$RFOLDER")"
    [ -n "$BEFORE" ] && B="$B $(zelk "$RFOLDER" "$BEFORE")"
done
ZB=$(echo "$Z" | best) CB=$(echo "$C" | best)
echo "verify.sh: card-bound rig: the backup on a loop ext4 image read at most $MIBPS MiB/s"
report "offloadctl verify" "$ZB"
report "cat of every file (the limit)" "$CB"
# cat reads one file at a time, so on small files it waits on each request; the throttle's own
# rate is the limit no reader passes.
TB=$(awk -v b="$BYTES" -v m="$MIBPS" 'BEGIN { printf "%.3f", b / (m * 1048576) }')
report "the throttle's rate alone" "$TB"
[ -n "$BEFORE" ] && report "offloadctl verify (before)" "$(echo "$B" | best)"
awk -v z="$ZB" -v c="$CB" 'BEGIN { printf "  ZELK against reading once:       %.2f (target >= 0.9)\n", c / z }'
awk -v z="$ZB" -v t="$TB" 'BEGIN { printf "  ZELK against the throttle:       %.2f\n", t / z }'
