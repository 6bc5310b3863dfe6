#!/usr/bin/env bash
# Card offload speed: `offloadctl offload` of a synthetic card (8 clips of 96 MiB and 400
# sidecars of 64 KiB) to two destinations on the card's own disk, against
#   (a) the pipeline a Linux user would script: `cp -r` to both destinations at once, then
#       `xxhsum -H64` of the card and of both copies (all three at once), page cache dropped;
#   (b) the drives' limit: `dd` with O_DIRECT writing the card's bytes to both destinations at
#       once, then reading them back from both at once.
# Destinations are two loop-mounted ext4 images in files beside the card, or two folders beside
# the card (OFFLOAD_BENCH_DESTS=folders, and where this machine can't mount): either way the card
# and both copies share one disk. The page cache is dropped before every contender.
#   BUILD=build bash bench/offload.sh
#   OFFLOAD_BENCH_DIR=/var/tmp  OFFLOAD_BENCH_CLIPS=8  OFFLOAD_BENCH_CLIP_MIB=96
#   OFFLOAD_BENCH_SIDECARS=400  OFFLOAD_BENCH_SIDECAR_KIB=64  OFFLOAD_BENCH_DESTS=images|folders
set -euo pipefail

BUILD=${BUILD:-build}
CTL=$BUILD/tools/offloadctl/offloadctl
CLIPS=${OFFLOAD_BENCH_CLIPS:-8}
CLIP_MIB=${OFFLOAD_BENCH_CLIP_MIB:-96}
SIDECARS=${OFFLOAD_BENCH_SIDECARS:-400}
SIDECAR_KIB=${OFFLOAD_BENCH_SIDECAR_KIB:-64}
DESTS=${OFFLOAD_BENCH_DESTS:-images}

if [ ! -x "$CTL" ]; then
    echo "offload.sh: $CTL not built" >&2
    exit 1
fi
command -v xxhsum >/dev/null || { echo "offload.sh: needs xxhsum" >&2; exit 1; }

WORK=$(mktemp -d "${OFFLOAD_BENCH_DIR:-/var/tmp}/zelk-offload-bench.XXXXXX")
MOUNTS=()
LOOPS=()
cleanup() {
    for m in "${MOUNTS[@]}"; do umount -l "$m" 2>/dev/null || true; done
    for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

CARD_BYTES=$(( CLIPS * CLIP_MIB * 1048576 + SIDECARS * SIDECAR_KIB * 1024 ))
# Card, two copies and room for the engine's 64 MiB margin, on one disk.
NEED=$(( CARD_BYTES * 3 + 1024 * 1048576 ))
AVAIL=$(( $(df --output=avail -k "$WORK" | tail -1) * 1024 ))
if [ "$AVAIL" -lt "$NEED" ]; then
    SCALE=$(( (AVAIL - 1024 * 1048576) * 100 / (CARD_BYTES * 3) ))
    [ "$SCALE" -lt 5 ] && { echo "offload.sh: not enough disk space under $WORK" >&2; exit 1; }
    CLIPS=$(( CLIPS * SCALE / 100 > 0 ? CLIPS * SCALE / 100 : 1 ))
    SIDECARS=$(( SIDECARS * SCALE / 100 ))
    CARD_BYTES=$(( CLIPS * CLIP_MIB * 1048576 + SIDECARS * SIDECAR_KIB * 1024 ))
    echo "offload.sh: disk small, card scaled down to $CLIPS clips and $SIDECARS sidecars"
fi

# Two destination drives.
IMAGE_BYTES=$(( CARD_BYTES * 11 / 10 + 512 * 1048576 ))
KIND="two loop-mounted ext4 images"
for n in 1 2; do
    mkdir -p "$WORK/drive$n"
    if [ "$DESTS" = images ] && truncate -s "$IMAGE_BYTES" "$WORK/drive$n.img" 2>/dev/null \
        && LOOP=$(losetup --find --show "$WORK/drive$n.img" 2>/dev/null) \
        && LOOPS+=("$LOOP") \
        && mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$LOOP" >/dev/null 2>&1 \
        && mount "$LOOP" "$WORK/drive$n" 2>/dev/null; then
        MOUNTS+=("$WORK/drive$n")
    else
        KIND="two folders on $(df --output=source "$WORK" | tail -1)"
        rm -f "$WORK/drive$n.img"
    fi
done

# The card: clips and sidecars in camera-like folders, random content.
CARD=$WORK/card/A001R1AB
python3 - "$CARD" "$CLIPS" "$CLIP_MIB" "$SIDECARS" "$SIDECAR_KIB" <<'EOF'
import os, sys
card, clips, clip_mib, sidecars, sidecar_kib = sys.argv[1], *map(int, sys.argv[2:])
os.makedirs(os.path.join(card, "CLIP"), exist_ok=True)
block = os.urandom(1 << 20)
for i in range(clips):
    with open(os.path.join(card, "CLIP", "A001C%03d_250101_R1AB.MOV" % (i + 1)), "wb") as f:
        for j in range(clip_mib):
            # Each MiB differs, so no filesystem can share or compress blocks.
            f.write(i.to_bytes(4, "little") + j.to_bytes(4, "little") + block[8:])
for i in range(sidecars):
    d = os.path.join(card, "META%02d" % (i % 20))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "A001C%04d_M01.XML" % (i + 1)), "wb") as f:
        f.write(os.urandom(sidecar_kib * 1024))
