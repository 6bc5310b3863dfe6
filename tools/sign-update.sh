#!/usr/bin/env bash
# Publishes an update package: writes latest.json beside it with the package's SHA-256 and an
# Ed25519 signature over the 32 raw digest bytes, made with the release key.
#
#   tools/sign-update.sh KEY.pem PKG VERSION BUILD [NOTES]
#   tools/sign-update.sh --public-key KEY.pem    # the value of ZELK_UPDATE_PUBKEY for this key
#
# A new key: openssl genpkey -algorithm ed25519 -out KEY.pem (keep it off the build machines).
# The manifest's zip is "zelk-app/" and the package's file name, relative to the feed's base;
# ZELK_UPDATE_ZIP replaces it.
set -euo pipefail

die() { echo "sign-update: $*" >&2; exit 1; }

public_key_hex() {
    # The raw key is the last 32 bytes of its DER SubjectPublicKeyInfo.
    openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n'
}

# Plain text only: a line feed and a tab are escaped, other control characters refused.
check_text() {
    if printf '%s' "$1" | tr -d '\n\t' | LC_ALL=C grep -q '[[:cntrl:]]'; then
        die "control characters other than line feed and tab can't go into the manifest"
    fi
}

json_text() {
    local s=$1
    s=${s//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//$'\t'/\\t}
    s=${s//$'\n'/\\n}
    printf '"%s"' "$s"
}

if [ "${1:-}" = "--public-key" ]; then
    [ $# -eq 2 ] || die "usage: $0 --public-key KEY.pem"
    public_key_hex "$2"
    echo
    exit 0
fi

[ $# -ge 4 ] && [ $# -le 5 ] || die "usage: $0 KEY.pem PKG VERSION BUILD [NOTES]"
key=$1 pkg=$2 version=$3 build=$4 notes=${5-}
[ -f "$key" ] || die "no key file $key"
[ -f "$pkg" ] || die "no package $pkg"
[[ $build =~ ^[0-9]+$ ]] && [ ${#build} -le 18 ] || die "BUILD must be a whole number, not '$build'"
[ -n "$version" ] || die "VERSION is empty"
check_text "$version"
check_text "$notes"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl dgst -sha256 -binary "$pkg" > "$work/digest"
[ "$(stat -c %s "$work/digest")" -eq 32 ] || die "could not hash $pkg"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/digest" -out "$work/signature"
sha256=$(od -An -v -tx1 "$work/digest" | tr -d ' \n')
signature=$(openssl base64 -A -in "$work/signature")
zip=${ZELK_UPDATE_ZIP:-zelk-app/$(basename "$pkg")}

out="$(dirname "$pkg")/latest.json"
{
    printf '{\n'
    printf '  "version": %s,\n' "$(json_text "$version")"
    printf '  "build": %s,\n' "$((10#$build))"
    if [ $# -eq 5 ]; then printf '  "notes": %s,\n' "$(json_text "$notes")"; fi
    printf '  "zip": %s,\n' "$(json_text "$zip")"
    printf '  "sha256": "%s",\n' "$sha256"
    printf '  "signature": "%s"\n' "$signature"
    printf '}\n'
} > "$out.tmp"
mv "$out.tmp" "$out"
echo "$out"
