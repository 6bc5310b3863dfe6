#pragma once
// The desktop's file browser and default applications: showing folders and files, selected,
// through the freedesktop FileManager1 service, or else opening them with QDesktopServices.
#include <QList>
#include <QUrl>

namespace FileBrowser {
// Shows each item selected in its folder; without a file manager service, opens the folder of
// the first. Never waits for the file manager.
void reveal(const QList<QUrl> &items);
// Opens the file or folder with its default application.
bool open(const QUrl &url);
}
