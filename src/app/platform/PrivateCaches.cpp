#include "PrivateCaches.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <ftw.h>
#include <sys/stat.h>

#include "PlatformFiles.h"

namespace {

QString genericCache()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

// Every OpenGL shader cache Qt may have made beside other programs' (one per build ABI).
QStringList shaderCaches()
{
    const QString generic = genericCache();
    QStringList out;
    if (generic.isEmpty())
        return out;
    const QStringList names = QDir(generic).entryList({QStringLiteral("qtshadercache-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        out << generic + QLatin1Char('/') + name;
    return out;
}

int tightenEntry(const char *path, const struct stat *st, int type, struct FTW *)
{
    // Links are not followed (FTW_PHYS) and keep their targets' modes.
    if (type == FTW_D && (st->st_mode & 07777) != 0700)
        ::chmod(path, 0700);
    else if (type == FTW_F && S_ISREG(st->st_mode) && (st->st_mode & 07777) != 0600)
        ::chmod(path, 0600);
    return 0;
}

void tightenTree(const QString &root)
{
    struct stat st;
    const QByteArray native = QFile::encodeName(root);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    // A failure on one entry is passed over; a cache on another file system is not entered.
    ::nftw(native.constData(), tightenEntry, 16, FTW_PHYS | FTW_MOUNT);
}

} // namespace

QString PrivateCaches::folder()
{
    const QString generic = genericCache();
    return generic.isEmpty() ? QString() : generic + QStringLiteral("/ZELK");
}

void PrivateCaches::prepare()
{
    const QString own = folder();
    if (own.isEmpty())
        return;
    // Where Qt would make them with 0755: QML's compiled units of the Qt modules, and the
    // shader caches (the shared one first, this program's own where that can't be written).
    const QString app = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString shaderCache = QStringLiteral("/qtshadercache-") + QSysInfo::buildAbi();
    makePrivateFolder(own);
    if (app.startsWith(own + QLatin1Char('/'))) {
        makePrivateFolder(app + QStringLiteral("/qmlcache"));
        makePrivateFolder(app + shaderCache);
    }
    makePrivateFolder(genericCache() + shaderCache);
    tighten();
}

void PrivateCaches::tighten()
{
    const QString own = folder();
    if (own.isEmpty())
        return;
    tightenTree(own);
    for (const QString &cache : shaderCaches())
        tightenTree(cache);
}
