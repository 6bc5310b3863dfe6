#!/usr/bin/env bash
# Proxy speed: the same one-minute 4K clip made into a proxy by `offloadctl proxy` and by the
# ffmpeg command with the same settings (libx264 defaults or prores_ks proxy, bicubic scaling,
# AAC at 192 kb/s or the PCM carried over, timecode kept). Prints each time, best of $REPS runs
# taken in turns, and the ratio; the target is at most 1.1.
# Conversions run at nice 10 by design; the ffmpeg command runs at nice 10 too, so that both
# meet the same competition for the processors.
set -euo pipefail

BUILD=${BUILD:-build}
REPS=${REPS:-2}
ctl="$BUILD/tools/offloadctl/offloadctl"
[ -x "$ctl" ] || { echo "proxy bench: $ctl not built" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "proxy bench: needs ffmpeg" >&2; exit 1; }

data="$BUILD/bench-data"
mkdir -p "$data"
src="$data/proxy-4k-60s.mov"
if [ ! -f "$src" ]; then
    # A camera-like source: 3840x2160 25p H.264, one-second GOPs, stereo 24-bit PCM, timecode.
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t 60 -map 0:v -map 1:a -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a pcm_s24le \
        -timecode 01:00:00:00 "$src.part.mov"
    mv "$src.part.mov" "$src"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

measure() {   # preset, ffmpeg video and audio options...
    local preset=$1; shift
    local ours=() theirs=()
    for ((i = 0; i < REPS; i++)); do
        rm -rf "$work/out" "$work/ffmpeg.mov"
        local t0; t0=$(now)
        "$ctl" proxy --preset "$preset" "$src" --out "$work/out" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        ours+=("$(elapsed "$t0" "$(now)")")
        t0=$(now)
        nice -n 10 ffmpeg -nostdin -v error -y -i "$src" -map 0:v:0 -map 0:a "$@" "$work/ffmpeg.mov"
        theirs+=("$(elapsed "$t0" "$(now)")")
    done
    local o t
    o=$(best "${ours[@]}")
    t=$(best "${theirs[@]}")
    printf 'proxy %-20s offloadctl %6.2f s   ffmpeg %6.2f s   ratio %.3f (target <= 1.1)\n' "$preset" "$o" "$t" "$(echo "$o / $t" | bc -l)"
}

echo "proxy bench: 60 s of 3840x2160 25p, best of $REPS (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
measure h2641080p -vf scale=1920:1080:flags=bicubic -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k
measure proRes422Proxy1080p -vf scale=1920:1080:flags=bicubic -c:v prores_ks -profile:v proxy -pix_fmt yuv422p10le -c:a copy
