#!/usr/bin/env bash
# Re-verification speed: `offloadctl verify` over a backup folder of 2,000 files of 256 KiB
# and four of 64 MiB, against a plain `xxhsum -c` of the same files. The page cache is dropped
# before every run, so both read the drive. The folder's MHL 1.1 list is made from xxhsum's
# own digests, so the verifier's result is judged by an independent tool too.
#   BUILD=build bash bench/verify.sh       (VERIFY_BENCH_DIR=... picks the disk; default /var/tmp)
set -euo pipefail

BUILD=${BUILD:-build}
CTL=$BUILD/tools/offloadctl/offloadctl
SMALL=${VERIFY_BENCH_SMALL:-2000}
LARGE=${VERIFY_BENCH_LARGE:-4}
ROUNDS=${VERIFY_BENCH_ROUNDS:-2}

if [ ! -x "$CTL" ]; then
    echo "verify.sh: $CTL not built" >&2
    exit 1
fi
command -v xxhsum >/dev/null || { echo "verify.sh: needs xxhsum" >&2; exit 1; }

WORK=$(mktemp -d "${VERIFY_BENCH_DIR:-/var/tmp}/zelk-verify-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FOLDER=$WORK/A001R1AB
mkdir -p "$FOLDER"

# The card: clips in ten folders, random content so that no filesystem can compress it away.
python3 - "$FOLDER" "$SMALL" "$LARGE" <<'EOF'
import os, sys
folder, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(small):
    d = os.path.join(folder, "CLIPS%02d" % (i % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "A001C%04d_250101_R1AB.mov" % i), "wb") as f:
        f.write(os.urandom(256 * 1024))
for i in range(large):
    with open(os.path.join(folder, "A001C9%03d_LONG.mxf" % i), "wb") as f:
        for _ in range(64):
            f.write(os.urandom(1 << 20))
EOF

# xxhsum's digests: the list for `xxhsum -c`, and the folder's MHL 1.1 manifest.
(cd "$FOLDER" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' xxhsum -H64 2>/dev/null) > "$WORK/sums.xxh"
python3 - "$FOLDER" "$WORK/sums.xxh" <<'EOF'
import os, sys
from xml.sax.saxutils import escape
folder, sums = sys.argv[1], sys.argv[2]
out = ['<?xml version="1.0" encoding="UTF-8"?>', '<hashlist version="1.1">',
       '  <creatorinfo><tool>xxhsum</tool><finishdate>2026-12-14T12:00:00Z</finishdate></creatorinfo>']
for line in open(sums, encoding="utf-8"):
    digest, path = line.rstrip("\n").split("  ", 1)
    size = os.path.getsize(os.path.join(folder, path))
    out.append("  <hash><file>%s</file><size>%d</size><xxhash64be>%s</xxhash64be></hash>" % (escape(path), size, digest))
out.append("</hashlist>")
with open(os.path.join(folder, "A001R1AB_2026-12-14_120000.mhl"), "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
EOF

FILES=$(wc -l < "$WORK/sums.xxh")
BYTES=$(cd "$FOLDER" && find . -type f ! -name '*.mhl' -printf '%s\n' | awk '{s += $1} END {print s}')
sync
if { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    DROP=yes
else
    DROP=no
    echo "verify.sh: cannot drop the page cache here (not permitted); figures below may come from RAM"
fi

drop() { sync; [ "$DROP" = yes ] && echo 3 > /proc/sys/vm/drop_caches || true; }
now() { date +%s.%N; }
report() {   # name seconds
    awk -v n="$1" -v s="$2" -v f="$FILES" -v b="$BYTES" \
        'BEGIN { printf "%-22s %7.2f s  %8.0f files/s  %7.1f MB/s\n", n, s, f / s, b / s / 1e6 }'
}

echo "verify.sh: $FILES files, $(awk -v b="$BYTES" 'BEGIN { printf "%.1f MB", b / 1e6 }'), page cache dropped: $DROP, folder on $(df --output=source "$WORK" | tail -1)"
for round in $(seq "$ROUNDS"); do
    drop
    t0=$(now)
    if ! "$CTL" verify "$FOLDER" > "$WORK/verify.out" 2> "$WORK/verify.err"; then
        echo "verify.sh: offloadctl verify did not succeed" >&2
        tail -5 "$WORK/verify.out" "$WORK/verify.err" >&2
        exit 1
    fi
    t1=$(now)
    report "offloadctl verify" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"

    drop
    t0=$(now)
    (cd "$FOLDER" && xxhsum -c --quiet "$WORK/sums.xxh")
    t1=$(now)
    report "xxhsum -c" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
done
grep -c '^matched' "$WORK/verify.out" | awk -v f="$FILES" '$1 != f { print "verify.sh: only " $1 " of " f " matched"; exit 1 }'
