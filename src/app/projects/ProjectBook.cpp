// The project book, the remembered copies and the project folders on backup drives.
#include "ProjectBook.h"

#include "ProjectChoices.h"
#include "setup/SetupState.h"
#include "history/HistoryRecords.h"
#include "projects/BookPages.h"
#include "projects/BookSync.h"
#include "settings/CopyChoices.h"
#include "setup/CardDetection.h"
#include "settings/SetupChoices.h"
#include "setup/SetupRun.h"
#include "ui/Window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "PlatformFiles.h"
#include "platform/SettingsStore.h"
#include "platform/FolderKey.h"
#include "platform/Silence.h"
#include "platform/VolumeProbe.h"
#include "platform/MainThread.h"

namespace {
const QString kBookKey = QStringLiteral("zelkProjects");
// Where a stored value that did not decode whole is kept before anything overwrites it.
QString unreadableKey(const QString &key) { return key + QStringLiteral(".unreadable"); }


// Follows symbolic links, so a link to a folder counts as one. A missing path, a refused one and a
// plain file all give false. The call waits for the drive, which is why checkProjectFolder() makes
// it on a worker.
bool isFolder(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A project's folder name joined to a path only when it names one folder: a name from the
// server could otherwise be "..".
std::optional<QString> safeProjectFolder(const QString &project)
{
    const QString name = BackupFolderLayout::projectFolderName(project);
    if (name.isEmpty() || name == u'.' || name == QStringLiteral(".."))
        return std::nullopt;
    return name;
}

// A project opened on the set-up: its name, the choices it keeps (none: the current one stays),
// the destinations it starts with and the cards handed in with it.
struct Opening {
    QString project;
    ProjectChoices choices;
    std::vector<QUrl> destinations;
    std::vector<QUrl> cards;
};

// The set-up opens on the project with the choices it keeps.
Opening openingOf(const ZelkProject &project)
{
    Opening opening;
    opening.project = project.name;
    opening.choices = ProjectChoices::of(project.settings);
    return opening;
}

// The project with its choices on the copy settings, then the opening's destinations and cards
// on the set-up.
void open(const Opening &opening, SetupChoices &choices, SetupState &setup)
{
    choices.setProjectName(opening.project);
    opening.choices.applyTo(choices);
    setup.openProject(opening.destinations, opening.cards);
}

QUrl folderUrl(const QString &path) { return QUrl::fromLocalFile(QDir::cleanPath(path)); }

// The caller passes a trimmed name that is not empty. The id is random, so the same name made on
// two machines has two ids, and tellSettled() therefore matches by id or by name. The project
// starts as dirty, as nothing has been sent of it yet.
ZelkProject newProject(const QString &trimmedName)
{
    ZelkProject p;
    p.id = QUuid::createUuid();
    p.name = trimmedName;
    p.updatedAt = QDateTime::currentDateTimeUtc();
    p.dirty = true;
    return p;
}

// The row the views get for a project. Version, invite, strict and the proxy values are invalid
// variants when the project keeps none, so a view can tell "not kept" from false; role, owner name
// and structure become empty strings instead. The drives are given twice, at the top and under
// settings, and project(QVariant) replaces the latter with fuller rows.
QVariantMap projectToVariant(const ZelkProject &p)
{
    QVariantList drives;
    for (const DriveFolder &d : p.settings.drives)
        drives.append(QVariantMap{{QStringLiteral("label"), d.label()},
                                  {QStringLiteral("volume"), d.volume},
                                  {QStringLiteral("folder"), d.folder}});
    // projectWithID() compares this text exactly, so both have to write the id the same way: upper
    // case, without braces.
    QVariantMap m{{QStringLiteral("id"), p.id.toString(QUuid::WithoutBraces).toUpper()},
                  {QStringLiteral("name"), p.name},
                  {QStringLiteral("shared"), p.shared()},
                  {QStringLiteral("dirty"), p.dirty},
                  {QStringLiteral("role"), p.role.value_or(QString())},
                  {QStringLiteral("ownerName"), p.ownerName.value_or(QString())},
                  {QStringLiteral("memberCount"), int(p.members.size())},
                  {QStringLiteral("drives"), drives},
                  {QStringLiteral("structure"), p.settings.structure.value_or(QString())}};
    QVariantList members;
    for (const ProjectMember &member : p.members)
        members.append(QVariantMap{{QStringLiteral("id"), member.id},
                                   {QStringLiteral("name"), member.name},
                                   {QStringLiteral("role"), member.role}});
    m.insert(QStringLiteral("members"), members);
    m.insert(QStringLiteral("settings"), QVariantMap{{QStringLiteral("drives"), drives}});
    m.insert(QStringLiteral("version"), p.version ? QVariant(*p.version) : QVariant());
    m.insert(QStringLiteral("invite"), p.invite ? QVariant(QVariantMap{{QStringLiteral("code"), p.invite->code},
                                                                      {QStringLiteral("expiresAt"), p.invite->expiresAt}})
                                                : QVariant());
    m.insert(QStringLiteral("strict"), p.settings.strict ? QVariant(*p.settings.strict) : QVariant());
    m.insert(QStringLiteral("proxyOn"), p.settings.proxy ? QVariant(p.settings.proxy->on) : QVariant());
    m.insert(QStringLiteral("proxyPreset"), p.settings.proxy ? QVariant(p.settings.proxy->preset) : QVariant());
    return m;
}
}

// ---- The book ----

std::optional<ZelkProject> ProjectBook::currentProject() const { return project(m_copySettings.projectName()); }

// Takes over the other book's collaborators, not its contents: the projects, the drive look and
// the picker start out empty here.
ProjectBook::ProjectBook(const ProjectBook &like, QObject *parent)
    : ProjectBook(like.m_history, like.m_setup, like.m_window, like.m_sync, like.m_pages, like.m_copySettings,
                  like.m_setupChoices, like.m_store, parent)
{
    // The runs are no constructor argument, so they are handed over separately; without them
    // runUnderWay() would end the program.
    m_runs = like.m_runs;
}

ProjectBook::ProjectBook(HistoryRecords &history, SetupState &setup, Window &window, BookSync &sync,
                         BookPages &pages, CopyChoices &settings, SetupChoices &setupChoices, SettingsStore &store,
                         QObject *parent)
    : QObject(parent), m_history(history), m_setup(setup), m_window(window), m_sync(sync),
      m_pages(pages), m_copySettings(settings), m_setupChoices(setupChoices), m_store(store),
      m_summariesModel(new MapListModel({QStringLiteral("name"), QStringLiteral("totalBytes"), QStringLiteral("fileCount"),
                                         QStringLiteral("failedCount"), QStringLiteral("lastStart"),
                                         QStringLiteral("cardCount"), QStringLiteral("cloudCount"),
                                         QStringLiteral("cards"), QStringLiteral("cloud"), QStringLiteral("frames")},
                                        this, [](const QVariantMap &row) {
                                            // Summary rows carry no id, so the name in its
                                            // compared form is what identifies a row.
                                            return projectNameKey(row.value(QStringLiteral("name")).toString());
                                        })),
      m_bookModel(new MapListModel({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("shared"),
                                    QStringLiteral("dirty"), QStringLiteral("role"), QStringLiteral("ownerName"),
                                    QStringLiteral("memberCount"), QStringLiteral("drives"), QStringLiteral("structure"),
                                    QStringLiteral("members"), QStringLiteral("settings"), QStringLiteral("version"),
                                    QStringLiteral("invite"), QStringLiteral("strict"), QStringLiteral("proxyOn"),
                                    QStringLiteral("proxyPreset")},
                                   this))
{
    // The project list and the summary upload read the book through its own narrow view.
    connect(this, &ProjectBook::projectBookChanged, this, [this] {
        // Built anew from the whole book at each change, so the narrow list can't keep a project
        // that has been removed or renamed.
        std::vector<BookProject> entries;
        entries.reserve(m_projectBook.size());
        for (const ZelkProject &p : m_projectBook)
            entries.push_back({p.name, p.id, p.version, p.updatedAt});
        setBookProjects(std::move(entries));
    });
    // A book change may come with a folder made on a drive: the views look for their drives again.
    connect(this, &ProjectBook::projectBookChanged, this, &ProjectBook::forgetShownDriveFolders);
    // Slots on one thread run in the order they were connected: the cached lookups are dropped
    // first, then a new look is started, and the model below tells the views last.
    connect(this, &ProjectBook::projectBookChanged, this, &ProjectBook::lookAtDriveFolders);
    m_looks.setMaxThreadCount(1);
    connect(this, &ProjectBook::cloudRecordsChanged, this, &ProjectBook::projectsEdited);
    // The views' lookups follow the model, so it tells of every book change, rows alike or not:
    // the drive folders they show may have moved all the same.
    connect(this, &ProjectBook::projectBookChanged, m_bookModel, [this] {
        if (!m_bookModel->setRows(projectList()))
            Q_EMIT m_bookModel->changed();
    });
}

ProjectBook::~ProjectBook() = default;

// Reads the stored book, rescues what it can if the value or the settings file was damaged, and
// adds a project for each name in the history that the book lacks. The history has to be read
// before this runs, since its records supply those names. Damage decides whether the added
// projects are marked as salvaged, which lets the account's copy settle them later.
void ProjectBook::load()
{
    // Set before the save at the end, because saveProjectBook() writes nothing while the
    // synchronisers wait and this is still false.
    m_bookRead = true;
    // Whether the stored book may have held projects now lost: the history's names missing
    // from it are then made again as stand-ins, not as projects of their own.
    bool damaged = false;
    DecodedBook decoded;
    if (m_store.contains(kBookKey)) {
        const std::optional<QByteArray> raw = m_store.dataValue(kBookKey);
        // A value that is there but can't be fetched as data stands for an empty book that is not
        // whole, so it is kept aside and counts as damage like one that decoded in part.
        decoded = raw ? decodeProjectBook(*raw) : DecodedBook{{}, false, {}, 0};
        // Has to come before the save at the end, which writes over the same key.
        if (!decoded.whole)
            m_store.keepAside(kBookKey, unreadableKey(kBookKey));
    } else if (const auto &aside = m_store.keptAside()) {
        // The settings file did not read: the book is read from its kept copy as far as it goes.
        QFile file(*aside);
        const auto raw = file.open(QIODevice::ReadOnly) ? bookInSettingsText(file.readAll(), kBookKey) : std::nullopt;
        // Without a book in it nothing more is known lost than the history's projects show.
        if (raw)
            decoded = decodeProjectBook(*raw);
        // Set whether or not the kept copy had a book in it: either way the projects made from the
        // history below are marked as salvaged.
        damaged = true;
    }
    // A settings file gone or unreadable took the book with it: what the history makes again,
    // and a book taken from an older kept copy, may hold defaults or stale settings, so the
    // account's copy of each settles it before anything is sent.
    const bool fileLost = m_store.fileLost();
    damaged = damaged || !decoded.whole || fileLost;
    // Marks projects read from an older copy of the settings file, whose choices may be stale.
    // Those made again from the history get their mark further down.
    if (fileLost && m_store.restoredFrom())
        for (ZelkProject &p : decoded.projects)
            p.salvaged = true;
    // Lookups go by name key and stop at the first hit, so entries of one name are merged before
    // anything looks them up; a second one would never be reached.
    m_projectBook = ::mergingSameName(decoded.projects);

    QSet<QString> known;
    for (const ZelkProject &p : m_projectBook)
        known.insert(projectNameKey(p.name));
    std::vector<const CardRecord *> byStart;
    for (const CardRecord &r : m_history.records())
        byStart.push_back(&r);
    // The earliest record of a name key comes first and gives the new project its spelling; later
    // records of that key are passed over. Records with the same start keep the history's order.
    // Only pointers are sorted, so the history itself stays as it is.
    std::stable_sort(byStart.begin(), byStart.end(),
                     [](const CardRecord *a, const CardRecord *b) { return a->start < b->start; });
    QStringList rebuilt;
    for (const CardRecord *r : byStart) {
        const QString key = projectNameKey(r->projectName);
        if (key.isEmpty() || known.contains(key))
            continue;
        // Added at once, so a second record of the same project makes no second entry.
        known.insert(key);
        ZelkProject p = newProject(r->projectName.trimmed());
        p.salvaged = damaged;
        if (damaged)
            rebuilt << p.name;
        // A remembered copy of that name gives the project its choices. Without one it keeps none,
        // and opening it on the set-up leaves the current choices alone.
        const auto copy = m_copySettings.rememberedCopies().find(p.name);
        if (copy != m_copySettings.rememberedCopies().end()) {
            ProjectChoices::keep(p.settings, copy->second.strict, copy->second.folderStructure, copy->second.proxy);
        }
        m_projectBook.push_back(std::move(p));
    }
    // A file simply not there says nothing of itself (a first start has none); the history's
    // cards show that one was there.
    if (m_store.fileState() == SettingsStore::FileState::absent && !m_store.restoredFrom() && !rebuilt.isEmpty())
        m_window.addAlert(QStringLiteral("设置文件 %1 不见了，拷卡设置、记住的目标盘和同步列表已恢复为默认值。")
                              .arg(QDir::toNativeSeparators(m_store.filePath())));
    if (damaged)
        if (const QString text = bookDamageText(decoded, rebuilt); !text.isEmpty())
            m_window.addAlert(text);
    // Done even when nothing had to be mended: the signal is what first fills the narrow list and
    // the book's model.
    saveProjectBook();
    Q_EMIT projectBookChanged();
}

bool ProjectBook::runUnderWay() const
{
    // Callers take false as leave to change the set-up, so asking before the runs are handed over
    // ends the program instead of giving a made-up answer.
    if (!m_runs)
        qFatal("the runs reached before they are handed to the project book");
    return m_runs->isRunning();
}

void ProjectBook::saveProjectBook()
{
    // The stored book is read before anything is written over it.
    if (m_sync.syncsWait() && !m_bookRead)
        return;
    m_store.setData(kBookKey, encodeProjectBook(m_projectBook));
}

void ProjectBook::setProjectBook(std::vector<ZelkProject> book)
{
    // Compares the old book with the new one, so it has to come before the move: afterwards the
    // old salvaged marks and settings are gone.
    tellSettled(book);
    m_projectBook = std::move(book);
    saveProjectBook();
    Q_EMIT projectBookChanged();
}

namespace {
// What a salvaged copy of a project held that the account's copy settled otherwise: each drive
// folder the account's does not have, and each choice it keeps differently.
QStringList leftOutOf(const ProjectSettings &kept, const ProjectSettings &taken)
{
    QStringList out;
    for (const DriveFolder &d : kept.drives)
        if (std::none_of(taken.drives.begin(), taken.drives.end(),
                         [&](const DriveFolder &t) { return t.sameDriveFolder(d); }))
            out << QStringLiteral("备份盘文件夹 %1").arg(d.label());
    // A choice the salvaged copy never kept can't be lost and is not named. One it did keep is
    // named when the account's differs or is not set: a kept true against nothing counts as a
    // difference.
    if (kept.strict && kept.strict != taken.strict)
        out << QStringLiteral("严格校验");
    if (kept.structure && kept.structure != taken.structure)
        out << QStringLiteral("备份文件夹结构");
    if (kept.proxy && kept.proxy != taken.proxy)
        out << QStringLiteral("代理");
    return out;
}
}

// Tells once how salvaged projects were settled. The marks in the old book pick the projects, and
// the new list shows the outcome: with a version the account's settings were taken, without one
// the project stays on this machine. Nothing is shown when no salvaged project was settled.
void ProjectBook::tellSettled(const std::vector<ZelkProject> &next)
{
    const auto quotedNames = [](const QStringList &names) {
        QStringList quoted;
        for (const QString &name : names)
            quoted << QStringLiteral("“%1”").arg(name);
        return quoted.join(QStringLiteral("、"));
    };
    // Projects made again after a loss that the account's list has now settled: the user hears
    // which took the account's settings and which the account does not know.
    QStringList fromAccount, ownOnly, notTaken;
    for (const ZelkProject &was : m_projectBook) {
        if (!was.salvaged)
            continue;
        // Matched by name as well as by id, because a project made again from the history got a
        // fresh id that the account's entry does not share.
        const auto now = std::find_if(next.begin(), next.end(), [&](const ZelkProject &p) {
            return p.id == was.id || projectNameKey(p.name) == projectNameKey(was.name);
        });
        // A project gone from the new list has no outcome to tell. One still marked as salvaged is
        // not settled yet and is told when a later book drops the mark.
        if (now == next.end() || now->salvaged)
            continue;
        (now->version ? fromAccount : ownOnly) << now->name;
        // Only a project with a version took over the account's settings, so only there can local
        // ones have been left out.
        if (now->version)
            if (const QStringList left = leftOutOf(was.settings, now->settings); !left.isEmpty())
                notTaken << QStringLiteral("项目“%1”本机旧设置中的%2没有采用").arg(now->name, left.join(QStringLiteral("、")));
    }
    QStringList parts;
    if (!fromAccount.isEmpty())
        parts << QStringLiteral("已从账号取回项目%1的设置（严格校验、备份文件夹结构、代理和备份盘文件夹）").arg(quotedNames(fromAccount));
    parts << notTaken;
    if (!ownOnly.isEmpty())
        parts << QStringLiteral("项目%1在账号上没有，保留为本机项目").arg(quotedNames(ownOnly));
    if (!parts.isEmpty())
        m_window.addAlert(parts.join(QStringLiteral("；")) + QStringLiteral("。"));
}

// Gives a copy, not a reference: a change made to it does not reach the book and has to go through
// updateProject(). A name with an empty key finds nothing.
std::optional<ZelkProject> ProjectBook::project(const QString &named) const
{
    const QString key = projectNameKey(named);
    if (key.isEmpty())
        return std::nullopt;
    for (const ZelkProject &p : m_projectBook)
        if (projectNameKey(p.name) == key)
            return p;
    return std::nullopt;
}

// Finds the project by name key or makes it. An existing one comes back untouched, whatever the
// current copy settings are; a new one keeps those settings and is saved, announced and scheduled
// for sync before the call returns. A blank name gives nothing.
std::optional<ZelkProject> ProjectBook::ensureProject(const QString &named)
{
    const QString name = named.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    if (auto existing = project(name))
        return existing;
    ZelkProject p = newProject(name);
    ProjectChoices::keep(p.settings, m_copySettings.strict(), rawValue(m_copySettings.backupFolderStructure()),
                         ProxyChoice{m_copySettings.proxyOn(), m_copySettings.proxyPreset()});
    m_projectBook.push_back(p);
    saveProjectBook();
    Q_EMIT projectBookChanged();
    m_sync.scheduleProjectSync();
    return p;
}

// The one way to edit a single project in place. When editProject() reports no edit, nothing is
// saved, signalled or sent; otherwise the save comes before the signal, so listeners that read the
// store find the new state.
void ProjectBook::updateProject(const QUuid &id, const ProjectChange &change)
{
    if (!editProject(m_projectBook, id, change))
        return;
    saveProjectBook();
    Q_EMIT projectBookChanged();
    m_sync.scheduleProjectSync();
}

// A project made here first gets the current copy settings from ensureProject(). The run's own
// preferences then replace them, since the settings may have changed after the run was set up.
void ProjectBook::recordProjectRun(const QString &projectName, const CopyPreferences &preferences)
{
    const auto p = ensureProject(projectName);
    if (!p)
        return;
    updateProject(p->id, [&](ZelkProject &project) {
        ProjectChoices::keep(project.settings, preferences.strict, rawValue(preferences.folders), preferences.proxy);
    });
}

// ---- Drive folders ----

std::vector<QUrl> ProjectBook::mountedFolders(const ZelkProject &project) const
{
    std::vector<QUrl> out;
    if (project.settings.drives.empty())
        return out;
    // With looks off the window's thread the last look alone answers, and a folder it does not
    // hold counts as not mounted. Otherwise the volumes are asked here, and the caller waits for
    // them.
    if (looksOffThread()) {
        for (const DriveFolder &d : project.settings.drives)
            if (const FolderFound *f = found(d); f && f->url)
                out.push_back(*f->url);
        return out;
    }
    const std::vector<DriveVolume> volumes = driveVolumes();
    for (const DriveFolder &d : project.settings.drives)
        if (const auto url = d.mountedURL(volumes))
            out.push_back(*url);
    return out;
}

std::vector<DriveFolder> ProjectBook::missingDrives(const ZelkProject &project) const
{
    std::vector<DriveFolder> out;
    if (project.settings.drives.empty())
        return out;
    if (looksOffThread()) {
        // The counterpart of mountedFolders(): a folder the last look does not hold is missing
        // here, so a newly remembered one shows as missing until the next look comes in.
        for (const DriveFolder &d : project.settings.drives)
            if (const FolderFound *f = found(d); !f || !f->url)
                out.push_back(d);
        return out;
    }
    const std::vector<DriveVolume> volumes = driveVolumes();
    for (const DriveFolder &d : project.settings.drives)
        if (!d.mountedURL(volumes))
            out.push_back(d);
    return out;
}

QVariantList ProjectBook::missingDrives(const QVariant &project) const
{
    // The view's map serves only for its name. The drives are read from the book, so an outdated
    // map still gets the present ones.
    QVariantList out;
    QStringList destinations;
    for (const QUrl &d : m_setup.destinations())
        destinations << folderKey(d);
    if (const auto p = this->project(project.toMap().value(QStringLiteral("name")).toString()))
        for (const DriveFolder &d : p->settings.drives) {
            if (shownMountedURL(d))
                continue;
            // Without looks off the thread there is no silence to report, and each unmounted
            // folder gets a row with an empty silent drive.
            const FolderFound *f = looksOffThread() ? found(d) : nullptr;
            // A destination on a drive that keeps silent is its own row, which says so.
            if (f && !f->silentAt.isEmpty() && destinations.contains(f->silentAt))
                continue;
            QVariantMap row = shownDrive(d);
            row.insert(QStringLiteral("silentDrive"), f ? f->silentDrive : QString());
            out.append(row);
        }
    return out;
}

int ProjectBook::shownDriveSameLabel(const DriveFolder &folder) const
{
    // Stays 0 unless lookAt() found several volumes the folder could be on; two drives of the same
    // label give 2.
    const FolderFound *f = looksOffThread() ? found(folder) : nullptr;
    return f ? f->sameLabel : 0;
}

std::optional<QUrl> ProjectBook::shownMountedURL(const DriveFolder &folder) const
{
    if (looksOffThread()) {
        const FolderFound *f = found(folder);
        return f ? f->url : std::nullopt;
    }
    // Each folder is asked once, and "not mounted" is kept like a hit. The views can ask for row
    // after row without going to the drives again, until forgetShownDriveFolders() empties the
    // list.
    for (const auto &[known, url] : m_shownDriveFolders)
        if (known == folder)
            return url;
    if (!m_shownDriveVolumes)
        m_shownDriveVolumes = driveVolumes();
    const auto url = folder.mountedURL(*m_shownDriveVolumes);
    m_shownDriveFolders.emplace_back(folder, url);
    return url;
}

bool ProjectBook::shownDrivePlugged(const DriveFolder &folder) const
{
    if (looksOffThread()) {
        if (const FolderFound *f = found(folder))
            return f->plugged;
        // The last look does not cover this folder yet, for instance one just added to a project.
        // The listed volumes answer in the meantime.
        return std::any_of(m_listedDriveVolumes->begin(), m_listedDriveVolumes->end(),
                           [&](const DriveVolume &v) { return folder.sameDrive(v); });
    }
    if (!m_shownDriveVolumes)
        m_shownDriveVolumes = driveVolumes();
    return std::any_of(m_shownDriveVolumes->begin(), m_shownDriveVolumes->end(),
                       [&](const DriveVolume &v) { return folder.onDrive(v, *m_shownDriveVolumes); });
}

// Gives folders kept by label alone the UUID of the drive they are on. Candidates are picked here
// by label, a worker checks that the folder is really there, and the book is changed back on the
// main thread after the volumes have been read again, since a drive may have been swapped in
// between.
void ProjectBook::adoptDriveUuids()
{
    const bool byName = std::any_of(m_projectBook.begin(), m_projectBook.end(), [](const ZelkProject &p) {
        return std::any_of(p.settings.drives.begin(), p.settings.drives.end(), [](const DriveFolder &d) { return !d.uuid; });
    });
    if (!byName)
        return;
    struct Found {
        QUuid project;
        DriveFolder kept;
        QString uuid;
    };
    const std::vector<DriveVolume> volumes = driveVolumes();
    std::vector<Found> candidates;
    for (const ZelkProject &p : m_projectBook)
        for (const DriveFolder &d : p.settings.drives)
            if (const DriveVolume *drive = d.namedDriveWithUuid(volumes))
                candidates.push_back({p.id, d, *drive->uuid});
    if (candidates.empty())
        return;
    // The worker gets copies of the candidates and volumes, so it never reads the book, which the
    // main thread may be changing. The project is carried by id for the same reason.
    m_folderChecks.start([this, candidates, volumes] {
        std::vector<Found> there;
        for (const Found &c : candidates)
            if (c.kept.mountedURL(volumes))
                there.push_back(c);
        if (there.empty())
            return;
        MainThread::post(this, [this, there] {
            for (const Found &f : there) {
                // Still the only volume of that name, and still that drive.
                const std::vector<DriveVolume> now = driveVolumes();
                const DriveVolume *drive = f.kept.namedDriveWithUuid(now);
                if (!drive || drive->uuid != f.uuid)
                    continue;
                updateProject(f.project, [&](ZelkProject &p) {
                    auto &drives = p.settings.drives;
                    // The project may have been edited while the worker ran. A folder no longer
                    // kept exactly as it was is left alone.
                    const auto kept = std::find(drives.begin(), drives.end(), f.kept);
                    if (kept == drives.end())
                        return;
                    DriveFolder upgraded = *kept;
                    upgraded.uuid = f.uuid;
                    // A folder remembered on that drive since stays the drive's one folder.
                    const bool known = std::any_of(drives.begin(), drives.end(),
                                                   [&](const DriveFolder &d) { return d.sameDrive(upgraded); });
                    if (known)
                        drives.erase(kept);
                    else
                        *kept = upgraded;
                });
            }
            forgetShownDriveFolders();
        });
    });
}

bool ProjectBook::shownDriveAnswering(const DriveFolder &folder) const
{
    // An unknown folder counts as answering, so a drive is shown as silent only after a look has
    // met its silence.
    const FolderFound *f = looksOffThread() ? found(folder) : nullptr;
    return !f || f->answering;
}

QVariantMap ProjectBook::shownDrive(const DriveFolder &folder) const
{
    QVariantMap row{{QStringLiteral("label"), folder.label()},
                    {QStringLiteral("volume"), folder.volume},
                    {QStringLiteral("folder"), folder.folder},
                    {QStringLiteral("plugged"), shownDrivePlugged(folder)},
                    {QStringLiteral("sameLabel"), shownDriveSameLabel(folder)}};
    Silence::setAnswers(row, shownDriveAnswering(folder));
    return row;
}

// The pointer leads into m_look and is good only until tookLook() puts a new look there, so it is
// used at once and not kept.
const ProjectBook::FolderFound *ProjectBook::found(const DriveFolder &folder) const
{
    for (const FolderFound &f : m_look.folders)
        if (f.folder == folder)
            return &f;
    return nullptr;
}

std::optional<DriveFolder> ProjectBook::destinationFolder(const QUrl &url) const
{
    if (!looksOffThread())
        return DriveFolder::fromUrl(url);
    const QString path = folderKey(url);
    for (const auto &[known, folder] : m_look.destinations)
        if (known == path)
            return folder;
    // The destination is newer than the last look. It is worked out from the path as it stands,
    // against answering volumes only, so that a hung drive is left out; the next look replaces
    // this with an answer that has links resolved.
    std::vector<DriveVolume> answering;
    for (const DriveVolume &v : *m_listedDriveVolumes)
        if (v.answering)
            answering.push_back(v);
    return DriveFolder::fromPath(path, answering);
}

void ProjectBook::setListedDriveVolumes(std::optional<std::vector<DriveVolume>> volumes)
{
    m_listedDriveVolumes = std::move(volumes);
    adoptDriveUuids();
    // Without a list there is nothing to look over off the thread, so the timer rests until a list
    // comes again.
    if (!m_listedDriveVolumes) {
        if (m_lookTimer)
            m_lookTimer->stop();
        return;
    }
    if (!m_lookTimer) {
        m_lookTimer = new QTimer(this);
        // Folders made or removed on a drive send no word: they are looked for. Twice a second:
        // a drive that stops answering is then told everywhere within the drives' 1 s patience
        // and half a second more.
        m_lookTimer->setInterval(500);
        connect(m_lookTimer, &QTimer::timeout, this, &ProjectBook::lookAtDriveFolders);
    }
    // Starting a running timer begins its 500 ms anew, and the look right after it takes in the
    // new list without waiting for the first tick.
    m_lookTimer->start();
    lookAtDriveFolders();
}

void ProjectBook::lookAtDriveFolders()
{
    if (!looksOffThread())
        return;
    // At most one look is out. Requests made meanwhile fold into one mark: a look that takes 1.6 s
    // sees three ticks pass and is followed by a single further look.
    if (m_lookOut) {
        m_lookAgain = true;
        return;
    }
    m_lookOut = true;
    std::vector<DriveFolder> folders;
    // A folder kept by two projects is looked at once; found() compares folders, so the one answer
    // serves both.
    for (const ZelkProject &p : m_projectBook)
        for (const DriveFolder &d : p.settings.drives)
            if (std::find(folders.begin(), folders.end(), d) == folders.end())
                folders.push_back(d);
    QStringList destinations;
    for (const QUrl &d : m_setup.destinations())
        destinations << folderKey(d);
    QPointer<ProjectBook> self(this);
    // Everything the worker needs is passed as a copy, since the book, the destinations and the
    // volume list may change while it runs. The guarded pointer is tested only back on the main
    // thread.
    m_looks.start([self, folders, destinations, volumes = *m_listedDriveVolumes] {
        DriveLook look = lookAt(folders, destinations, volumes);
        MainThread::post([self, look = std::move(look)]() mutable {
            if (self)
                self->tookLook(std::move(look));
        });
    });
}

// Runs on a worker and uses its arguments alone. It sorts folders and destinations by the volume
// they are on, puts one question to each volume and writes the answers back by index. A volume
// that does not answer in time marks its own folders as silent and leaves the answers of the
// others as they are.
ProjectBook::DriveLook ProjectBook::lookAt(const std::vector<DriveFolder> &folders, const QStringList &destinations,
                                           const std::vector<DriveVolume> &volumes)
{
    std::vector<DriveVolume> answering;
    for (const DriveVolume &v : volumes)
        if (v.answering)
            answering.push_back(v);
    DriveLook out;
    // The folder's drive, mounted at `drive`, keeps silent.
    const auto keepsSilent = [](FolderFound &f, const QString &drive) {
        f.plugged = true;
        f.answering = false;
        // A drive at /media/A with the folder Film gives /media/A/Film, and with no folder
        // /media/A. missingDrives() compares this path with the destinations, so it has to have
        // the form of their keys.
        f.silentAt = f.folder.folder.isEmpty() ? drive : drive + u'/' + f.folder.folder;
        f.silentDrive = drive;
    };
    // What is asked of one volume is asked in one question, which waits for that volume alone.
    std::map<QString, std::vector<size_t>> foldersOn, destinationsOn;
    for (const DriveFolder &d : folders) {
        // Starts as not plugged in, yet answering. With no matching volume it stays so, which
        // keeps an unplugged drive apart from a silent one.
        FolderFound f{d, std::nullopt, false, true, 0, {}, {}};
        // The drives the folder may be on: the one of its UUID, else (kept by label alone) those
        // of its label. Silence is a drive's own: another drive of the label keeps its state.
        std::vector<const DriveVolume *> on;
        for (const DriveVolume &v : volumes)
            if (d.uuid ? d.sameDrive(v) : (!v.name.isEmpty() && v.name == d.volume))
                on.push_back(&v);
        // Which of several volumes holds the folder can't be told from the list, so none is asked:
        // the folder counts as plugged in, has no URL, and the number of volumes is passed on.
        if (on.size() > 1) {
            f.plugged = true;
            f.sameLabel = int(on.size());
        } else if (on.size() == 1 && !on.front()->answering) {
            // The volume is already known to be silent, so it is not asked again and the look does
            // not wait for it.
            keepsSilent(f, on.front()->url);
        } else if (on.size() == 1) {
            f.plugged = true;
            // The index the entry gets with the push_back below. An index stays right while the
            // list grows, where a pointer could be left behind when the vector moves.
            foldersOn[on.front()->url].push_back(out.folders.size());
        }
        out.folders.push_back(std::move(f));
    }
    for (const QString &path : destinations) {
        // A first answer from the path as given. It stands if the drive does not answer or the
        // path can't be resolved.
        out.destinations.emplace_back(path, DriveFolder::fromPath(path, answering));
        if (const DriveVolume *v = holdingDrive(path, answering))
            destinationsOn[v->url].push_back(out.destinations.size() - 1);
    }
    QStringList asked;
    for (const auto &[url, _] : foldersOn)
        asked << url;
    // A volume that has both folders and destinations on it is put on the list once and gets both
    // in one question.
    for (const auto &[url, _] : destinationsOn)
        if (!asked.contains(url))
            asked << url;
    for (const QString &url : asked) {
        std::vector<DriveFolder> theFolders;
        for (size_t i : foldersOn[url])
            theFolders.push_back(out.folders[i].folder);
        QStringList paths;
        for (size_t i : destinationsOn[url])
            paths << out.destinations[i].first;
        struct Answers {
            std::vector<std::optional<QUrl>> urls;
            QStringList resolved;
        };
        // Shared with the question, which may still be running and writing after ask() has stopped
        // waiting. For that reason the results are read only when it answered.
        auto answers = std::make_shared<Answers>();
        const bool answered = VolumeProbe::instance().ask(
            QStringLiteral("drive-folders:") + url, [url, answers, theFolders, paths, answering] {
                // Asked of the drive itself every time: a FUSE drive answers stat from the
                // kernel's cache for a while after it stops, which would hide its silence.
                struct statvfs fs;
                (void)::statvfs(QFile::encodeName(url).constData(), &fs);
                for (const DriveFolder &d : theFolders)
                    answers->urls.push_back(d.mountedURL(answering));
                for (const QString &p : paths)
                    answers->resolved << QFileInfo(p).canonicalFilePath();
            });
        // The answers were added in the order of this list, so the k-th URL belongs to the k-th
        // index in it.
        const std::vector<size_t> &fs = foldersOn[url];
        for (size_t k = 0; k < fs.size(); ++k) {
            FolderFound &f = out.folders[fs[k]];
            if (!answered) {
                keepsSilent(f, url);
                continue;
            }
            f.url = answers->urls[k];
            f.plugged = f.plugged || f.url.has_value();
        }
        const std::vector<size_t> &ds = destinationsOn[url];
        // The resolved path is empty when the destination does not exist, and the first answer
        // then stays. Otherwise a destination reached through a link is known by the folder it
        // leads to.
        for (size_t k = 0; answered && k < ds.size(); ++k)
            if (const QString &real = answers->resolved[k]; !real.isEmpty())
                out.destinations[ds[k]].second = DriveFolder::fromPath(real, answering);
    }
    return out;
}

void ProjectBook::tookLook(DriveLook look)
{
    // Cleared before the repeat below, which would otherwise take this look as still out and only
    // set the mark again.
    m_lookOut = false;
    // A look that found nothing new is dropped. Without this test the timer would make the views
    // ask for their drives twice a second and try the project folders again each time.
    if (!(look == m_look)) {
        m_look = std::move(look);
        forgetShownDriveFolders();
        restoreReturnedProjectFolders();
    }
    // The mark is cleared as it is read, so however many requests came in, one repeat follows.
    if (std::exchange(m_lookAgain, false))
        lookAtDriveFolders();
}

// Drops both caches together, since the folder answers were worked out from the cached volumes.
// The counter goes up each time, so what reads it sees a new value even if the drives turn out the
// same.
void ProjectBook::forgetShownDriveFolders()
{
    m_shownDriveVolumes.reset();
    m_shownDriveFolders.clear();
    ++m_drivesShown;
    Q_EMIT drivesShownChanged();
}

// A project keeps one folder per drive: entries on the same drive go before the new one is added
// at the end. With Old remembered on drive A, remembering New on A leaves New alone, while a
// folder on drive B stays. The volumes are passed along to compare folders that may be kept by
// label.
void ProjectBook::rememberDrive(const QUrl &url, const QUuid &id)
{
    const auto folder = destinationFolder(url);
    if (!folder)
        return;
    const std::vector<DriveVolume> volumes = driveVolumes();
    updateProject(id, [&](ZelkProject &p) {
        auto &drives = p.settings.drives;
        drives.erase(std::remove_if(drives.begin(), drives.end(),
                                    [&](const DriveFolder &d) { return d.sameDrive(*folder, volumes); }),
                     drives.end());
        drives.push_back(*folder);
    });
}

// Answers at once and so waits for the drive on the calling thread; checkProjectFolder() asks the
// same question on a worker and answers by signal.
bool ProjectBook::projectFolderExists(const QUrl &volume) const
{
    const auto current = currentProject();
    if (!current)
        return false;
    const auto name = safeProjectFolder(current->name);
    return name && isFolder(volume.toLocalFile() + u'/' + *name);
}

void ProjectBook::checkProjectFolder(const QUrl &volume)
{
    const auto current = currentProject();
    const auto name = current ? safeProjectFolder(current->name) : std::nullopt;
    if (!name) {
        // Queued, so that the signal comes after the call has returned here too, as it does when a
        // worker has to look.
        QMetaObject::invokeMethod(this, [this, volume] { Q_EMIT projectFolderChecked(volume, false); },
                                  Qt::QueuedConnection);
        return;
    }
    // The path is settled before the worker starts. A change of project while the drive is being
    // asked does not alter what this answer is about.
    const QString path = volume.toLocalFile() + u'/' + *name;
    m_folderChecks.start([this, volume, path] {
        const bool exists = isFolder(path);
        MainThread::post(this, [this, volume, exists] { Q_EMIT projectFolderChecked(volume, exists); });
    });
}

namespace {
// Makes the project's folder at path (and the folders above it); 0, or the errno of the failure.
int makeProjectFolder(const std::optional<QString> &name, const QString &path)
{
    if (!name)
        return EINVAL;
    // mkpath() tells only success or failure. With errno cleared first, a value found afterwards
    // stems from this attempt, and EIO stands in when none was left.
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return errno ? errno : EIO;
    // The last folder is made by a direct call, which gives an exact error. If the name is taken
    // by a folder, that is a success, whoever made it; if it is taken by a file, EEXIST is
    // returned.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        const int e = errno;
        if (!(e == EEXIST && isFolder(path)))
            return e;
    }
    return 0;
}
} // namespace

