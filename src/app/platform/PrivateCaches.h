#pragma once
// The program's caches on disk (compiled QML of the Qt modules it loads, the OpenGL shader caches
// of Qt and of the graphics driver, the sound library's cache, the feedback window's web
// profile) show what ran: they are the user's alone, in 0700 folders with 0600 files. Qt and the
// driver make their folders and files with the umask's modes, so the folders are made private
// before they are filled, and each file is made private as soon as it appears in them.
#include <QString>

class QObject;

namespace PrivateCaches {
// $XDG_CACHE_HOME/ZELK, where Qt keeps this program's caches.
QString folder();
// The graphics driver's shader cache goes into that folder (unless the user placed it). Before
// the application object exists: the web view's shared OpenGL context is made with it.
void placeDriverCache();
// The folders made 0700 (made where missing), and every file under them 0600, links left
// alone. Needs the application's name set; before the QML engine exists.
void prepare();
// Every folder and file under the caches private again (what Qt wrote during the run).
void tighten();
// From now on, what appears in the caches' folders is made private as it comes, off the calling
// thread. Lives as long as parent; on the main thread.
void watch(QObject *parent);
}
