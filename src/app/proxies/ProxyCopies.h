#pragma once
// The copy beside the proxy batches: its run on screen, which an armed batch leaves once it is
// finished, and the folders the run and the set-up hold. The runs implement it.
#include <QUrl>

#include <vector>

class ProxyCopies {
public:
    virtual ~ProxyCopies() = default;
    virtual bool runShown() const = 0;
    virtual bool runFinished() const = 0;
    // Folders a proxy may never land in beside the history's backups: the run's, the
    // sources', the mounted cards'.
    virtual std::vector<QUrl> busyFolders() const = 0;
};
