#pragma once
// The update feed: latest.json and the packages beside it, read from one folder and never from
// outside it.
#include "Http.h"

// segments: the path below /zelk-app/, decoded.
Reply serveUpdateFile(const QString &folder, const QStringList &segments);
