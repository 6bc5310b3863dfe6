#!/usr/bin/env bash
# The one list of Debian packages ZELK needs to build, test and run.
# Installs only what is missing, so a prepared machine passes in about a second.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # Qt 6: core, gui, xml, test, network, dbus, quick and the QML modules loaded at run time
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools libqt6opengl6-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qml6-module-qtquick-dialogs qml6-module-qtqml-workerscript qml6-module-qtqml
  qt6-qpa-plugins
  # the account server: Qt HttpServer (its CMake package needs the WebSockets one), SQLite, and
  # curl for its benchmark
  qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite curl
  # the account server on PostgreSQL (Qt's driver), and the server its tests start for themselves
  libqt6sql6-psql postgresql
  # the proxy of the README's team recipe, which the server's tests start in front of it
  nginx-light
  # media
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # digests, JSON, volumes, desktop services
  libssl-dev libicu-dev rapidjson-dev libmount-dev libblkid-dev libcanberra-dev
  # tests, oracles and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xxhash libxxhash-dev libltc-dev
  poppler-utils libxml2-utils jq
  # signing update packages, and the desktop entry's check
  openssl desktop-file-utils
  # card and drive filesystems for the volume tests
  util-linux mount e2fsprogs dosfstools exfatprogs exfat-fuse fusefat
  # private session and system buses for the notification tests and stand-ins of system services
  dbus-daemon
  # report text
  fonts-noto-cjk fonts-dejavu-core fontconfig   # DejaVu: the ✕ mark, which Noto CJK lacks
  # views: the condensed figure face and the symbol font
  fonts-roboto-unhinted fonts-material-design-icons-iconfont
  # the feedback window's web view, and the X server its test runs on
  qml6-module-qtwebengine qt6-webengine-dev xvfb xauth
  # the file chooser's own dialog, used where the desktop offers none
  qml6-module-qt-labs-folderlistmodel
  # Qt's own texts (the toolkit dialogs' buttons and labels) in Chinese
  qt6-translations-l10n
  # the brand mark, drawn as SVG: the image and icon plugins render it at every size
  libqt6svg6
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
