/*
 * Keeps the sources, destinations and volumes as lists in the model, with the page-facing object
 * forwarding its reads and operations there, so both show one state. Paths are compared in the
 * form SetupLayout::standardPath gives. A folder may be a source or a destination but not both,
 * and the adders check this before they store anything. Detected cards are worked out from all
 * three lists, so a change to any of them also announces detectedCardsChanged. Project operations
 * find the current project by the name in the settings.
 */
#include "SetupFakeModel.h"

#include "SetupLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

// ---- Set-up panes ----

SetupFakeSources::SetupFakeSources(SetupFakeModel &model, SettingsStore &settings)
    : FakeSources(model, settings), m_setup(model)
{
}

QVariantList SetupFakeSources::itemRows() const { return m_setup.setupSourceList(); }
QVariantList SetupFakeSources::destinationRows() const { return m_setup.destinations(); }
QVariantList SetupFakeSources::volumeRows() const { return m_setup.volumes(); }
void SetupFakeSources::setVolumes(const QVariantList &v) { m_setup.setVolumes(v); }
QVariantList SetupFakeSources::detectedCards() const { return m_setup.detectedCards(); }
QVariantList SetupFakeSources::duplicateSources() const { return m_setup.duplicateSources(); }
qint64 SetupFakeSources::totalSourceBytes() const { return m_setup.fakeTotalSourceBytes(); }
void SetupFakeSources::addSource(const QUrl &folder) { m_setup.addSource(folder); }
void SetupFakeSources::addDestination(const QUrl &folder) { m_setup.addDestination(folder); }
void SetupFakeSources::removeDestination(const QVariant &url) { m_setup.removeDestination(url.toUrl()); }
void SetupFakeSources::pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                                  const QUrl &start, const QUrl &stayOn)
{
    m_setup.pickFolder(prompt, multiple, canCreate, then, start, stayOn);
}

namespace {

QString pathOf(const QUrl &url) { return SetupLayout::standardPath(url); }

// With a key, each entry is a map holding its location under that key (sources use "url"); without
// one the entry is the location itself, as for destinations. Only the entries are normalised here,
// so `path` must already be in standard form.
bool holds(const QVariantList &list, const QString &path, const char *key = nullptr)
{
    return std::any_of(list.begin(), list.end(), [&](const QVariant &v) {
        return SetupLayout::standardPath(key ? v.toMap().value(QLatin1String(key)) : v) == path;
    });
}

} // namespace

void SetupFakeModel::setVolumes(const QVariantList &v)
{
    // Stored before the signals go out, so a directly connected slot that reads the list back gets
    // the new one.
    m_volumes = v;
    projects()->forgetShownDriveFolders();   // as the real sources tell the book of every listing
    Q_EMIT setupSources->volumesChanged();
    Q_EMIT setupSources->detectedCardsChanged();
}

QVariantList SetupFakeModel::detectedCards() const
{
    QVariantList cards;
    for (const QVariant &v : m_volumes) {
        const QString root = SetupLayout::standardPath(v.toMap().value(QStringLiteral("url")));
        // Only the exact root counts as taken: with a card at /media/A, a source of /media/A/DCIM
        // leaves the card detected.
        if (v.toMap().value(QStringLiteral("cardLike")).toBool() && !holds(m_setupSources, root, "url") && !holds(m_destinations, root))
            cards << v;
    }
    return cards;
}


void SetupFakeModel::addSource(const QUrl &folder)
{
    // Recorded before the checks, so refused and repeated additions show up in the calls too.
    addSourceCalls << folder;
    const QString path = pathOf(folder);
    // A missing folder, a plain file or a repeated source is dropped without an alert or a signal.
    if (!QFileInfo(path).isDir() || holds(m_setupSources, path, "url"))
        return;
    if (holds(m_destinations, path)) {
        setAlert(QStringLiteral("“%1” 已经是目的地，不能同时作为源。").arg(QFileInfo(path).fileName()));
        return;
    }
    QString name = QFileInfo(path).fileName();
    // The folder's own name is only the fallback; a listed volume whose root is exactly this
    // folder gives the card its volume name.
    for (const QVariant &v : m_volumes)
        if (SetupLayout::standardPath(v.toMap().value(QStringLiteral("url"))) == path)
            name = v.toMap().value(QStringLiteral("name")).toString();
    // The id is new on each addition, so a folder cleared and added again is a different source to
    // whoever kept the old id.
    m_setupSources << QVariantMap{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                  {"url", QUrl::fromLocalFile(path)}, {"cardName", name}};
    Q_EMIT setupSources->sourcesChanged();
    Q_EMIT setupSources->detectedCardsChanged();
}

void SetupFakeModel::addDestination(const QUrl &folder)
{
    const QString path = pathOf(folder);
    if (!QFileInfo(path).isDir() || holds(m_destinations, path))
        return;
    if (holds(m_setupSources, path, "url")) {
        setAlert(QStringLiteral("“%1” 已经是源素材卡，不能同时作为目的地。").arg(QFileInfo(path).fileName()));
        return;
    }
    // Kept as a bare path, which is why lookups in this list pass no key to holds().
    m_destinations << path;
    Q_EMIT setupSources->destinationsChanged();
    Q_EMIT setupSources->detectedCardsChanged();
}