void ProjectBook::addProjectFolder(const QUrl &volume)
{
    const auto current = currentProject();
    // Without a current project there is no folder name to make, so the volume itself becomes the
    // destination and nothing is remembered.
    if (!current) {
        m_setup.addNewDestination(volume);
        return;
    }
    const auto name = safeProjectFolder(current->name);
    // If the name can't serve as a folder, the path is the volume itself. makeProjectFolder() then
    // returns EINVAL for the missing name, so the step that adds and remembers the folder is not
    // reached.
    const QString path = QDir::cleanPath(volume.toLocalFile() + u'/' + name.value_or(QString()));
    const QString failed = QStringLiteral("无法在 “") + QFileInfo(QDir::cleanPath(volume.toLocalFile())).fileName()
                           + QStringLiteral("” 上新建文件夹：");
    // Shared by both ways of making the folder. The id is taken now, so the folder is remembered
    // for the project it was made for, even if another one is current by the time the set-up has
    // looked at it.
    const auto made = [this, path, id = current->id] {
        // The folder may be cached as not mounted from before it existed, so the caches go first
        // and a new look is asked for.
        forgetShownDriveFolders();
        lookAtDriveFolders();
        const QUrl folder = folderUrl(path);
        m_setup.addNewDestination(folder, [this, folder, id](bool) { rememberDrive(folder, id); });
    };
    if (looksOffThread()) {
        // Asked and made off the window's thread: the drive may hang.
        struct Making {
            QString refusal;
            int error = 0;
        };
        // Filled by the worker and read in the answer. It is shared because a drive that hangs can
        // leave the worker running after the answer has come as "not answered".
        auto making = std::make_shared<Making>();
        VolumeProbe::instance().look(
            QStringLiteral("project-folder:") + path,
            [making, volume, name, path] {
                // Refused before the folder is made: nothing is left behind on a drive that can't serve.
                making->refusal = backupFolderRefusal(volume.toLocalFile());
                if (making->refusal.isEmpty())
                    making->error = makeProjectFolder(name, path);
            },
            this, [this, making, volume, failed, made](bool answered) {
                // The order matters: without an answer neither field may be read, and after a
                // refusal no folder was attempted, so the error would still be 0 and look like
                // success.
                if (!answered)
                    m_window.setAlert(m_setup.silenceOf(volume.toLocalFile()) + QStringLiteral("。"));
                else if (!making->refusal.isEmpty())
                    m_window.setAlert(making->refusal);
                else if (making->error)
                    m_window.setAlert(failed + systemErrorText(making->error));
                else
                    made();
            });
        return;
    }
    // Refused before the folder is made: nothing is left behind on a drive that can't serve.
    if (QString why = backupFolderRefusal(volume.toLocalFile()); !why.isEmpty()) {
        m_window.setAlert(why);
        return;
    }
    if (const int error = makeProjectFolder(name, path)) {
        m_window.setAlert(failed + systemErrorText(error));
        return;
    }
    made();
}

