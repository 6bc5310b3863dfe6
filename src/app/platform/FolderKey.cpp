/*
 * Reduces paths, file URLs and variants to one clean absolute path, as text, without looking at
 * the disk.
 */
#include "FolderKey.h"

#include <QDir>
#include <QUrl>
#include <QVariant>

namespace {

QString cleanAbsolute(const QString &path)
{
    // Returned early, since an empty path made absolute would become the working folder.
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

QString folderKey(const QString &pathOrUrl)
{
    if (pathOrUrl.startsWith(QLatin1String("file:")))
        return cleanAbsolute(QUrl(pathOrUrl).toLocalFile());
    return cleanAbsolute(pathOrUrl);
}

QString folderKey(const QUrl &url)
{
    // A URL without the file scheme, such as one made from a bare path, gives its path part.
    return cleanAbsolute(url.isLocalFile() ? url.toLocalFile() : url.path());
}

QString folderKey(const QVariant &pathOrUrl)
{
    if (pathOrUrl.metaType().id() == QMetaType::QUrl)
        return folderKey(pathOrUrl.toUrl());
    return folderKey(pathOrUrl.toString());
}