void SetupFakeModel::removeDestination(const QUrl &folder)
{
    const QString path = pathOf(folder);
    // The signals below go out even when nothing matched.
    m_destinations.removeIf([&](const QVariant &d) { return SetupLayout::standardPath(d) == path; });
    Q_EMIT setupSources->destinationsChanged();
    Q_EMIT setupSources->detectedCardsChanged();
}

void SetupFakeModel::clearSources()
{
    m_setupSources.clear();
    Q_EMIT setupSources->sourcesChanged();
    Q_EMIT setupSources->detectedCardsChanged();
}

void SetupFakeModel::addExistingProjectFolder(const QUrl &folder)
{
    addExistingCalls << folder;
    // This may refuse the folder, so the loop below checks that it really is a destination before
    // recording it.
    addDestination(folder);
    const QString path = pathOf(folder);
    for (const QVariant &v : m_volumes) {
        const QString root = SetupLayout::standardPath(v.toMap().value(QStringLiteral("url")));
        if (root == path)
            return;   // a drive's root is not recorded as the project's folder
        // The added slash keeps /media/AB from counting as inside /media/A, and the extra one in
        // mid() drops it again: volume "A" at /media/A with the folder /media/A/Film/Day1 records
        // "A|Film/Day1".
        if (path.startsWith(root + u'/') && project(settings()->projectName()).isValid() && holds(m_destinations, path))
            recordedFolders << v.toMap().value(QStringLiteral("name")).toString() + u'|' + path.mid(root.size() + 1);
    }
}

void SetupFakeModel::addProjectFolder(const QUrl &volume)
{
    const QVariant current = project(settings()->projectName());
    if (!current.isValid()) {
        // Without a current project there is no name to make a folder from, so the drive's root
        // itself becomes the destination.
        addDestination(volume);
        return;
    }
    const QString root = pathOf(volume);
    const QString folder = SetupLayout::projectFolderName(current.toMap().value(QStringLiteral("name")).toString());
    // Checked before mkpath, so an unusable name leaves nothing on the drive.
    if (!SetupLayout::projectFolderUsable(folder)) {
        setAlert(QStringLiteral("无法在 “%1” 上新建文件夹：“%2” 不能作为文件夹名").arg(QFileInfo(root).fileName(), folder));
        return;
    }
    // mkpath also succeeds when the folder is already there, so an existing project folder is
    // reused.
    if (!QDir(root).mkpath(folder)) {
        setAlert(QStringLiteral("无法在 “%1” 上新建文件夹：").arg(QFileInfo(root).fileName()));
        return;
    }
    addDestination(QUrl::fromLocalFile(root + u'/' + folder));
    // A drive that is not in the volume list has no name to record, so its folder is made but
    // leaves no entry.
    for (const QVariant &v : m_volumes)
        if (SetupLayout::standardPath(v.toMap().value(QStringLiteral("url"))) == root)
            recordedFolders << v.toMap().value(QStringLiteral("name")).toString() + u'|' + folder;
}

// Both flags are ignored: the whole of pickAnswer is handed over even when a single folder was
// asked for.
void SetupFakeModel::pickFolder(const QString &prompt, bool, bool, const QJSValue &then, const QUrl &start,
                                const QUrl &stayOn)
{
    pickPrompts << prompt;
    pickStarts << pathOf(start);
    pickStays << pathOf(stayOn);
    QVariantList answer;
    for (const QUrl &u : pickAnswer)
        answer << u;
    answerFolders(then, answer);
}

QVariant SetupFakeModel::project(const QVariant &named) const
{
    // Both sides are trimmed, composed and lower-cased, so " Film " finds "film", and an accented
    // letter matches its two-character form. A blank name gives an invalid QVariant, which callers
    // test with isValid().
    const QString key = named.toString().trimmed().normalized(QString::NormalizationForm_C).toLower();
    if (key.isEmpty())
        return {};
    for (const QVariant &p : bookList())
        if (p.toMap().value(QStringLiteral("name")).toString().trimmed().normalized(QString::NormalizationForm_C).toLower() == key)
            return p;
    return {};
}

QVariantList SetupFakeModel::missingDrives(const QVariant &project) const
{
    QVariantList missing;
    for (const QVariant &d : project.toMap().value(QStringLiteral("drives")).toList()) {
        const QString volume = d.toMap().value(QStringLiteral("volume")).toString();
        // Drives are matched by volume name alone, case included, wherever they are mounted. An
        // invalid project has no drives and gives an empty list.
        const bool mounted = std::any_of(m_volumes.begin(), m_volumes.end(), [&](const QVariant &v) {
            return v.toMap().value(QStringLiteral("name")).toString() == volume;
        });
        if (!mounted)
            missing << d;
    }
    return missing;
}

void SetupFakeModel::checkProjectFolder(const QUrl &volume)
{
    const QVariant current = project(settings()->projectName());
    const QString folder = current.isValid() ? SetupLayout::projectFolderName(current.toMap().value(QStringLiteral("name")).toString()) : QString();
    // Worked out now and carried into the timer, so a folder made after this call does not change
    // the answer. With no current project the answer is still sent, as false.
    const bool exists = current.isValid() && SetupLayout::projectFolderUsable(folder) && QFileInfo(pathOf(volume) + u'/' + folder).isDir();
    QTimer::singleShot(0, this, [this, volume, exists] { Q_EMIT projects()->projectFolderChecked(volume, exists); });
}