// Adds the folder as a destination and remembers it for the project only once the set-up has dealt
// with it. It is then remembered if it is no drive's root, a project is current and the folder
// really stands among the destinations, which is checked in the list itself rather than taken from
// the callback's argument.
void ProjectBook::addExistingProjectFolder(const QUrl &folder)
{
    m_setup.addNewDestination(folder, [this, folder](bool) {
        const QString path = folderKey(folder);
        // A drive's root serves as a destination but is no project folder.
        if (looksOffThread()) {
            // The listed volumes tell a drive's root by comparing text alone; the other branch has
            // to ask the file system for the mount point.
            if (std::any_of(m_listedDriveVolumes->begin(), m_listedDriveVolumes->end(),
                            [&](const DriveVolume &v) { return v.url == path; }))
                return;
        } else if (const auto space = volumeSpace(path); space && QDir::cleanPath(space->mountPoint) == path) {
            return;
        }
        const auto current = currentProject();
        if (!current)
            return;
        const std::vector<QUrl> &destinations = m_setup.destinations();
        const bool listed = std::any_of(destinations.begin(), destinations.end(),
                                        [&](const QUrl &d) { return folderKey(d) == path; });
        if (listed)
            rememberDrive(folder, current->id);
    });
}

// Puts the current project's folders back on the set-up when their drive returns, which a changed
// look tells. Folders already listed, used as a source or dismissed by the user are passed over.
// It stays out while a copy runs and after prepareCopy(), whose copy has one named destination.
void ProjectBook::restoreReturnedProjectFolders()
{
    if (!m_pages.setupShown() || runUnderWay() || m_namedFolderOnly)
        return;
    const auto current = currentProject();
    if (!current)
        return;
    for (const QUrl &url : mountedFolders(*current)) {
        const QString path = folderKey(url);
        // Fetched again for each folder, because setDestinations() below replaces the list. That
        // way the second returned folder is added to the first instead of taking its place.
        const std::vector<QUrl> &destinations = m_setup.destinations();
        const std::vector<SourceItem> &sources = m_setup.items();
        const bool listed = std::any_of(destinations.begin(), destinations.end(),
                                        [&](const QUrl &d) { return folderKey(d) == path; });
        const bool isSource = std::any_of(sources.begin(), sources.end(),
                                          [&](const SourceItem &s) { return folderKey(s.url) == path; });
        if (listed || isSource || m_setup.dismissedProjectFolders().contains(path))
            continue;
        std::vector<QUrl> more = destinations;
        more.push_back(folderUrl(path));
        m_setup.setDestinations(std::move(more));
    }
}

