#include "platform/FolderChooser.h"

#include "PlatformFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <cerrno>
#include <sys/stat.h>

ViewFolderChooser::~ViewFolderChooser() = default;

void ViewFolderChooser::choose(const Request &request, Done done)
{
    if (m_done)
        std::exchange(m_done, {})({});
    m_request = request;
    m_done = std::move(done);
    Q_EMIT openChanged();
    Q_EMIT requested(request.prompt, request.multiple, request.canCreate, request.start);
}

QString FolderChooser::pickedLabel(const QString &path, const QList<Place> &places)
{
    const QString clean = QDir::cleanPath(path);
    const Place *best = nullptr;
    for (const Place &p : places) {
        const QString root = QDir::cleanPath(p.path);
        if (p.path.isEmpty() || root == QLatin1String("/"))
            continue;
        if ((clean == root || clean.startsWith(root + QLatin1Char('/'))) && (!best || root.size() > QDir::cleanPath(best->path).size()))
            best = &p;
    }
    const QString own = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    if (!best)
        return own.isEmpty() ? clean : own;
    if (clean == QDir::cleanPath(best->path))
        return best->name;
    return own + QStringLiteral("（") + best->name + QStringLiteral("）");
}

QString ViewFolderChooser::savedPath(const QString &path) const
{
    const QString first = m_request.fileFilters.value(0);
    const QString suffix = first.startsWith(QLatin1String("*.")) ? first.mid(1) : QString();
    if (path.isEmpty() || suffix.isEmpty() || path.endsWith(suffix, Qt::CaseInsensitive))
        return path;
    return path + suffix;
}

QString ViewFolderChooser::replaceQuestion(const QString &path) const
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(savedPath(path)).constData(), &st) != 0)
        return {};
    return QStringLiteral("已有同名文件，替换吗？");
}

QVariantList ViewFolderChooser::places() const
{
    QVariantList out;
    for (const Place &p : m_request.places)
        out << QVariantMap{{QStringLiteral("name"), p.name}, {QStringLiteral("path"), p.path}, {QStringLiteral("kind"), p.kind}};
    return out;
}

void ViewFolderChooser::answer(const QList<QUrl> &folders)
{
    if (!m_done)
        return;
    // Taken first: the answer may start the next request.
    Done done = std::exchange(m_done, {});
    Q_EMIT openChanged();
    done(folders);
}

QVariantMap ViewFolderChooser::makeFolder(const QString &parent, const QString &name) const
{
    const QString trimmed = name.trimmed();
    const auto failed = [](const QString &why) { return QVariantMap{{QStringLiteral("error"), why}}; };
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return failed(QStringLiteral("请给新文件夹起个名字。"));
    if (trimmed.contains(QLatin1Char('/')))
        return failed(QStringLiteral("文件夹名里不能有 “/”。"));
    const QString path = QDir::cleanPath(parent + QLatin1Char('/') + trimmed);
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        const int e = errno;
        if (e == EEXIST)
            return failed(QStringLiteral("这里已经有 “") + trimmed + QStringLiteral("”。"));
        return failed(QStringLiteral("无法新建文件夹：") + systemErrorText(e));
    }
    return {{QStringLiteral("path"), path}};
}

QString ViewFolderChooser::folderAt(const QString &typed) const
{
    QString path = typed.trimmed();
    if (path.startsWith(QLatin1String("file://")))
        path = QUrl(path).toLocalFile();
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    path = QDir::cleanPath(path);
    return QFileInfo(path).isDir() ? path : QString();
}
