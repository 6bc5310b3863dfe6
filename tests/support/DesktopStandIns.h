#pragma once
// The desktop services a view test hands to the real model's sources, set and read by the
// test: the volumes listed, the folder chooser that answers at once, the file manager asked to
// show or open things, the ejector.
#include "platform/Ejector.h"
#include "platform/FileManager.h"
#include "platform/FolderChooser.h"
#include "platform/VolumeProvider.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <vector>

struct StandInVolumes : VolumeProvider {
    std::vector<VolumeInfo> list;
    std::vector<VolumeInfo> volumes() override { return list; }
    VolumeCapacity capacity(const QString &) override { return {5, 9}; }
};

// Answers as the provider the test names now: for a test that changes how the system lists its
// drives part-way. Safe from the listing's worker.
struct SwitchedVolumes : VolumeProvider {
    explicit SwitchedVolumes(std::shared_ptr<VolumeProvider> first) : m_now(std::move(first)) {}
    void use(std::shared_ptr<VolumeProvider> provider)
    {
        std::lock_guard lock(m_mutex);
        m_now = std::move(provider);
    }
    std::vector<VolumeInfo> volumes() override { return now()->volumes(); }
    VolumeCapacity capacity(const QString &path) override { return now()->capacity(path); }
    bool folderPresent(const QString &path) override { return now()->folderPresent(path); }
    bool listsOffThread() const override { return now()->listsOffThread(); }
    VolumeListing list(const QStringList &folders) const override { return now()->list(folders); }
    void adopt(const VolumeListing &listing) override { now()->adopt(listing); }

private:
    std::shared_ptr<VolumeProvider> now() const
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    mutable std::mutex m_mutex;
    std::shared_ptr<VolumeProvider> m_now;
};

// Answers every question at once with `answer` (empty: cancelled) and keeps what was asked.
struct StandInChooser : FolderChooser {
    QList<QUrl> answer;
    QList<Request> asked;
    void choose(const Request &request, Done done) override
    {
        asked << request;
        done(answer);
    }
};

struct StandInFileManager : FileManager {
    QList<QList<QUrl>> revealed;
    QList<QUrl> opened;
    void reveal(const QList<QUrl> &items) override { revealed << items; }
    void open(const QUrl &url) override { opened << url; }
};

// Ejects by answering later, as the system does: with the reason refused for that mount point's
// name, else success. Keeps the mount points asked for.
struct StandInEjector : Ejector {
    QStringList asked;
    QHash<QString, QString> refusals;   // by the volume's name
    void eject(const QString &mountPoint, Done done) override
    {
        asked << mountPoint;
        const QString error = refusals.value(mountPoint.section(QLatin1Char('/'), -1));
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, error] { done(error); }, Qt::QueuedConnection);
    }
};