const std::vector<CardRecord> &ProjectBook::history() const { return m_history.records(); }
const HistoryRowFacts *ProjectBook::rowFacts(const QUuid &id) const { return m_history.rowFacts(id); }
bool ProjectBook::recordSaved(const QUuid &id) const { return m_history.recordSaved(id); }

QString ProjectBook::unsavedReason() const { return m_history.unsavedReason(); }

std::vector<QUrl> ProjectBook::currentProjectFolders() const
{
    const std::optional<ZelkProject> current = currentProject();
    return current ? mountedFolders(*current) : std::vector<QUrl>{};
}

void ProjectBook::applyChoicesOf(const ZelkProject &project, CopyPreferences &preferences) const
{
    ProjectChoices::of(project.settings).applyTo(preferences);
}

// Works out where a copy goes when a destination is one of the project's own folders. For a
// project with the folder name Film kept on A, the destinations /media/A/Film and /media/B become
// /media/A/Film and /media/B/Film. If no destination is such a folder, the list comes back as
// given and the second value is true; once one is, that value is false, even if no path changes.
ProjectBook::CopyPlan ProjectBook::copyPlan(const std::vector<QUrl> &destinations, const QString &projectName,
                                      BackupFolderStructure structure) const
{
    const CopyPlan unchanged{destinations, true};
    const auto p = project(projectName);
    const auto folderName = p ? safeProjectFolder(p->name) : std::nullopt;
    if (!p || !folderName || p->settings.drives.empty())
        return unchanged;
    std::vector<bool> isProjectFolder;
    // The mounted volumes matter only to a folder kept by name alone.
    const bool byName = std::any_of(p->settings.drives.begin(), p->settings.drives.end(),
                                    [](const DriveFolder &d) { return !d.uuid; });
    const std::vector<DriveVolume> volumes = byName ? driveVolumes() : std::vector<DriveVolume>{};
    for (const QUrl &d : destinations) {
        // One entry per destination, in the same order and also for one without a folder: the loop
        // below picks them by the same index.
        const auto folder = destinationFolder(d);
        isProjectFolder.push_back(folder && std::any_of(p->settings.drives.begin(), p->settings.drives.end(),
                                                        [&](const DriveFolder &known) {
                                                            return known.sameDriveFolder(*folder, volumes);
                                                        }));
    }
    if (std::none_of(isProjectFolder.begin(), isProjectFolder.end(), [](bool b) { return b; }))
        return unchanged;
    CopyPlan plan{destinations, false};
    // This structure leaves the paths as they are, but the second value already says that a
    // project folder was recognised.
    if (structure == BackupFolderStructure::roll)
        return plan;
    for (size_t i = 0; i < destinations.size(); ++i)
        if (!isProjectFolder[i])
            plan.destinations[i] = folderUrl(destinations[i].toLocalFile() + u'/' + *folderName);
    return plan;
}

