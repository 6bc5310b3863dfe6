#!/usr/bin/env bash
# Card-bound offload: the card is the slowest device, as on set. The card is a RAM-backed loop
# ext4 image whose reads are throttled to 200 MiB/s (cgroup v1 blkio.throttle.read_bps_device
# on its loop device); the two destinations are RAM-backed loop ext4 images. For each card
#   (a) 8 x 64 MiB clips, (b) 8 x 64 MiB + 2,000 x 64 KiB sidecars, (c) 10,000 x 256 KiB frames
# it prints `offloadctl offload`'s time, the card read once (`cat` of every file, page cache
# dropped: the limit) and the pipeline a Linux user would script (`cp -r` to both drives at
# once, then `xxhsum -H64` of the card and both copies at once), all in the same run.
# CARDBOUND_CARDFS=exfat formats the card exFAT and mounts it through FUSE (exfat-fuse), as
# most cards are read on Linux; the throttle stays on the card's loop device.
#   BUILD=build bash bench/cardbound.sh
#   CARDBOUND_MIBPS=200  CARDBOUND_FRAMES=10000  CARDBOUND_CARDS="a b c"  CARDBOUND_REPEAT=1
#   CARDBOUND_CARDFS=ext4|exfat
set -euo pipefail

BUILD=${BUILD:-build}
CTL=$BUILD/tools/offloadctl/offloadctl
MIBPS=${CARDBOUND_MIBPS:-200}
FRAMES=${CARDBOUND_FRAMES:-10000}
CARDS=${CARDBOUND_CARDS:-a b c}
REPEAT=${CARDBOUND_REPEAT:-1}
CARDFS=${CARDBOUND_CARDFS:-ext4}
THROTTLE=/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device

skip() { echo "cardbound.sh: skipped: $*"; exit 0; }
[ -x "$CTL" ] || { echo "cardbound.sh: $CTL not built" >&2; exit 1; }
command -v xxhsum >/dev/null || skip "needs xxhsum"
[ "$(id -u)" = 0 ] || skip "needs root for loop mounts and the blkio throttle"
[ -w "$THROTTLE" ] || skip "no cgroup v1 blkio throttle ($THROTTLE)"
grep -q '^[0-9]*:blkio:/$' /proc/self/cgroup || skip "this shell is not in the root blkio cgroup, which the throttle rule is set on"
losetup --find >/dev/null 2>&1 || skip "no free loop device"
[ -w /proc/sys/vm/drop_caches ] || skip "cannot drop the page cache"
case $CARDFS in
ext4) ;;
exfat) command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null && [ -e /dev/fuse ] \
           || skip "an exFAT card needs mkfs.exfat, mount.exfat-fuse and /dev/fuse" ;;
*) echo "cardbound.sh: CARDBOUND_CARDFS is ext4 or exfat" >&2; exit 1 ;;
esac

# Each image is sized for the largest card; tmpfs holds only what is written, and the
# discard mount option gives back what a card deletes.
frames_bytes=$(( FRAMES * 256 * 1024 ))
mixed_bytes=$(( 8 * 64 * 1048576 + 2000 * 64 * 1024 ))
largest=$(( frames_bytes > mixed_bytes ? frames_bytes : mixed_bytes ))
avail=$(( $(awk '/MemAvailable/ { print $2 }' /proc/meminfo) * 1024 ))
if [ $(( largest * 4 )) -gt "$avail" ]; then
    FRAMES=$(( avail / 4 / (256 * 1024) / 1000 * 1000 ))
    [ "$FRAMES" -ge 1000 ] || skip "not enough memory for RAM-backed images"
    echo "cardbound.sh: memory short, card (c) scaled down to $FRAMES frames"
    frames_bytes=$(( FRAMES * 256 * 1024 ))
    largest=$(( frames_bytes > mixed_bytes ? frames_bytes : mixed_bytes ))
fi
IMAGE_BYTES=$(( largest * 12 / 10 + 512 * 1048576 ))

