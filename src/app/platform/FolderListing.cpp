/*
 * Serves a folder chooser as a list model whose disk work runs in lambdas handed to VolumeProbe,
 * with the results applied in a second lambda that learns whether the drive answered. Opening,
 * typing a path and refreshing all lead to one listing routine, which numbers its requests so that
 * only the newest may replace the rows. The looks also keep the list of silent places up to date,
 * and a late answer from a drive starts new looks at them.
 */
#include "platform/FolderListing.h"

#include "PlatformFiles.h"
#include "platform/Silence.h"
#include "platform/VolumeProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

// What making a folder answers: its path, or why not.
struct Made {
    QString path;
    QString error;
};

Made makeFolderNow(const QString &path, const QString &name)
{
    // mkdir is tried without checking first, so a folder made by someone else in the meantime
    // shows up as EEXIST rather than slipping between check and creation. The mode is narrowed by
    // the process's umask.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return {path, {}};
    const int e = errno;
    if (e == EEXIST)
        return {{}, QStringLiteral("这里已经有 “") + name + QStringLiteral("”。")};
    return {{}, QStringLiteral("无法新建文件夹：") + systemErrorText(e)};
}

} // namespace

FolderListing::FolderListing(QObject *parent) : QAbstractListModel(parent)
{
    // A drive that answers again after all: the places it silenced are looked at anew.
    connect(&VolumeProbe::instance(), &VolumeProbe::answeredLate, this, [this] {
        if (!m_silent.isEmpty())
            lookAt(m_silent);
    });
}

FolderListing::~FolderListing() = default;

// Rows have no children, so a valid parent has none to count.
int FolderListing::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

QVariant FolderListing::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &e = m_entries[index.row()];
    switch (role) {
    case FileNameRole: return e.name;
    case FilePathRole: return e.path;
    case FileIsDirRole: return e.folder;
    default: return {};
    }
}

QHash<int, QByteArray> FolderListing::roleNames() const
{
    return {{FileNameRole, "fileName"}, {FilePathRole, "filePath"}, {FileIsDirRole, "fileIsDir"}};
}

void FolderListing::setNameFilters(const QStringList &filters)
{
    if (m_nameFilters == filters)
        return;
    // The rows shown stay as they are; the new filters apply from the next listing on.
    m_nameFilters = filters;
    Q_EMIT nameFiltersChanged();
}

std::optional<QVector<FolderListing::Entry>> FolderListing::listFolder(const QString &path, const QStringList &nameFilters)
{
    // No value means there is no such folder, while an empty vector means a folder with nothing to
    // list.
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    QDir dir(path);
    QDir::Filters filters = QDir::AllDirs | QDir::NoDotAndDotDot;
    if (!nameFilters.isEmpty())
        filters |= QDir::Files;
    // Without QDir::CaseSensitive the kinds match whatever the case; AllDirs keeps every folder.
    const QFileInfoList found = dir.entryInfoList(nameFilters, filters, QDir::Name | QDir::IgnoreCase | QDir::DirsFirst);
    QVector<Entry> out;
    out.reserve(found.size());
    for (const QFileInfo &f : found)
        out.push_back({f.fileName(), QDir::cleanPath(f.absoluteFilePath()), f.isDir()});
    return out;
}

void FolderListing::open(const QString &path) { list(QDir::cleanPath(path), false, {}); }

void FolderListing::openTyped(const QString &typed)
{
    QString path = typed.trimmed();
    if (path.startsWith(QLatin1String("file://")))
        path = QUrl(path).toLocalFile();
    // Only the tilde is cut, so "~/a" becomes the home path followed by "/a". A form like "~bob"
    // is not expanded and fails below as a relative path.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        Q_EMIT failed(QStringLiteral("没有这个文件夹：") + typed.trimmed());
        return;
    }
    list(QDir::cleanPath(path), true, typed.trimmed());
}

void FolderListing::refresh()
{
    if (!m_folder.isEmpty())
        list(m_folder, false, {});
}

QString FolderListing::silenceText(const QString &path) const { return Silence::sentence(m_volumes, path); }