void ProjectBook::chooseProject(const QString &name, const QList<QUrl> &cards)
{
    // The picker is closed here too, so it does not stay open over a copy that has started
    // meanwhile.
    if (runUnderWay()) {
        setProjectPicker(std::nullopt);
        return;
    }
    const auto chosen = ensureProject(name);
    if (!chosen) {
        setProjectPicker(std::nullopt);
        return;
    }
    // Copied before the picker is closed, because closing clears it and the copy is needed to tell
    // a switch of project from a new copy.
    const std::optional<ProjectPickerRequest> request = m_projectPicker;
    setProjectPicker(std::nullopt);
    // No request counts as a new copy. A switch stays on the set-up already shown, so the page is
    // not begun again and the project is merely opened on it.
    if (!request || !request->switching) {
        m_setup.keepHandedInSources();
        m_pages.beginOffload(chosen->name);
    }
    openOnSetup(*chosen, cards);
}

void ProjectBook::openProjectCopy(const QString &name)
{
    if (runUnderWay())
        return;
    const auto chosen = ensureProject(name);
    if (!chosen)
        return;
    m_setup.keepHandedInSources();
    m_pages.beginOffload(chosen->name);
    openOnSetup(*chosen, {});
}

void ProjectBook::takeCurrentChoices()
{
    if (const auto current = project(m_copySettings.projectName()))
        ProjectChoices::of(current->settings).applyTo(m_setupChoices);
}