WORK=$(mktemp -d /dev/shm/zelk-cardbound.XXXXXX)
MOUNTS=()
LOOPS=()
CARD_DEV=
cleanup() {
    [ -n "$CARD_DEV" ] && echo "$CARD_DEV 0" > "$THROTTLE" 2>/dev/null || true
    for m in "${MOUNTS[@]}"; do umount -l "$m" 2>/dev/null || true; done
    for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM   # so a killed run still cleans up

mkdrive() {   # name [fs] -> mounts $WORK/name on a fresh loop image (ext4 unless fs is exfat); its loop device in LOOP
    truncate -s "$IMAGE_BYTES" "$WORK/$1.img"
    local loop
    loop=$(losetup --find --show "$WORK/$1.img")
    LOOPS+=("$loop")
    mkdir -p "$WORK/$1"
    if [ "${2:-ext4}" = exfat ]; then
        mkfs.exfat "$loop" >/dev/null 2>&1
        mount.exfat-fuse "$loop" "$WORK/$1" >/dev/null 2>&1
    else
        mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$loop" >/dev/null 2>&1
        mount -o discard "$loop" "$WORK/$1"
    fi
    MOUNTS+=("$WORK/$1")
    LOOP=$loop
}
mkdrive card "$CARDFS"
CARD_LOOP=$LOOP
mkdrive drive1
mkdrive drive2
CARD_DEV=$(lsblk -dno MAJ:MIN "$CARD_LOOP" | tr -d ' ')
echo "$CARD_DEV $(( MIBPS * 1048576 ))" > "$THROTTLE"

drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
fresh() { for n in 1 2; do rm -rf "$WORK/drive$n/dest"; mkdir -p "$WORK/drive$n/dest"; done; drop; }

makecard() {   # kind -> fills $WORK/card/A001 with card (a), (b) or (c)
    rm -rf "$WORK/card/A001"
    python3 - "$WORK/card/A001" "$1" "$FRAMES" <<'EOF'
import os, sys
card, kind, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
block = os.urandom(1 << 20)
def put(path, size, seed):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left, j = size, 0
        while left > 0:
            n = min(left, 1 << 20)
            # Each MiB differs, so no filesystem can share or compress blocks.
            f.write((seed.to_bytes(4, "little") + j.to_bytes(4, "little") + block[8:])[:n])
            left, j = left - n, j + 1
if kind in "ab":
    for i in range(8):
        put(os.path.join(card, "CLIP", "A001C%03d.MOV" % (i + 1)), 64 << 20, i)
if kind == "b":
    for i in range(2000):
        put(os.path.join(card, "META%02d" % (i % 20), "A001C%04d_M01.XML" % (i + 1)), 64 << 10, 1000 + i)
if kind == "c":
    for i in range(frames):
        put(os.path.join(card, "FRAMES%02d" % (i // 1000), "A001_%06d.DNG" % i), 256 << 10, 100000 + i)
EOF
}

echo "cardbound.sh: $CARDFS card, reads throttled to $MIBPS MiB/s on $CARD_LOOP; destinations: two RAM-backed loop ext4 images"
printf '%-4s %7s %9s %9s %9s %9s %9s\n' card files "MB" "ZELK s" "cat s" "script s" "ZELK/lim"
for kind in $CARDS; do
    makecard "$kind"
    CARD=$WORK/card/A001
    FILES=$(find "$CARD" -type f | wc -l)
    BYTES=$(du -sb --apparent-size "$CARD" | cut -f1)
    for rep in $(seq "$REPEAT"); do
        # ZELK.
        fresh
        t0=$(now)
        if ! "$CTL" offload --card "$CARD" --name A001 --dest "$WORK/drive1/dest" --dest "$WORK/drive2/dest" \
                > "$WORK/record.json" 2> "$WORK/offload.err"; then
            echo "cardbound.sh: offloadctl offload did not succeed" >&2
            tail -5 "$WORK/offload.err" >&2
            exit 1
        fi
        ZELK=$(since "$t0")
        python3 - "$WORK/record.json" "$FILES" <<'EOF' || echo "cardbound.sh: not every file verified" >&2
import json, sys
files = json.load(open(sys.argv[1], encoding="utf-8"))["files"]
sys.exit(0 if len(files) == int(sys.argv[2]) and all(f["status"] == "verified" for f in files) else 1)
EOF

        # The card read once: the limit.
        drop
        t0=$(now)
        find "$CARD" -type f -print0 | xargs -0 cat > /dev/null
        CAT=$(since "$t0")

        # The script: cp to both at once, then xxhsum of the card and both copies at once.
        fresh
        t0=$(now)
        cp -r "$CARD" "$WORK/drive1/dest/" & p1=$!
        cp -r "$CARD" "$WORK/drive2/dest/" & p2=$!
        wait "$p1" "$p2"
        sync
        drop
        sums() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' xxhsum -H64 2>/dev/null) > "$2"; }
        sums "$CARD" "$WORK/card.xxh" & p0=$!
        sums "$WORK/drive1/dest/A001" "$WORK/copy1.xxh" & p1=$!
        sums "$WORK/drive2/dest/A001" "$WORK/copy2.xxh" & p2=$!
        wait "$p0" "$p1" "$p2"
        SCRIPT=$(since "$t0")
        cmp -s "$WORK/card.xxh" "$WORK/copy1.xxh" && cmp -s "$WORK/card.xxh" "$WORK/copy2.xxh" \
            || echo "cardbound.sh: the cp copies differ from the card" >&2

        printf '%-4s %7d %9.0f %9.2f %9.2f %9.2f %9.2f   (%.2fx the script)\n' "($kind)" "$FILES" \
            "$(awk -v b="$BYTES" 'BEGIN { print b / 1e6 }')" "$ZELK" "$CAT" "$SCRIPT" \
            "$(awk -v z="$ZELK" -v c="$CAT" 'BEGIN { print c / z }')" "$(awk -v z="$ZELK" -v s="$SCRIPT" 'BEGIN { print s / z }')"
    done
done
echo "targets: ZELK >= 0.85 of the card limit on (a), (b) and (c); >= 1.7x the script on (b)"