void FolderListing::list(const QString &path, bool typed, const QString &asTyped)
{
    // Numbers this request. If A is asked as 1 and B as 2 before A's listing is in, A's answer
    // finds 1 against 2 and leaves the rows alone. Raised before the silent check too, so a
    // refused open also outdates the one before it.
    const quint64 asked = ++m_asked;
    // A drive already known silent is not waited on again.
    if (Silence::knownSilent(path)) {
        setOpening({});
        setSilent(path, true);
        Q_EMIT failed(silenceText(path));
        return;
    }
    setOpening(path);
    // Shared between the two lambdas, so the result has a place to be written even when the look
    // ends after this function has returned.
    auto found = std::make_shared<std::optional<QVector<Entry>>>();
    // The key's prefix keeps a listing apart from other questions about the same path. The filters
    // are copied here, so the look does not read a member that may change meanwhile.
    VolumeProbe::instance().look(QStringLiteral("chooser:") + path,
                                 [path, found, filters = m_nameFilters] { *found = listFolder(path, filters); }, this,
                                 [this, asked, path, typed, asTyped, found](bool answered) {
        // Done before the check for an outdated request, as whether the drive answered is worth
        // knowing even when the listing is no longer wanted.
        setSilent(path, !answered);
        if (asked != m_asked)
            return;
        setOpening({});
        if (!answered) {
            Q_EMIT failed(silenceText(path));
            return;
        }
        // The drive answered but the path is no folder; the rows and folder shown before stay. A
        // typed path is quoted back as the user wrote it.
        if (!*found) {
            Q_EMIT failed(typed ? QStringLiteral("没有这个文件夹：") + asTyped : QStringLiteral("没有这个文件夹：") + path);
            return;
        }
        // Folder and rows change together inside the reset, so views never see one folder's name
        // with another's entries.
        beginResetModel();
        m_folder = path;
        m_entries = std::move(**found);
        endResetModel();
        Q_EMIT folderChanged();
        Q_EMIT opened(path);
    });
}

void FolderListing::lookAt(const QStringList &places)
{
    for (const QString &place : places) {
        auto there = std::make_shared<bool>(false);
        // Only whether the look comes back matters here: a place that no longer exists still
        // counts as answering.
        VolumeProbe::instance().look(QStringLiteral("chooser-place:") + place,
                                     [place, there] { *there = QFileInfo(place).isDir(); }, this,
                                     [this, place](bool answered) { setSilent(place, !answered); });
    }
}

void FolderListing::makeFolder(const QString &parent, const QString &name)
{
    const QString trimmed = name.trimmed();
    // "." and ".." would clean to the parent itself or the folder above it, not a new folder.
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..")) {
        Q_EMIT failed(QStringLiteral("请给新文件夹起个名字。"));
        return;
    }
    // A slash would make the name reach into another folder instead of naming one inside the
    // parent.
    if (trimmed.contains(QLatin1Char('/'))) {
        Q_EMIT failed(QStringLiteral("文件夹名里不能有 “/”。"));
        return;
    }
    const QString path = QDir::cleanPath(parent + QLatin1Char('/') + trimmed);
    auto result = std::make_shared<Made>();
    VolumeProbe::instance().look(QStringLiteral("chooser-make:") + path, [path, trimmed, result] { *result = makeFolderNow(path, trimmed); },
                                 this, [this, parent, result](bool answered) {
        // The parent is marked, not the new path, since the parent is the place the user knows and
        // can look at again.
        setSilent(parent, !answered);
        if (!answered) {
            Q_EMIT failed(silenceText(parent));
            return;
        }
        if (!result->error.isEmpty()) {
            Q_EMIT failed(result->error);
            return;
        }
        Q_EMIT made(result->path);
        // Compared as plain text, so the parent must be spelled as folder() gives it for the new
        // folder to appear in the rows.
        if (parent == m_folder)
            refresh();
    });
}

void FolderListing::askTaken(const QString &path)
{
    auto there = std::make_shared<bool>(false);
    // lstat does not follow links, so a link counts as taken even when its target is gone.
    VolumeProbe::instance().look(QStringLiteral("chooser-taken:") + path, [path, there] {
        struct stat st;
        *there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    }, this, [this, path, there](bool answered) {
        const QString folder = QFileInfo(path).path();
        setSilent(folder, !answered);
        if (!answered) {
            Q_EMIT failed(silenceText(folder));
            return;
        }
        Q_EMIT taken(path, *there ? QStringLiteral("已有同名文件，替换吗？") : QString());
    });
}

void FolderListing::clear()
{
    // Outdates a listing still out, so its answer cannot fill the rows again after the sheet has
    // closed.
    ++m_asked;
    setOpening({});
    if (m_folder.isEmpty() && m_entries.isEmpty())
        return;
    beginResetModel();
    m_folder.clear();
    m_entries.clear();
    endResetModel();
    Q_EMIT folderChanged();
}

void FolderListing::setSilent(const QString &path, bool silent)
{
    // Keeps a path in the list at most once and signals only a real change.
    if (m_silent.contains(path) == silent)
        return;
    if (silent)
        m_silent << path;
    else
        m_silent.removeAll(path);
    Q_EMIT silentChanged();
}

void FolderListing::setOpening(const QString &path)
{
    if (m_opening == path)
        return;
    m_opening = path;
    Q_EMIT openingChanged();
}