// Sets up a copy of a project into one named folder and reports through the callback whether it
// was taken. The callback comes at once with false when a copy runs or the name is blank,
// otherwise once the set-up has dealt with the folder.
void ProjectBook::prepareCopy(const QString &name, const QUrl &destination, std::function<void(bool taken)> then)
{
    const auto chosen = runUnderWay() ? std::nullopt : ensureProject(name);
    if (!chosen)
        return then(false);
    // The folder named is the copy's one destination: none of the project's drives, none left
    // from an earlier set-up. It counts once the look at it has taken it.
    m_namedFolderOnly = true;
    // This opening carries no destinations, so the list starts empty. The flag set before it keeps
    // restoreReturnedProjectFolders() from adding the project's drives while the folder is being
    // looked at.
    open(openingOf(*chosen), m_setupChoices, m_setup);
    const QString project = chosen->name;
    m_setup.addNewDestination(destination, [this, project, destination, then](bool added) {
        // The set-up may have moved on in the meantime. The folder counts as taken only if the
        // same project is still open and this is its one destination.
        const auto &now = m_setup.destinations();
        then(added && projectNameKey(m_copySettings.projectName()) == projectNameKey(project) && now.size() == 1
             && folderKey(now.front()) == folderKey(destination));
    });
}

void ProjectBook::openOnSetup(const ZelkProject &chosen, const QList<QUrl> &cards)
{
    // The destinations: the project's drive folders that are no source, else the folders its
    // remembered copy wrote that are still there.
    m_namedFolderOnly = false;
    Opening opening = openingOf(chosen);
    opening.cards.assign(cards.begin(), cards.end());
    const std::vector<QUrl> mounted = mountedFolders(chosen);
    // The remembered copy is asked for only when none of the project's folders is mounted. If
    // folders are mounted but all serve as sources, the set-up opens without destinations.
    const auto copy = mounted.empty() ? m_copySettings.rememberedCopy(chosen.name) : std::nullopt;
    for (const QUrl &url : mounted) {
        const QString path = folderKey(url);
        const bool isSource = std::any_of(m_setup.items().begin(), m_setup.items().end(),
                                          [&](const SourceItem &s) { return folderKey(s.url) == path; });
        if (!isSource)
            opening.destinations.push_back(url);
    }
    // A remembered copy exists here only if nothing was mounted, so the list replaced is an empty
    // one.
    if (copy && !looksOffThread())
        opening.destinations = copy->onlineDestinations().value_or(std::vector<QUrl>{});
    // Opened before the remembered folders are asked for, so the set-up shows at once and the
    // answer can later be checked against what it holds then.
    open(opening, m_setupChoices, m_setup);
    if (copy && looksOffThread()) {
        // Whether the remembered folders are still there is asked off the window's thread; they
        // come in when it answers, unless the set-up has moved on meanwhile.
        auto online = std::make_shared<std::optional<std::vector<QUrl>>>();
        const QString name = chosen.name;
        VolumeProbe::instance().look(
            QStringLiteral("remembered:") + projectNameKey(name), [copy = *copy, online] { *online = copy.onlineDestinations(); },
            this, [this, name, online](bool answered) {
                // The answer is dropped if another project was opened, a copy has started, or
                // destinations have come in meanwhile, by the user or from a returned drive:
                // setDestinations() would replace them.
                if (!answered || !*online || projectNameKey(m_copySettings.projectName()) != projectNameKey(name)
                    || !m_setup.destinations().empty() || runUnderWay())
                    return;
                std::vector<QUrl> folders;
                for (const QUrl &url : **online)
                    if (std::none_of(m_setup.items().begin(), m_setup.items().end(),
                                     [&](const SourceItem &s) { return folderKey(s.url) == folderKey(url); }))
                        folders.push_back(url);
                m_setup.setDestinations(std::move(folders));
            });
    }
}

