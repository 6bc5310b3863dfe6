#include "PrivateCaches.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThreadPool>

#include <ftw.h>
#include <sys/stat.h>

#include "PlatformFiles.h"
#include "platform/MainThread.h"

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

// The graphics driver's shader cache, kept inside this program's cache folder (unless the user
// placed it): the driver makes it 0755 with 0644 files beside every other program's.
QString driverShaderCache(const QString &own)
{
    return own + QStringLiteral("/mesa_shader_cache");
}

// The sound library's cache of looked-up sounds, made in the generic cache folder. Those made
// by an earlier version, or by other programs of the user, are closed at start; the one this
// program makes is private from the start (its sound thread's umask).
void tightenSoundCaches()
{
    const QString generic = genericCache();
    if (generic.isEmpty())
        return;
    for (const QString &name : QDir(generic).entryList({QStringLiteral("event-sound-cache.tdb.*")}, QDir::Files | QDir::Hidden))
        makePrivateFile(generic + QLatin1Char('/') + name);
}

// Every folder under root, root included; links are not followed.
QStringList foldersUnder(const QString &root)
{
    QStringList out;
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink())
        return out;
    out << root;
    for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
        out << foldersUnder(root + QLatin1Char('/') + name);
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
    tightenSoundCaches();
    tighten();
}

void PrivateCaches::placeDriverCache()
{
    const QString own = folder();
    if (own.isEmpty() || !qEnvironmentVariableIsEmpty("MESA_SHADER_CACHE_DIR") || !qEnvironmentVariableIsEmpty("MESA_GLSL_CACHE_DIR"))
        return;
    makePrivateFolder(driverShaderCache(own));
    qputenv("MESA_SHADER_CACHE_DIR", QFile::encodeName(driverShaderCache(own)));
}

void PrivateCaches::watch(QObject *parent)
{
    const QString own = folder();
    if (own.isEmpty())
        return;
    auto *watcher = new QFileSystemWatcher(parent);
    const QPointer<QFileSystemWatcher> alive(watcher);
    QStringList roots = shaderCaches();
    roots.prepend(own);
    const auto follow = [alive](const QStringList &folders) {
        if (!alive)
            return;
        const QStringList watched = alive->directories();
        for (const QString &folder : folders)
            if (!watched.contains(folder))
                alive->addPath(folder);
    };
    // A folder changed: what is in it is made private, and folders new in it are watched too.
    const auto tightenFolder = [alive, follow](const QString &folder) {
        QThreadPool::globalInstance()->start([alive, follow, folder] {
            tightenTree(folder);
            const QStringList folders = foldersUnder(folder);
            MainThread::post([alive, follow, folders] {
                if (alive)
                    follow(folders);
            });
        });
    };
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, tightenFolder);
    for (const QString &root : roots)
        follow(foldersUnder(root));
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
