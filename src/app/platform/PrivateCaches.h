#pragma once
// The program's caches on disk (compiled QML of the Qt modules it loads, the OpenGL shader cache
// Qt keeps per user, the feedback window's web profile) show what ran: they are the user's
// alone, in 0700 folders with 0600 files. Qt makes its folders and files with the umask's modes,
// so the folders are made private before Qt makes them and the files are made private at start
// and at the end.
#include <QString>

namespace PrivateCaches {
// $XDG_CACHE_HOME/ZELK, where Qt keeps this program's caches.
QString folder();
// The folders made 0700 (made where missing), and every file under them 0600, links left
// alone. Needs the application's name set; before the QML engine exists.
void prepare();
// Every folder and file under the caches private again (what Qt wrote during the run).
void tighten();
}