void ProjectBook::setProjectPicker(std::optional<ProjectPickerRequest> request)
{
    m_projectPicker = std::move(request);
    Q_EMIT projectPickerChanged();
}

QVariant ProjectBook::projectPickerValue() const
{
    if (!m_projectPicker)
        return {};
    QVariantList cards;
    for (const QUrl &card : m_projectPicker->cards)
        cards.append(card);
    return QVariantMap{{QStringLiteral("cards"), cards}, {QStringLiteral("switching"), m_projectPicker->switching}};
}

// The reverse of projectPickerValue(): a null or invalid value closes the picker, and a map opens
// it. Missing keys read as no cards and as not switching.
void ProjectBook::setProjectPickerValue(const QVariant &value)
{
    if (value.isNull() || !value.isValid()) {
        setProjectPicker(std::nullopt);
        return;
    }
    const QVariantMap map = value.toMap();
    ProjectPickerRequest request;
    for (const QVariant &card : map.value(QStringLiteral("cards")).toList())
        request.cards.push_back(card.toUrl());
    request.switching = map.value(QStringLiteral("switching")).toBool();
    setProjectPicker(request);
}

void ProjectBook::openProjectPicker(const QList<QUrl> &cards, bool switching)
{
    setProjectPicker(ProjectPickerRequest{{cards.begin(), cards.end()}, switching});
}

