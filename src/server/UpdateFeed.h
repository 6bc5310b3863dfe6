#pragma once
// The update feed: latest.json and the packages beside it, read from one folder and never from
// outside it.
#include "Http.h"

// segments: the path below /zelk-app/, decoded. latest.json missing from the folder is the
// nothing-published answer below.
Reply serveUpdateFile(const QString &folder, const QStringList &segments);

// latest.json while nothing is published (no feed folder, or none in it yet): a well-formed
// release of build 0, which no build of ZELK takes for newer, so the app reads "up to date"
// where a missing file would read as a broken feed.
Reply nothingPublished();
