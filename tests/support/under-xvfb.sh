#!/bin/sh
# Runs a test binary on a virtual X server, on xcb, with Chromium's software drawing. Without
# xvfb-run it runs as it is and the test skips, saying why.
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu "$@"
fi
exec env ZELK_NO_XVFB=1 "$@"