QVariant ProjectBook::project(const QVariant &named) const
{
    const auto p = project(named.toString());
    if (!p)
        return {};
    // The project page also wants to know where each drive is mounted now.
    QVariantMap m = projectToVariant(*p);
    // These rows replace the plain ones under settings and add the mount state. The drives at the
    // top of the map stay as projectToVariant() wrote them, without it.
    QVariantList drives;
    for (const DriveFolder &d : p->settings.drives) {
        const auto mounted = shownMountedURL(d);
        QVariantMap row = shownDrive(d);
        row.insert(QStringLiteral("mountedURL"), mounted ? QVariant(*mounted) : QVariant());
        drives.append(row);
    }
    m.insert(QStringLiteral("settings"), QVariantMap{{QStringLiteral("drives"), drives}});
    return m;
}

QVariantMap ProjectBook::projectNamed(const QString &name) const
{
    // Asks no drive, unlike project(QVariant), so the map says nothing about where the folders are
    // mounted. An unknown name gives an empty map.
    const auto p = project(name);
    return p ? projectToVariant(*p) : QVariantMap();
}

QStringList ProjectBook::missingDriveLabels(const QString &name) const
{
    // Goes through the cached lookups, so the labels agree with the drives the views show. A
    // project that is not in the book gives an empty list, the same as one with all drives
    // mounted.
    QStringList labels;
    if (const auto p = project(name))
        for (const DriveFolder &d : p->settings.drives)
            if (!shownMountedURL(d))
                labels.append(d.label());
    return labels;
}

// The id has to be in upper case without braces, as the rows give it; the same id in lower case
// finds nothing.
QVariant ProjectBook::projectWithID(const QString &id) const
{
    for (const ZelkProject &p : m_projectBook)
        if (p.id.toString(QUuid::WithoutBraces).toUpper() == id)
            return projectToVariant(p);
    return {};
}

QVariantList ProjectBook::projectList() const
{
    QVariantList out;
    for (const ZelkProject &p : m_projectBook)
        out.append(projectToVariant(p));
    return out;
}