EOF
FILES=$(find "$CARD" -type f | wc -l)

DROP=yes
sync
{ echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null || { DROP=no; echo "offload.sh: cannot drop the page cache here; figures may come from RAM"; }
drop() { sync; [ "$DROP" = yes ] && echo 3 > /proc/sys/vm/drop_caches || true; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
mbps() { awk -v s="$1" -v b="$CARD_BYTES" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }
fresh() {   # empty destination folders for the next contender
    for n in 1 2; do rm -rf "$WORK/drive$n/dest"; mkdir -p "$WORK/drive$n/dest"; done
    drop
}

echo "offload.sh: card of $FILES files, $(awk -v b="$CARD_BYTES" 'BEGIN { printf "%.2f GB", b / 1e9 }') on $(df --output=source "$WORK" | tail -1); destinations: $KIND; page cache dropped: $DROP"

# ZELK.
fresh
t0=$(now)
if ! "$CTL" offload --card "$CARD" --name A001R1AB --dest "$WORK/drive1/dest" --dest "$WORK/drive2/dest" \
        > "$WORK/record.json" 2> "$WORK/offload.err"; then
    echo "offload.sh: offloadctl offload did not succeed" >&2
    tail -5 "$WORK/offload.err" >&2
    exit 1
fi
ZELK=$(since "$t0")

# (a) cp to both at once, then xxhsum of the card and both copies from the drives.
fresh
t0=$(now)
cp -r "$CARD" "$WORK/drive1/dest/" & p1=$!
cp -r "$CARD" "$WORK/drive2/dest/" & p2=$!
wait "$p1" "$p2"
sync
CP=$(since "$t0")
drop
t1=$(now)
sums() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' xxhsum -H64 2>/dev/null) > "$2"; }
sums "$CARD" "$WORK/card.xxh" & p0=$!
sums "$WORK/drive1/dest/A001R1AB" "$WORK/copy1.xxh" & p1=$!
sums "$WORK/drive2/dest/A001R1AB" "$WORK/copy2.xxh" & p2=$!
wait "$p0" "$p1" "$p2"
HASH=$(since "$t1")
PIPE=$(awk -v a="$CP" -v b="$HASH" 'BEGIN { printf "%.3f", a + b }')
cmp -s "$WORK/card.xxh" "$WORK/copy1.xxh" && cmp -s "$WORK/card.xxh" "$WORK/copy2.xxh" \
    || echo "offload.sh: the cp copies differ from the card" >&2
# The engine's digests agree with xxhsum's.
python3 - "$WORK/record.json" "$WORK/card.xxh" <<'EOF' || echo "offload.sh: offloadctl digests differ from xxhsum's" >&2
import json, sys
record = json.load(open(sys.argv[1], encoding="utf-8"))
ours = {f["relPath"]: f["hash"] for f in record["files"]}
theirs = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in open(sys.argv[2], encoding="utf-8"))
sys.exit(0 if ours == theirs and all(f["status"] == "verified" for f in record["files"]) else 1)
EOF

# (b) dd with O_DIRECT: the card's bytes written to both drives at once, then read back from both.
fresh
BS=$(( 8 * 1048576 ))
COUNT=$(( (CARD_BYTES + BS - 1) / BS ))
t0=$(now)
dd if=/dev/zero of="$WORK/drive1/dest/dd.bin" bs=$BS count=$COUNT oflag=direct status=none & p1=$!
dd if=/dev/zero of="$WORK/drive2/dest/dd.bin" bs=$BS count=$COUNT oflag=direct status=none & p2=$!
wait "$p1" "$p2"
sync
DDW=$(since "$t0")
drop
t0=$(now)
dd if="$WORK/drive1/dest/dd.bin" of=/dev/null bs=$BS iflag=direct status=none & p1=$!
dd if="$WORK/drive2/dest/dd.bin" of=/dev/null bs=$BS iflag=direct status=none & p2=$!
wait "$p1" "$p2"
DDR=$(since "$t0")
DD=$(awk -v a="$DDW" -v b="$DDR" 'BEGIN { printf "%.3f", a + b }')
# The card read once, as the copy must.
drop
t0=$(now)
find "$CARD" -type f -size +1M -print0 | xargs -0 -I{} dd if={} of=/dev/null bs=$BS iflag=direct status=none
CARDREAD=$(since "$t0")

printf '%-44s %8.2f s  %6s MB/s\n' "offloadctl offload (copy + read-back + MHL)" "$ZELK" "$(mbps "$ZELK")"
printf '%-44s %8.2f s  %6s MB/s   (cp %.2f s + xxhsum %.2f s)\n' "(a) cp -r x2, then xxhsum card + copies" "$PIPE" "$(mbps "$PIPE")" "$CP" "$HASH"
printf '%-44s %8.2f s  %6s MB/s   (write %.2f s + read %.2f s)\n' "(b) dd O_DIRECT: write x2, read back x2" "$DD" "$(mbps "$DD")" "$DDW" "$DDR"
printf '%-44s %8.2f s\n' "    dd O_DIRECT read of the card's clips" "$CARDREAD"
# Where the time goes: the clips and the sidecars copied apart, to part the cost of the bytes
# from the cost of each file.
SIDE=$WORK/sidecars/A001R1AB
mkdir -p "$SIDE"
mv "$CARD"/META* "$SIDE"/ 2>/dev/null || true
split_run() {   # card -> seconds
    fresh
    local t0
    t0=$(now)
    "$CTL" offload --card "$1" --name A001R1AB --dest "$WORK/drive1/dest" --dest "$WORK/drive2/dest" >/dev/null 2>&1 \
        || echo "offload.sh: offloadctl offload of $1 did not succeed" >&2
    since "$t0"
}
if [ "$SIDECARS" -gt 0 ] && [ "$CLIPS" -gt 0 ]; then
    CLIPT=$(split_run "$CARD")
    SIDET=$(split_run "$SIDE")
    printf '%-44s %8.2f s  %6s MB/s of clips\n' "    offloadctl, the clips alone" "$CLIPT" \
        "$(awk -v s="$CLIPT" -v b="$(( CLIPS * CLIP_MIB * 1048576 ))" 'BEGIN { printf "%.0f", b / s / 1e6 }')"
    printf '%-44s %8.2f s  %6.1f ms per file\n' "    offloadctl, the sidecars alone" "$SIDET" \
        "$(awk -v s="$SIDET" -v n="$SIDECARS" 'BEGIN { printf "%.1f", s * 1000 / n }')"
fi
# The shared disk's own figures in this run: what dd moves with O_DIRECT, two streams at once.
awk -v w="$DDW" -v r="$DDR" -v b="$CARD_BYTES" 'BEGIN {
    printf "the disk: sequential write %.0f MB/s, sequential read %.0f MB/s (dd O_DIRECT, two streams)\n", 2 * b / w / 1e6, 2 * b / r / 1e6
}'
awk -v z="$ZELK" -v p="$PIPE" -v d="$DD" 'BEGIN {
    printf "speed-up over the pipeline: %.2fx (target >= 1.1x)\n", p / z
    printf "share of the dd limit:      %.2f (target >= 0.8)\n", d / z
}'
