// The volumes, sources and destinations; the cards among them are scanned by CardScans.
#include "Sources.h"
#include "setup/RoomRule.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QPointer>

#include <algorithm>

#include "OffloadEngine.h"
#include "history/RecordValue.h"
#include "setup/AutoStart.h"
#include "setup/CardDetection.h"
#include "setup/CardScans.h"
#include "settings/SetupChoices.h"
#include "setup/SetupProjects.h"
#include "setup/SetupRun.h"
#include "book/ProjectRecords.h"
#include "platform/Desktop.h"
#include "settings/CopyChoices.h"
#include "platform/Ejector.h"
#include "platform/FileManager.h"
#include "platform/Silence.h"
#include "platform/VolumeProbe.h"
#include "platform/SettingsStore.h"
#include "platform/FolderKey.h"
#include "platform/FolderLooks.h"
#include "platform/MainThread.h"
#include "ui/Window.h"

namespace {

// One settings key serves both ways: restoreDestinations reads the list under it and
// saveDestinations writes it, so a new spelling would leave the stored folders unread.
const QString kDestinationsKey = QStringLiteral("destinations");


// Despite its name, VolumeInfo::url holds a plain local path, which volumeMap turns into a QUrl
// for the views. The set can therefore be compared with folderKey results, as applyVolumes does.
QSet<QString> roots(const std::vector<VolumeInfo> &volumes)
{
    QSet<QString> out;
    for (const VolumeInfo &v : volumes)
        out.insert(v.url);
    return out;
}

// Each card's walk by its folder, with the counts it was taken at.
using CardWalkMap = std::map<QString, std::pair<SourceStats, std::shared_ptr<const OffloadEngine::ScanResult>>>;

} // namespace

// The cards' walks the looks at the room keep.
struct Sources::CardWalks : CardWalkMap {};

// Builds the list models and ties them to the signals, but emits nothing yet. The slots reach
// m_run, m_projects and m_autoStart, which are set in takeRunsAndBook, so that call must come
// before volumes are applied or sources join.
Sources::Sources(const Peers &peers, QObject *parent)
    : SetupRules(parent), m_history(peers.history), m_window(peers.window), m_desktop(peers.desktop),
      m_scans(new CardScans(peers.history, this)),
      m_scene(peers.scene), m_autoStartDelayMs(peers.autoStartDelayMs), m_choices(peers.choices),
      m_setupChoices(peers.setupChoices), m_settings(peers.settings), m_volumeWatch(peers.volumes),
      m_roomWalks(std::make_shared<CardWalks>())
{
    // The three volume lists share these roles because their rows come from the same maps:
    // volumeMap fills the drive's own facts, scanFacts the scan and earlier-copy ones. A key added
    // to either map needs its role here as well.
    const QStringList volumeRoles{QStringLiteral("url"),      QStringLiteral("path"),         QStringLiteral("name"),
                                  QStringLiteral("total"),    QStringLiteral("free"),         QStringLiteral("removable"),
                                  QStringLiteral("readOnly"), QStringLiteral("cardLike"),     QStringLiteral("scanned"),
                                  QStringLiteral("count"),    QStringLiteral("bytes"),        QStringLiteral("duplicateDate"),
                                  QStringLiteral("duplicateProject"), QStringLiteral("answering"),
                                  QStringLiteral("duplicate")};
    m_volumesModel = new MapListModel(volumeRoles, this);
    m_detectedCardsModel = new MapListModel(volumeRoles, this);
    m_driveSuggestionsModel = new MapListModel(volumeRoles, this);
    m_itemsModel = new MapListModel({QStringLiteral("id"), QStringLiteral("url"), QStringLiteral("path"),
                                     QStringLiteral("cardName"), QStringLiteral("scanned"), QStringLiteral("count"),
                                     QStringLiteral("bytes"), QStringLiteral("duplicateDate"),
                                     QStringLiteral("duplicateProject"), QStringLiteral("relativePath"),
                                     QStringLiteral("resumes"), QStringLiteral("duplicate")},
                                    this);
    m_destinationsModel = new MapListModel({QStringLiteral("url")}, this);
    // These rows carry no id at their top level, so the function digs it out of the nested source
    // map that duplicateSourceList writes.
    m_duplicateSourcesModel = new MapListModel({QStringLiteral("source"), QStringLiteral("record")}, this,
                                               [](const QVariantMap &row) {
                                                   return row.value(QStringLiteral("source")).toMap().value(QStringLiteral("id")).toString();
                                               });
    connect(this, &Sources::volumesChanged, this, [this] { m_volumesModel->setRows(volumeList()); });
    // duplicateSourcesChanged follows the sources, their scans and the history.
    for (auto signal : {&Sources::sourcesChanged, &Sources::destinationsChanged, &Sources::volumesChanged,
                        &Sources::duplicateSourcesChanged})
        connect(this, signal, this, &Sources::refreshItems);
    connect(this, &Sources::destinationsChanged, this, [this] { m_destinationsModel->setRows(destinationList()); });
    connect(this, &Sources::detectedCardsChanged, this, [this] { m_detectedCardsModel->setRows(detectedCardList()); });
    // After the three lists it is made of.
    for (auto signal : {&Sources::volumesChanged, &Sources::sourcesChanged, &Sources::destinationsChanged})
        connect(this, signal, this, [this] {
            // Qt runs directly connected slots in the order they were connected. The connections
            // above have therefore already refilled the volume, item and destination models when
            // this reads their rows; moved further up, it would mix new lists with old ones.
            m_driveSuggestionsModel->setRows(SetupLayout::diskSuggestions(m_volumesModel->rows(), m_itemsModel->rows(),
                                                                          m_destinationsModel->rows()));
        });
    connect(this, &Sources::duplicateSourcesChanged, this,
            [this] { m_duplicateSourcesModel->setRows(duplicateSourceList()); });
    // Which sources were copied before follows the sources and their scans (and the history,
    // as the owner tells).
    for (auto signal : {&Sources::sourcesChanged, &Sources::cardScansChanged})
        connect(this, signal, this, &Sources::duplicateSourcesChanged);
    // A tile's "continues" hint follows its backup folder as the looks find it.
    connect(&FolderLooks::instance(), &FolderLooks::changed, this, &Sources::refreshItems);
    connect(m_scans, &CardScans::changed, this, &Sources::cardScansChanged);
    connect(m_scans, &CardScans::scanned, this, &Sources::cardScanned);
    // Queued, so that heardSilence runs from this object's event loop and not inside whatever code
    // emitted the signal; it replaces the volume list, which a caller further up might still be
    // reading.
    connect(&VolumeProbe::instance(), &VolumeProbe::wentSilent, this, &Sources::heardSilence, Qt::QueuedConnection);
    // With a single thread the looks run one after another, which lets them share the map of card
    // walks without a lock.
    m_roomLooks.setMaxThreadCount(1);
    m_roomTimer = new QTimer(this);
    // A folder removed or put back shows within two seconds.
    m_roomTimer->setInterval(1000);
    connect(m_roomTimer, &QTimer::timeout, this, &Sources::lookAtRoom);
    // What the copy needs of each destination follows the sources, their counts and where
    // their backups go.
    for (auto signal : {&Sources::destinationsChanged, &Sources::volumesChanged, &Sources::sourcesChanged})
        connect(this, signal, this, [this] {
            // Set before the look is asked for, because lookAtRoom calls roomCards at once when it
            // is free. When a look is already under way the flag stays set and the follow-up look
            // rebuilds the backup paths.
            m_roomCardsStale = true;
            lookAtRoom();
        });
}

void Sources::watchRoom(bool on)
{
    // A repeated call with the same value changes nothing, so the running interval is not
    // restarted and no extra look is made.
    if (on == m_roomTimer->isActive())
        return;
    if (!on) {
        m_roomTimer->stop();
        return;
    }
    m_roomTimer->start();
    // The first look is made now instead of a full interval later. Stopping the timer ends the
    // regular looks, but a change of sources, destinations or volumes still asks for one.
    lookAtRoom();
}

// Returns one card per source, in the order of m_sources. Folders and backup paths come from the
// cache in m_roomCards; the counts are looked up anew on each call, so a scan that has just
// delivered is seen.
std::vector<Sources::RoomCard> Sources::roomCards()
{
    if (m_sources.empty())
        return {};
    // The backup path carries the project and the day.
    const QString key = m_choices.projectName() + u'\n'
        + QString::number(int(m_choices.backupFolderStructure())) + u'\n'
        + QDate::currentDate().toString(Qt::ISODate);
    // The key holds project name, folder structure and today's date, one per line. None of these
    // needs to raise a signal here: when the clock passes midnight the last line differs, and the
    // next look asks for the new day's backup folders.
    if (m_roomCardsStale || key != m_roomCardsKey) {
        m_roomCards.clear();
        const std::vector<QStringList> backups = m_run->backupFoldersNow(m_sources);
        for (size_t i = 0; i < m_sources.size(); ++i) {
            // The list of backup folders may be shorter than the sources; a source past its end
            // gets an empty list instead of an access out of range.
            RoomCard card{folderKey(m_sources[i].url), std::nullopt, i < backups.size() ? backups[i] : QStringList()};
            m_roomCards.push_back(std::move(card));
        }
        m_roomCardsKey = key;
        m_roomCardsStale = false;
    }
    // The counts go into a copy, so the cached cards keep none and cannot hand out old ones later.
    // The copy is also what the look's own thread works on.
    std::vector<RoomCard> cards = m_roomCards;
    for (size_t i = 0; i < cards.size() && i < m_sources.size(); ++i)
        if (const auto it = m_sourceStats.find(m_sources[i].id); it != m_sourceStats.end())
            cards[i].stats = it->second;
    return cards;
}

namespace {

// A card's walk, taken once while its counts stay; none while it can't be walked.
std::shared_ptr<const OffloadEngine::ScanResult> cardWalk(const QString &root, const SourceStats &stats, CardWalkMap &walks)
{
    auto walk = walks.find(root);
    // Both numbers must match for a kept walk to be used again. Taken at 10 files and 500 bytes,
    // it serves until the stats say, for example, 11 files and 620 bytes; then the folder is
    // walked anew.
    if (walk == walks.end() || walk->second.first.count != stats.count || walk->second.first.bytes != stats.bytes) {
        // A failed walk leaves the map as it was. An older entry still carries the counts that did
        // not match, so the next look tries the folder again.
        auto walked = OffloadEngine::scan(root);
        if (!walked)
            return nullptr;
        // The result is shared and constant: a look that still holds the earlier walk keeps it
        // alive when this entry is replaced.
        walk = walks.insert_or_assign(root, std::pair(stats, std::make_shared<const OffloadEngine::ScanResult>(std::move(*walked)))).first;
    }
    return walk->second.second;
}

} // namespace

// Takes copies of the volumes, destinations and cards on the window's thread, asks the drives from
// a worker, and hands the findings back to takeRoom. The worker touches none of the lists held by
// this object, so these may change while a drive is slow to answer.
void Sources::lookAtRoom()
{
    // One look at a time; a change meanwhile is looked at right after it.
    if (m_roomLookPending) {
        // A flag and not a count: however many changes come in during one look, a single further
        // look covers them all, since it reads the lists afresh.
        m_roomLookAgain = true;
        return;
    }
    m_roomLookPending = true;
    QStringList volumes;
    for (const VolumeInfo &v : m_volumes)
        volumes << v.url;
    const std::vector<QUrl> destinations = m_destinations;
    const std::vector<RoomCard> cards = roomCards();
    std::shared_ptr<VolumeProvider> provider = m_volumeWatch.sharedProvider();
    m_roomLooks.start([this, provider, volumes, destinations, cards, walks = m_roomWalks] {
        // Each drive is asked on a thread of its own: one that keeps silent holds neither this
        // look nor the window, and counts as not answering.
        RoomLook look;
        for (const QString &v : volumes) {
            // Owned jointly with the question, so that an answer arriving after ask has given up
            // writes into memory that still exists. It is read here after ask returned true.
            auto space = std::make_shared<VolumeCapacity>();
            if (VolumeProbe::instance().ask(QStringLiteral("room:") + v, [provider, v, space] { *space = provider->capacity(v); }))
                look.volumes.emplace_back(v, *space);
            else
                look.silentVolumes << v;
        }
        // The cards are walked here, the drives asked below.
        std::vector<RoomRule::Card> walked;
        for (const RoomCard &card : cards)
            if (card.stats)
                walked.push_back({cardWalk(card.root, *card.stats, *walks), {card.stats->bytes, card.stats->count, 1},
                                  card.backups});
        // The copy's need of each destination, added up by volume by the start's own rule.
        std::vector<std::optional<RoomRule::Destination>> asked;
        // Each destination adds exactly one entry to asked and one to look.destinations, whatever
        // it answers. The refusals are matched by index afterwards, so a path through this loop
        // that added to just one of them would shift the reasons onto the wrong folders.
        for (size_t i = 0; i < destinations.size(); ++i) {
            const QString path = folderKey(destinations[i]);
            struct Answer {
                RoomLook::Destination d;
                RoomRule::Destination room;
            };
            // Holds what the row shows and what the rule needs in one shared block, for the same
            // reason as the capacity above: the question may outlive the wait for it.
            auto answer = std::make_shared<Answer>();
            answer->d.url = destinations[i];
            // Its key names no path: comparing a big card with what the folder holds may take
            // long on a drive that answers, which must not read as the drive's silence.
            answer->d.answering = VolumeProbe::instance().ask(QStringLiteral("room-need ") + path, [provider, path, walked, i, answer] {
                answer->d.there = provider->folderPresent(path);
                // A folder that is gone is asked nothing more; its room stays at the defaults and
                // is passed to the rule as an empty entry below.
                if (!answer->d.there)
                    return;
                answer->d.space = provider->capacity(path);
                answer->room.need = RoomRule::batchNeed(walked, qsizetype(i));
                answer->room.space = OffloadEngine::freeSpace(path);
                // The free bytes as the row shows them.
                answer->room.space.free = answer->d.space.free;
            });
            if (!answer->d.answering) {
                // Built afresh and not copied from the answer, which the unfinished question may
                // still be writing to.
                look.destinations.push_back(RoomLook::Destination{destinations[i], {}, true, false, 0, {}});
                asked.push_back(std::nullopt);
                continue;
            }
            RoomLook::Destination d = answer->d;
            d.need = answer->room.need.bytes;
            // A missing folder, like a silent one, goes in as an empty optional. It keeps its
            // place in the list without offering any numbers to the rule.
            asked.push_back(d.there ? std::optional(answer->room) : std::nullopt);
            look.destinations.push_back(d);
        }
        const std::vector<QString> refusals = RoomRule::refusals(asked);
        for (size_t i = 0; i < look.destinations.size(); ++i)
            look.destinations[i].refusal = refusals[i];
        // The worker changes nothing itself: takeRoom runs on the main thread, where the models
        // and signals belong.
        MainThread::post(this, [this, look] { takeRoom(look); });
    });
}

// Merges a finished look into the volumes, the room map and the destinations. It clears the
// pending flag first, because the signals it emits can call lookAtRoom again, which would
// otherwise merely note the wish.
void Sources::takeRoom(const RoomLook &look)
{
    m_roomLookPending = false;
    bool volumesMoved = false;
    // A total of zero is taken as no reading, so the last known numbers stay. Volumes are matched
    // by path, since the listing may have changed while the look ran; one that has left in the
    // meantime finds no match and is dropped.
    for (const auto &[url, space] : look.volumes)
        for (VolumeInfo &v : m_volumes)
            if (v.url == url && space.total > 0 && (v.free != space.free || v.total != space.total)) {
                v.free = space.free;
                v.total = space.total;
                volumesMoved = true;
            }
    if (volumesMoved) {
        // The two models are refilled directly. Emitting volumesChanged instead would mark the
        // cards stale and ask for yet another look, although nothing but free or total bytes
        // moved.
        m_volumesModel->setRows(volumeList());
        m_detectedCardsModel->setRows(detectedCardList());
    }
    // Built from nothing on each look, so the entry of a destination removed since simply falls
    // away. The keys are the destinations' URL strings, the same form freeSpace looks up.
    QVariantMap room;
    std::vector<QUrl> gone;
    bool silent = false;
    for (const RoomLook::Destination &d : look.destinations) {
        if (!d.answering) {
            // What it said last stays, marked as no longer heard.
            QVariantMap was = m_room.value(d.url.toString()).toMap();
            Silence::setAnswers(was, false);
            room.insert(d.url.toString(), was);
            // m_room still holds the previous look at this point. The flag therefore rises when a
            // destination goes from answering to silent, and not again on each later look, which
            // would ask for a new listing every second.
            silent = silent || Silence::answers(m_room.value(d.url.toString()).toMap());
        } else if (!d.there) {
            gone.push_back(d.url);
        } else {
            room.insert(d.url.toString(), QVariantMap{{QStringLiteral("free"), qint64(d.space.free)},
                                                      {QStringLiteral("total"), qint64(d.space.total)},
                                                      {QStringLiteral("need"), qint64(d.need)},
                                                      {QStringLiteral("refusal"), d.refusal}});
        }
    }
    // Compared as a whole, so a look that found the same numbers does not make the views redraw.
    if (room != m_room) {
        m_room = room;
        Q_EMIT roomChanged();
    }
    // A drive that stopped answering since the last listing: the listing says so everywhere.
    // After the room, so that what the listing redraws already knows the drive is silent; and
    // only a listing made off the window's thread, which asks each drive with a time limit.
    // So does one that is no destination: offered, it would still read as free.
    for (const VolumeInfo &v : m_volumes)
        silent = silent || (v.answering && look.silentVolumes.contains(v.url));
    if (silent && asksDrivesOffThread())
        requestVolumes(false);
    // A folder found gone may be a project's drive folder: the views ask again where it is.
    if (!gone.empty())
        m_projects->forgetShownDriveFolders();
    // While a copy runs its destinations stay in the list, even when a folder is not found.
    if (!gone.empty() && !m_run->isRunning()) {
        const auto left = std::remove_if(m_destinations.begin(), m_destinations.end(), [&](const QUrl &d) {
            return std::find(gone.begin(), gone.end(), d) != gone.end();
        });
        // The shortened list is not saved here. The stored one still names the folder, so it can
        // come back at the next start unless something else saves the list before then.
        if (left != m_destinations.end()) {
            m_destinations.erase(left, m_destinations.end());
            Q_EMIT destinationsChanged();
        }
    }
    // The flag is cleared before the call because lookAtRoom may set it again: when
    // destinationsChanged above has already started a look, this call just notes that one more is
    // wanted. Clearing it afterwards would lose that wish.
    if (std::exchange(m_roomLookAgain, false))
        lookAtRoom();
}

Sources::Peers Sources::peers() const
{
    // The values are matched to the fields of Peers by position, so this order must follow their
    // declaration.
    return {m_history, m_window, m_desktop, m_scene, m_settings,
            m_volumeWatch, m_choices, m_setupChoices, m_autoStartDelayMs};
}

// Second step of construction, for the two objects that could not be passed to the constructor.
// Both are kept by address and must outlive their use here; volume handling, item rows and the
// countdown use them without a check for null.
void Sources::takeRunsAndBook(SetupRun &runs, SetupProjects &book)
{
    m_run = &runs;
    m_projects = &book;
    m_autoStart = new AutoStart({*this, m_scene, m_history, runs, book, m_choices}, m_autoStartDelayMs, this);
    connect(m_autoStart, &AutoStart::countdownChanged, this, &Sources::countdownChanged);
    connect(m_autoStart, &AutoStart::notStarted, this, [this](const QString &why) { m_window.setAlert(why); });
}

Sources::~Sources() = default;

void Sources::setCardScanFunction(CardScanner::ScanFunction scan) { m_scans->setScanFunction(std::move(scan)); }

// Reads the model and not the history, so the answer is as fresh as the last
// duplicateSourcesChanged.
bool Sources::asksBeforeStart() const { return m_duplicateSourcesModel->count() > 0; }

ViewFolderChooser *Sources::folderChooserObject() { return m_desktop.ownFolderChooserObject(); }

const QHash<QString, CardScan> &Sources::cardScans() const { return m_scans->all(); }

bool Sources::isScanning(const QString &path) const { return m_scans->isScanning(path); }

void Sources::scanCard(const QString &path, bool refresh) { m_scans->scan(path, refresh); }

const CardScan *Sources::finishedScan(const QString &path) const { return m_scans->finished(path); }

QVariant Sources::countdownValue() const { return m_autoStart->countdownValue(); }

void Sources::cancelAutomaticStart() { m_autoStart->cancel(); }

// Changes the list it is given and tells whether anything in it changed. A volume already marked
// does not count again, which lets heardSilence stop early, and the root of the file system is
// left out, so the system disk is not marked silent here.
bool Sources::markSilent(std::vector<VolumeInfo> &volumes)
{
    // Only questions about a drive's top count: they are short (statvfs, a few folders), where
    // one deeper (a big folder listed, a card compared with its backup) may take long on a drive
    // that answers.
    const std::vector<QString> silent = VolumeProbe::instance().silentPaths();
    bool marked = false;
    for (const QString &path : silent)
        for (VolumeInfo &v : volumes)
            if (v.url == path && v.url != QLatin1String("/") && v.answering) {
                v.answering = false;
                // Nothing walks a card that does not answer.
                v.cardLike = false;
                marked = true;
            }
    return marked;
}

void Sources::heardSilence()
{
    if (!asksDrivesOffThread() || m_volumes.empty())
        return;
    // Works on a copy: if no listed drive is newly silent, m_volumes stays untouched and no signal
    // goes out.
    std::vector<VolumeInfo> volumes = m_volumes;
    if (!markSilent(volumes))
        return;
    // As a listing would say it: what it said last stays, marked as not answering. A listing
    // then looks at every drive afresh.
    volumesListed(std::move(volumes), [](const QString &) { return true; }, false, &m_listedUuids);
    // The call above tells each folder as present and passes the same set of roots, so it marks
    // drives without dropping sources or destinations. What has really left is for this new
    // listing to find.
    requestVolumes(false);
}

// The entry for a finished listing. A null uuids means the drives' identities are not known, and
// that is passed on as an empty optional, which differs from a list with no drives in it.
void Sources::volumesListed(std::vector<VolumeInfo> volumes, const std::function<bool(const QString &)> &present,
                            bool allowAutoStart, const QHash<QString, QString> *uuids)
{
    std::optional<std::vector<DriveVolume>> drives;
    if (uuids) {
        // A listing that began before a drive fell silent still heard it: what was heard since holds.
        markSilent(volumes);
        // heardSilence passes the member itself, so comparing addresses spares a copy of the map
        // onto itself. The pointer is read again below and must stay valid until then.
        if (uuids != &m_listedUuids)
            m_listedUuids = *uuids;
        drives.emplace();
        for (const VolumeInfo &v : volumes) {
            // A volume without a known identifier still goes into the list, with an empty optional
            // in its place.
            const auto uuid = uuids->find(v.url);
            drives->push_back({v.url, uuid == uuids->end() ? std::nullopt : std::optional(*uuid), v.name, v.answering});
        }
    }
    applyVolumes(std::move(volumes), present, allowAutoStart, std::move(drives));
}

void Sources::historyChanged()
{
    // The sources themselves did not change, but which of them were copied before may have. This
    // signal leads on to duplicateSourcesChanged, and with it the item and duplicate models are
    // rebuilt against the new history.
    Q_EMIT sourcesChanged();
    Q_EMIT detectedCardsChanged();
}

// ---- Start-up steps ----

void Sources::restoreDestinations()
{
    // The stored list stays as it is: a drive that is away now is back in it at the next start.
    for (const QString &stored : m_settings.stringListValue(kDestinationsKey).value_or(QStringList())) {
        // Stored paths are normalised before the comparison, and the current list is read on each
        // pass, so two stored spellings of one folder join once.
        const QString folder = folderKey(stored);
        // Where volumes are listed off this thread the first listing asks whether it is there.
        const bool there = volumeProvider().listsOffThread() || QFileInfo(folder).isDir();
        if (!folder.isEmpty() && there && !destinationFolders().contains(folder))
            m_destinations.push_back(QUrl::fromLocalFile(folder));
    }
    Q_EMIT destinationsChanged();
}

void Sources::listVolumesAtStart()
{
    if (!volumeProvider().listsOffThread()) {
        refreshVolumes(false);
        return;
    }
    requestVolumes(false);
}

// ---- Sources ----

void Sources::setSources(std::vector<SourceItem> sources)
{
    // Statistics of sources that are no longer in the list stay in m_sourceStats until
    // updateDetectedCards prunes them.
    m_sources = std::move(sources);
    Q_EMIT sourcesChanged();
}

void Sources::keepUncopied(const QSet<QString> &copiedFolders)
{
    // Both sides go through folderKey, so a source matches its copied folder even where the two
    // were spelled differently.
    QSet<QString> copied;
    for (const QString &folder : copiedFolders)
        copied.insert(folderKey(folder));
    std::vector<SourceItem> left;
    for (const SourceItem &source : m_sources)
        if (!copied.contains(folderKey(source.url)))
            left.push_back(source);
    setSources(std::move(left));
    forgetHandedInSources();
    // A card that is no longer a source may count as detected again. This brings the scans,
    // statistics and card list in line, with allowAutoStart set to false.
    updateDetectedCards({}, false);
}

bool Sources::handedIn(const SourceItem &source) const
{
    // Matched by folder and not by id, so the mark belongs to the card's place and not to one
    // SourceItem.
    return m_handedInSources.contains(folderKey(source.url.toLocalFile()));
}

void Sources::keepHandedInSources()
{
    std::vector<SourceItem> kept;
    for (const SourceItem &s : m_sources)
        if (handedIn(s))
            kept.push_back(s);
    setSources(std::move(kept));
}

void Sources::setSourceStats(std::map<QUuid, SourceStats> stats)
{
    m_sourceStats = std::move(stats);
    // The counts are part of the item rows and of the room a copy needs, so new ones are announced
    // as a change of the sources.
    Q_EMIT sourcesChanged();
}

qint64 Sources::totalSourceBytes() const
{
    // Sources without statistics add nothing, so the sum is partial while scans run: with one card
    // of 300 bytes scanned and a second still unread it gives 300.
    qint64 total = 0;
    for (const SourceItem &source : m_sources) {
        const auto it = m_sourceStats.find(source.id);
        if (it != m_sourceStats.end())
            total += it->second.bytes;
    }
    return total;
}

// ---- Volumes ----

void Sources::applyVolumes(std::vector<VolumeInfo> volumes, const std::function<bool(const QString &)> &present,
                           bool allowAutoStart, std::optional<std::vector<DriveVolume>> drives)
{
    // Collected before m_volumes is replaced, since AutoStart is later told which cards were there
    // before this listing.
    QSet<QString> previousCards;
    for (const VolumeInfo &v : m_volumes)
        if (v.cardLike)
            previousCards.insert(v.url);
    m_volumes = std::move(volumes);
    // Passed on before volumesChanged goes out, so that whatever reacts to the signal finds the
    // project side already up to date.
    m_projects->setListedDriveVolumes(std::move(drives));
    m_projects->forgetShownDriveFolders();
    const QSet<QString> rootsNow = roots(m_volumes);
    m_volumeRootsSeen.unite(rootsNow);
    Q_EMIT volumesChanged();

    if (!m_run->isRunning()) {
        // A folder is gone when it is not there, or when it was a volume's root and that volume
        // left: Linux leaves the empty mount point behind, which is not the card.
        const auto gone = [&](const QString &folder) {
            // Take a card at /media/A, seen in an earlier listing and now unmounted. The directory
            // may still exist, yet its path is in the seen roots and not in the present ones, so
            // it is gone. A source at /media/A/DCIM was no root itself and is judged by present
            // alone.
            return (m_volumeRootsSeen.contains(folder) && !rootsNow.contains(folder)) || !present(folder);
        };
        std::vector<SourceItem> sources;
        for (const SourceItem &s : m_sources)
            if (!gone(folderKey(s.url)))
                sources.push_back(s);
        // Sources can only have been left out here, so an equal size means an equal list and no
        // signal is needed.
        if (sources.size() != m_sources.size())
            setSources(std::move(sources));
        const auto vanished = std::remove_if(m_destinations.begin(), m_destinations.end(), [&](const QUrl &d) {
            return gone(folderKey(d));
        });
        if (vanished != m_destinations.end()) {
            m_destinations.erase(vanished, m_destinations.end());
            Q_EMIT destinationsChanged();
        }
    }
    // Runs after the lists were shortened, because which cards count as detected depends on the
    // current sources and destinations.
    updateDetectedCards(previousCards, allowAutoStart);
    m_projects->restoreReturnedProjectFolders();
    // Looked at now, so that the folder chooser finds its start folder known when it opens.
    if (asksDrivesOffThread())
        (void)backupChooserStart();
}

void Sources::addSource(const QUrl &url, std::function<void(bool added)> then)
{
    const QString folder = folderKey(url);
    if (!asksDrivesOffThread()) {
        // Without drive questions off this thread the whole step is done before the method
        // returns, and then is called from within it. Callers must cope with both an immediate and
        // a later call.
        const bool added = takeSource(chooseSource(folder, sourceFolders(), destinationFolders()));
        if (then)
            then(added);
        return;
    }
    // The lists are read when the drive has answered: they may have moved meanwhile.
    auto isFolder = std::make_shared<bool>(false);
    // The question writes its finding into the shared bool on its own thread. It is read after an
    // answer came; on silence an alert is shown and then receives false.
    lookInOrder(QStringLiteral("source:") + folder, [folder, isFolder] { *isFolder = QFileInfo(folder).isDir(); },
                [this, folder, isFolder, then](bool answered) {
                    if (!answered)
                        m_window.setAlert(Silence::sentence(m_volumes, folder));
                    const bool added = answered
                        && takeSource(chooseSource(folder, sourceFolders(), destinationFolders(), *isFolder));
                    if (then)
                        then(added);
                });
}

// One waiting folder. A silent drive also sets done, with answered left false, so it cannot hold
// up the folders queued behind it for good.
struct Sources::PendingFolder {
    std::function<void(bool answered)> take;
    bool done = false;
    bool answered = false;
};

void Sources::lookInOrder(const QString &key, std::function<void()> question, std::function<void(bool answered)> take)
{
    auto pending = std::make_shared<PendingFolder>();
    pending->take = std::move(take);
    // Queued before the look starts, so that the entry has its place in the order by the time its
    // answer can arrive.
    m_pendingFolders.push_back(pending);
    VolumeProbe::instance().look(key, std::move(question), this, [this, pending](bool answered) {
        pending->done = true;
        pending->answered = answered;
        takeAnsweredFolders();
    });
}

// Takes answers in the order of asking, not of arrival. If B answers before A, the loop stops at
// A, which is not done; once A answers, both are taken in one pass, A first.
void Sources::takeAnsweredFolders()
{
    while (!m_pendingFolders.empty() && m_pendingFolders.front()->done) {
        const std::shared_ptr<PendingFolder> next = m_pendingFolders.front();
        // Removed before it is taken, because take may queue a further folder or lead back into
        // this method. The local pointer keeps the entry alive meanwhile.
        m_pendingFolders.erase(m_pendingFolders.begin());
        next->take(next->answered);
    }
}

// A refusal shows its alert; an outcome that is neither refuse nor add ends quietly. In both cases
// the result is false and the sources stay as they were.
bool Sources::takeSource(const FolderChoice &choice)
{
    if (choice.outcome == FolderChoice::Outcome::refuse)
        m_window.setAlert(choice.alert);
    if (choice.outcome != FolderChoice::Outcome::add)
        return false;
    std::vector<SourceItem> sources = m_sources;
    sources.push_back({QUuid::createUuid(), QUrl::fromLocalFile(choice.folder), cardNameFor(choice.folder, m_volumes)});
    setSources(std::move(sources));
    Q_EMIT detectedCardsChanged();
    // Asked for after the source has joined, because applyCardStats gives the counts to sources
    // already in the list.
    scanCard(choice.folder, true);
    return true;
}

void Sources::handInSource(const QUrl &url, std::function<void(bool added)> then)
{
    addSource(url, [this, then](bool added) {
        if (added) {
            // takeSource appends, and this callback follows it directly, so the last source is the
            // one just added. A folder that did not join is not marked as handed in.
            const QString path = folderKey(m_sources.back().url);
            m_handedInSources.insert(path);
            m_autoStart->cardHandedIn(path);
        }
        if (then)
            then(added);
    });
}

void Sources::handInSources(const QList<QUrl> &folders, std::function<void(bool added)> then)
{
    handInNext(folders, false, std::move(then));
}

// One after the other, so they join the sources in the order they were handed in.
void Sources::handInNext(QList<QUrl> folders, bool added, std::function<void(bool)> then)
{
    // Each folder's callback starts the next one with a shorter list. Of three folders with the
    // second refused, then is called once, at the end, with true, because added gathers whether at
    // least one joined; an empty list gives false at once.
    if (folders.isEmpty()) {
        if (then)
            then(added);
        return;
    }
    const QUrl next = folders.takeFirst();
    handInSource(next, [this, folders, added, then](bool joined) { handInNext(folders, added || joined, then); });
}

void Sources::openSetup(const std::optional<QString> &project, const std::optional<QUrl> &card)
{
    cancelAutomaticStart();
    if (project)
        m_setupChoices.setProjectName(*project);
    // Comes after the project name is set, because the proxy choice is looked up by project name.
    m_setupChoices.setSetupProxy(m_setupChoices.proxyChoice(m_choices.projectName()));
    if (card)
        addSource(*card);
}

void Sources::addDestination(const QUrl &url, std::function<void()> then)
{
    const QString folder = folderKey(url);
    if (!asksDrivesOffThread()) {
        takeDestination(chooseDestination(folder, sourceFolders(), destinationFolders()));
        if (then)
            then();
        return;
    }
    auto facts = std::make_shared<DestinationFacts>();
    // The facts about the folder are gathered off this thread, while the choice is made here
    // afterwards, against the sources and destinations as they are by then.
    lookInOrder(QStringLiteral("destination:") + folder, [folder, facts] { *facts = destinationFacts(folder); },
                [this, folder, facts, then](bool answered) {
                    if (!answered)
                        m_window.setAlert(Silence::sentence(m_volumes, folder));
                    else
                        takeDestination(chooseDestination(folder, sourceFolders(), destinationFolders(), *facts));
                    // Called after a refusal or a silent drive too, and without a result: a caller
                    // that needs to know whether the folder joined must look at the list, as
                    // addNewDestination does.
                    if (then)
                        then();
                });
}

void Sources::takeDestination(const FolderChoice &choice)
{
    if (choice.outcome == FolderChoice::Outcome::refuse)
        m_window.setAlert(choice.alert);
    if (choice.outcome != FolderChoice::Outcome::add)
        return;
    m_destinations.push_back(QUrl::fromLocalFile(choice.folder));
    saveDestinations();
    Q_EMIT destinationsChanged();
    Q_EMIT detectedCardsChanged();
}

void Sources::removeDestination(const QUrl &url)
{
    const QString folder = folderKey(url);
    // Compared by folderKey, so another spelling of the same folder is removed as well.
    std::erase_if(m_destinations, [&](const QUrl &d) { return folderKey(d) == folder; });
    m_dismissedProjectFolders.insert(folder);
    saveDestinations();
    Q_EMIT destinationsChanged();
    Q_EMIT detectedCardsChanged();
}

void Sources::addNewDestination(const QUrl &folder, std::function<void(bool added)> then)
{
    const QString path = QDir::cleanPath(folder.toLocalFile());
    // Asked twice: before, so that a folder already in the list is reported as not added, and
    // again when the drive has answered, to see whether it joined. It reads the current list each
    // time.
    const auto listed = [this, path] {
        return std::any_of(m_destinations.begin(), m_destinations.end(),
                           [&](const QUrl &u) { return QDir::cleanPath(u.toLocalFile()) == path; });
    };
    if (listed()) {
        if (then)
            then(false);
        return;
    }
    addDestination(folder, [listed, then] {
        if (then)
            then(listed());
    });
}

// Replaces the whole list and saves it, without the checks chooseDestination makes for a single
// folder; the caller vouches for what it passes.
void Sources::setDestinations(std::vector<QUrl> folders)
{
    m_destinations = std::move(folders);
    saveDestinations();
    Q_EMIT destinationsChanged();
    Q_EMIT detectedCardsChanged();
}

void Sources::openProject(const std::vector<QUrl> &destinations, const std::vector<QUrl> &cards)
{
    clearDismissedProjectFolders();
    // The destinations are set before the cards are added, because chooseSource weighs each card
    // against the current destinations. Sources already in the list stay.
    setDestinations(destinations);
    for (const QUrl &card : cards)
        addSource(card);
}

void Sources::saveDestinations()
{
    m_settings.setStringList(kDestinationsKey, destinationFolders());
}

void Sources::eject(const QUrl &volume)
{
    const QString mountPoint = folderKey(volume);
    // Scans below the mount point are stopped first: files they hold open would keep the volume
    // busy and make the eject fail.
    m_scans->stopUnder(mountPoint);
    QPointer<Sources> self(this);
    m_desktop.ejector().eject(mountPoint, [self, mountPoint](const QString &error) {
        // The answer may come after this object is gone, hence the guarded pointer. A new listing
        // is asked for on success and on failure alike.
        if (!self)
            return;
        if (!error.isEmpty())
            self->m_window.setAlert(ejectAlert(mountPoint, error));
        self->requestVolumes(false);
    });
}

bool Sources::isVolume(const QUrl &url) const
{
    const QString folder = folderKey(url);
    return std::any_of(m_volumes.begin(), m_volumes.end(), [&](const VolumeInfo &v) { return v.url == folder; });
}

void Sources::revealInFileManager(const QStringList &paths)
{
    QList<QUrl> items;
    for (const QString &path : paths)
        items << QUrl::fromLocalFile(path);
    m_desktop.fileManager().reveal(items);
}

std::vector<VolumeInfo> Sources::detectedCards() const
{
    // The leading colons pick the free function; without them the name would resolve to this
    // method.
    return ::detectedCards(m_volumes, sourceFolders(), destinationFolders());
}

VolumeCapacity Sources::freeSpace(const QUrl &url) const
{
    // A drive that does not answer would hold the window in statvfs.
    if (const VolumeInfo *v = VolumeInfo::holding(m_volumes, folderKey(url)); v && !v->answering)
        return {};
    // The provider is made on first use; reading it changes nothing of the model.
    auto &provider = const_cast<Sources *>(this)->volumeProvider();
    if (!provider.listsOffThread())
        return provider.capacity(folderKey(url));
    // As the last look off this thread found it.
    const QVariantMap room = m_room.value(url.toString()).toMap();
    // A destination that was silent from its first look has an entry with no numbers in it, so the
    // total must be present before the entry is used. Otherwise the numbers of the last listing
    // serve, and zeros where no volume holds the folder.
    if (room.contains(QStringLiteral("total")) && Silence::answers(room))
        return {room.value(QStringLiteral("free")).toLongLong(), room.value(QStringLiteral("total")).toLongLong()};
    if (const VolumeInfo *v = VolumeInfo::holding(m_volumes, folderKey(url)))
        return {v->free, v->total};
    return {};
}

QVariantMap Sources::freeSpace(const QString &url) const
{
    const VolumeCapacity space = freeSpace(QUrl(url));
    return {{QStringLiteral("free"), qint64(space.free)}, {QStringLiteral("total"), qint64(space.total)}};
}

namespace {
// The added slash keeps siblings apart: /media/A1 starts with /media/A but not with /media/A/, so
// it is not inside. The root needs its own case, since it would otherwise become a double slash.
// This compares text, so both paths should be normalised.
bool inside(const QString &path, const QString &folder)
{
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}
} // namespace

// False covers both a folder known to be missing and one not yet known. Callers take it as a
// reason to fall back to another place, not as proof that the folder is gone.
bool Sources::folderKnownNow(const QString &path) const
{
    if (!asksDrivesOffThread())
        return QFileInfo(path).isDir();
    const VolumeInfo *v = VolumeInfo::holding(m_volumes, path);
    if (v && v->url != QLatin1String("/")) {
        if (!v->answering)
            return false;
        // A listed volume's mount point is there.
        if (path == v->url)
            return true;
    }
    // Below it, or on no listed drive (home, the system disk, a mount not listed that may hang
    // as well): the last look off this thread tells, and none yet is not known.
    return FolderLooks::instance().isFolder(path).value_or(false);
}

// Tries the asked folder, then the drives from the end of the list backwards, then home. A URL
// that is not local, and the root itself, count as nothing asked for.
QString Sources::chooserStart(const QUrl &asked) const
{
    const QString stay = asked.isLocalFile() ? folderKey(asked) : QString();
    if (!stay.isEmpty() && stay != QLatin1String("/")) {
        if (folderKnownNow(stay))
            return stay;
        // On a drive that keeps silent: asked all the same, so that the chooser says the drive
        // does not answer (and opens at home where it offers home) instead of opening on
        // another drive unasked.
        const VolumeInfo *v = VolumeInfo::holding(m_volumes, stay);
        if (v && v->url != QLatin1String("/") && !v->answering)
            return stay;
    }
    for (auto v = m_volumes.rbegin(); v != m_volumes.rend(); ++v)
        if (v->url != QLatin1String("/") && folderKnownNow(v->url))
            return v->url;
    return QDir::homePath();
}

// Depends on its arguments alone. Project folders go before the last backups, and the first whose
// drive holds no card decides; the result is that drive's top, so /media/Work/Film on a volume at
// /media/Work gives /media/Work.
QString Sources::backupStartIn(const QStringList &projectFolders, const QStringList &lastBackups,
                               const std::vector<VolumeInfo> &volumes, const QStringList &cardFolders,
                               const QString &home)
{
    // If the root is among the volumes it counts as holding a card as soon as one card folder is
    // chosen, because inside puts every path below it. A backup folder on the system disk then
    // leads to home.
    const auto holdsCard = [&](const VolumeInfo &v) {
        return v.cardLike || std::any_of(cardFolders.begin(), cardFolders.end(),
                                         [&](const QString &f) { return inside(QDir::cleanPath(f), v.url); });
    };
    for (const QStringList *folders : {&projectFolders, &lastBackups})
        for (const QString &folder : *folders)
            if (const VolumeInfo *v = VolumeInfo::holding(volumes, QDir::cleanPath(folder)); v && !holdsCard(*v))
                return v->url;
    return home;
}

QUrl Sources::backupChooserStart() const
{
    QStringList projectFolders = destinationFolders();
    for (const QUrl &url : m_projects->currentProjectFolders())
        projectFolders << folderKey(url);
    QStringList lastBackups;
    // Found by comparing start times, so the order of the records does not matter; of two with the
    // same start the first is kept.
    const CardRecord *newest = nullptr;
    for (const CardRecord &r : m_history.records())
        if (!newest || r.start > newest->start)
            newest = &r;
    if (newest)
        lastBackups = newest->destinations;
    const QString start = backupStartIn(projectFolders, lastBackups, m_volumes, sourceFolders(), QDir::homePath());
    if (folderKnownNow(start))
        return QUrl::fromLocalFile(start);
    // Not known to be there yet: its drive's top, where that drive answers.
    const VolumeInfo *v = VolumeInfo::holding(m_volumes, start);
    // Home is the answer when no listed volume holds the folder, when it lies on the root volume,
    // or when its drive is silent.
    return QUrl::fromLocalFile(v && v->url != QLatin1String("/") && v->answering ? v->url : QDir::homePath());
}

std::vector<QUrl> Sources::waitingCardFolders() const
{
    std::vector<QUrl> folders;
    for (const SourceItem &s : m_sources)
        folders.push_back(s.url);
    return folders;
}

QString Sources::backupRefusal(const QString &folder) const { return backupFolderRefusal(folder); }

QString Sources::silenceOf(const QString &folder) const { return Silence::of(m_volumes, folder); }

void Sources::pickBackupFolder(const QString &prompt, bool canCreate, FolderChooser::Done then)
{
    pickFolder(prompt, false, canCreate, std::move(then), backupChooserStart());
}

QList<FolderChooser::Place> Sources::chooserPlaces(const QUrl &stayOn) const
{
    QList<FolderChooser::Place> cards, projects, others;
    QStringList projectFolders = destinationFolders();
    for (const QUrl &url : m_projects->currentProjectFolders())
        projectFolders << folderKey(url);
    const QString stay = stayOn.isLocalFile() ? folderKey(stayOn) : QString();
    // Newest mount first among the drives that hold neither a card nor the project.
    for (auto v = m_volumes.rbegin(); v != m_volumes.rend(); ++v) {
        // With a drive to stay on, its own entry is the one place offered.
        if (!stay.isEmpty() && v->url != stay)
            continue;
        // The card test comes first, so a drive that holds both a source and a project folder is
        // listed as a card.
        const auto holds = [&](const QStringList &folders) {
            return std::any_of(folders.begin(), folders.end(), [&](const QString &f) { return inside(f, v->url); });
        };
        // Every camera card is a card, whether or not one of its folders is chosen yet.
        if (v->cardLike || holds(sourceFolders()))
            cards.push_back({v->name, v->url, QStringLiteral("card")});
        else if (holds(projectFolders))
            projects.push_back({v->name, v->url, QStringLiteral("project")});
        else
            others.push_back({v->name, v->url, QStringLiteral("drive")});
    }
    // The loop ran backwards, so reversing puts cards and projects back into listing order, while
    // the other drives keep the newest first. For volumes A, B, C the cards read A, B, C and the
    // others C, B, A.
    std::reverse(cards.begin(), cards.end());
    std::reverse(projects.begin(), projects.end());
    QList<FolderChooser::Place> places;
    if (stay.isEmpty())
        places.push_back({QStringLiteral("主目录"), QDir::homePath(), QStringLiteral("home")});
    return places + cards + projects + others;
}

void Sources::pickFolder(const QString &prompt, bool multiple, bool canCreate, FolderChooser::Done then,
                          const QUrl &start, const QUrl &stayOn)
{
    const QString stay = stayOn.isLocalFile() ? folderKey(stayOn) : QString();
    QUrl from = start;
    // A start outside the drive to stay on is replaced by that drive, so the chooser does not open
    // where each choice would be turned down.
    if (!stay.isEmpty() && !(start.isLocalFile() && inside(folderKey(start), stay)))
        from = stayOn;
    FolderChooser::Request request{prompt, multiple, canCreate, QUrl::fromLocalFile(chooserStart(from)),
                                   stay.isEmpty() ? QUrl() : QUrl::fromLocalFile(stay), chooserPlaces(stayOn), {}, {}};
    // While it is up nothing starts by itself; a newer question ends an older one.
    const quint64 ask = ++m_folderQuestions;
    m_window.modalOpened(QStringLiteral("folderChooser"));
    QPointer<Sources> self(this);
    m_desktop.folderChooser().choose(request, [self, ask, stay, then = std::move(then)](const QList<QUrl> &folders) {
        if (!self)
            return;
        // If question 2 was asked while 1 was open, the counter stands at 2 and the answer to 1
        // leaves the window marked as modal; the answer to 2 clears it. The callback of question 1
        // still runs.
        if (self->m_folderQuestions == ask)
            self->m_window.modalClosed(QStringLiteral("folderChooser"));
        QList<QUrl> kept;
        for (const QUrl &f : folders) {
            // The chooser may return folders from elsewhere, so the limit is applied again here.
            // Each folder outside is named in an alert, and those inside are still passed on.
            if (stay.isEmpty() || inside(folderKey(f), stay)) {
                kept << f;
                continue;
            }
            QString drive = QFileInfo(stay).fileName();
            for (const VolumeInfo &v : self->m_volumes)
                if (v.url == stay)
                    drive = v.name;
            self->m_window.setAlert(QStringLiteral("“") + QFileInfo(folderKey(f)).fileName() + QStringLiteral("” 不在 “") + drive
                           + QStringLiteral("” 上，请在这块盘里选文件夹。"));
        }
        // Every chosen folder was refused: nothing was chosen.
        if (kept.isEmpty() && !folders.isEmpty())
            return then({});
        then(kept);
    });
}

void Sources::pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                          const QUrl &start, const QUrl &stayOn)
{
    QPointer<Sources> self(this);
    pickFolder(prompt, multiple, canCreate, [self, then](const QList<QUrl> &folders) {
        // The script callback needs the engine that owns this object. When the object is gone or
        // belongs to no engine, the answer is dropped.
        QJSEngine *engine = self ? qjsEngine(self.data()) : nullptr;
        if (!engine || !then.isCallable())
            return;
        QVariantList list;
        for (const QUrl &f : folders)
            list << f;
        QJSValue(then).call({engine->toScriptValue(list)});
    }, start, stayOn);
}

QStringList Sources::sourceFolders() const
{
    QStringList out;
    for (const SourceItem &s : m_sources)
        out << folderKey(s.url);
    return out;
}

QStringList Sources::destinationFolders() const
{
    QStringList out;
    for (const QUrl &d : m_destinations)
        out << folderKey(d);
    return out;
}

// ---- Views ----

namespace {
// An earlier copy of a card as the views show it.
QVariantMap duplicateValue(const CardRecord &record)
{
    return QVariantMap{{QStringLiteral("id"), record.id.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("shortDate"), shortDate(record)},
                       {QStringLiteral("projectName"), record.projectName},
                       {QStringLiteral("end"), record.end}};
}
} // namespace

// Facts that are not known are left out and not set to zero. A finished scan without statistics
// gives scanned as true with no count or bytes, so the views can tell an unreadable card from an
// empty one.
QVariantMap Sources::scanFacts(const QString &path) const
{
    QVariantMap facts;
    const CardScan *scan = m_scans->finished(path);
    facts[QStringLiteral("scanned")] = scan != nullptr;
    if (scan && scan->stats) {
        facts[QStringLiteral("count")] = qint64(scan->stats->count);
        facts[QStringLiteral("bytes")] = qint64(scan->stats->bytes);
    }
    if (const CardRecord *before = duplicateRecord(path)) {
        facts[QStringLiteral("duplicateDate")] = shortDate(*before);
        facts[QStringLiteral("duplicateProject")] = before->projectName;
        facts[QStringLiteral("duplicate")] = duplicateValue(*before);
    }
    return facts;
}

namespace {
QVariantMap volumeMap(const VolumeInfo &v)
{
    return {
        {QStringLiteral("url"), QUrl::fromLocalFile(v.url)},
        {QStringLiteral("path"), v.url},
        {QStringLiteral("name"), v.name},
        {QStringLiteral("total"), qint64(v.total)},
        {QStringLiteral("free"), qint64(v.free)},
        {QStringLiteral("removable"), v.removable},
        {QStringLiteral("readOnly"), v.readOnly},
        {QStringLiteral("cardLike"), v.cardLike},
        {QStringLiteral("answering"), v.answering},
    };
}
} // namespace

QVariantList Sources::volumeMaps(const std::vector<VolumeInfo> &volumes) const
{
    QVariantList out;
    for (const VolumeInfo &v : volumes) {
        QVariantMap map = volumeMap(v);
        map.insert(scanFacts(v.url));
        out << map;
    }
    return out;
}

QVariantList Sources::volumeList() const { return volumeMaps(m_volumes); }

QVariantList Sources::detectedCardList() const { return volumeMaps(detectedCards()); }

void Sources::refreshItems()
{
    m_itemsModel->setRows(itemList());
}

QVariantList Sources::itemList() const
{
    QVariantList out;
    for (const SourceItem &s : m_sources) {
        const QString path = folderKey(s.url);
        QVariantMap map = scanFacts(path);
        // Written without braces; sourceStats, renameSource and removeSource parse this string
        // back into a QUuid to find the source.
        map[QStringLiteral("id")] = s.id.toString(QUuid::WithoutBraces);
        map[QStringLiteral("url")] = s.url;
        map[QStringLiteral("path")] = path;
        map[QStringLiteral("cardName")] = s.cardName;
        // A source shows its own statistics: a refreshed scan may not have delivered yet.
        map.remove(QStringLiteral("count"));
        map.remove(QStringLiteral("bytes"));
        if (const auto stats = m_sourceStats.find(s.id); stats != m_sourceStats.end()) {
            map[QStringLiteral("count")] = qint64(stats->second.count);
            map[QStringLiteral("bytes")] = qint64(stats->second.bytes);
        }
        // Merged last, so a key that tileFacts shares with the values above takes its value from
        // there.
        map.insert(m_run->tileFacts(s));
        out << map;
    }
    return out;
}

QVariantList Sources::destinationList() const
{
    QVariantList out;
    for (const QUrl &d : m_destinations)
        out << d;
    return out;
}

// ---- Card scans ----

void Sources::cardScanned(const QString &path)
{
    Q_EMIT detectedCardsChanged();
    // The counts reach the sources before AutoStart hears of the scan, so whatever it decides can
    // rely on them.
    applyCardStats(path);
    m_autoStart->cardScanned(path);
}

void Sources::applyCardStats(const QString &folder)
{
    const QString path = folderKey(folder);
    const CardScan *scan = m_scans->finished(path);
    if (!scan || !scan->stats)
        return;
    // Changes go into a copy and are set in one step, so one scan raises one signal. Without a
    // finished scan or its statistics this is not reached, and the earlier counts stay.
    std::map<QUuid, SourceStats> stats = m_sourceStats;
    bool changed = false;
    for (const SourceItem &s : m_sources) {
        if (folderKey(s.url) == path) {
            stats[s.id] = {scan->stats->count, scan->stats->bytes};
            changed = true;
        }
    }
    if (changed)
        setSourceStats(std::move(stats));
}

const CardRecord *Sources::duplicateRecord(const QString &folder) const
{
    return m_scans->copiedBefore(folder);
}

QVariant Sources::duplicateRecord(const QUrl &url) const
{
    const CardRecord *record = duplicateRecord(folderKey(url));
    // An invalid QVariant means no earlier copy was found; scripts see it as undefined.
    return record ? QVariant(duplicateValue(*record)) : QVariant();
}

QVariantList Sources::duplicateSourceList() const
{
    QVariantList out;
    for (const auto &[source, record] : duplicateSources())
        out << QVariantMap{{QStringLiteral("source"), QVariantMap{{QStringLiteral("id"), source.id.toString(QUuid::WithoutBraces)},
                                                                  {QStringLiteral("url"), source.url},
                                                                  {QStringLiteral("cardName"), source.cardName}}},
                           {QStringLiteral("record"), duplicateValue(*record)}};
    return out;
}

QVariant Sources::sourceStats(const QString &id) const
{
    // Gives an invalid QVariant for an unknown id or a source not yet counted. The count is called
    // files here, whereas the item rows name it count.
    const auto it = m_sourceStats.find(QUuid(id));
    if (it == m_sourceStats.end())
        return {};
    return QVariantMap{{QStringLiteral("files"), qint64(it->second.count)},
                       {QStringLiteral("bytes"), qint64(it->second.bytes)}};
}

std::vector<std::pair<SourceItem, const CardRecord *>> Sources::duplicateSources() const
{
    std::vector<std::pair<SourceItem, const CardRecord *>> out;
    for (const SourceItem &s : m_sources)
        if (const CardRecord *record = duplicateRecord(folderKey(s.url)))
            out.emplace_back(s, record);
    return out;
}

void Sources::updateDetectedCards(const QSet<QString> &previous, bool allowAutoStart)
{
    QSet<QString> detected;
    for (const VolumeInfo &v : detectedCards())
        detected.insert(v.url);
    // A chosen card may no longer be in the detected list, so the sources are added; without them
    // keepOnly would drop scans they still need.
    QSet<QString> active = detected;
    for (const QString &folder : sourceFolders())
        active.insert(folder);

    // Scans of folders that are neither detected nor a source: their results and their walks.
    m_scans->keepOnly(active);

    m_autoStart->cardsDetected(detected, previous, allowAutoStart);

    // In list order, so that scans start in the order the cards are shown.
    for (const VolumeInfo &v : detectedCards()) {
        // A card whose scan finished earlier will not report again by itself, so AutoStart is told
        // here, after cardsDetected has named the present cards.
        if (m_scans->finished(v.url))
            m_autoStart->cardScanned(v.url);
        else
            scanCard(v.url, false);
    }

    std::map<QUuid, SourceStats> stats;
    for (const SourceItem &s : m_sources)
        if (const auto it = m_sourceStats.find(s.id); it != m_sourceStats.end())
            stats.insert(*it);
    // The new map is a subset of the old one, so equal sizes mean that nothing was dropped. The
    // check avoids an extra sourcesChanged on each listing.
    if (stats.size() != m_sourceStats.size())
        setSourceStats(std::move(stats));
    Q_EMIT detectedCardsChanged();
}

void Sources::removeSource(const SourceItem &item)
{
    // Without this a folder added again later by hand would still count as handed in.
    m_handedInSources.remove(folderKey(item.url));
    std::vector<SourceItem> left;
    for (const SourceItem &s : m_sources)
        if (s.id != item.id)
            left.push_back(s);
    setSources(std::move(left));
    updateDetectedCards({}, false);
}

void Sources::renameSource(const QString &id, const QString &name)
{
    const QUuid uuid(id);
    for (SourceItem &s : m_sources)
        if (s.id == uuid) {
            // An unchanged name ends here without a signal, which spares the item rows a rebuild.
            // An id that matches no source does nothing.
            if (s.cardName == name)
                return;
            s.cardName = name;
            Q_EMIT sourcesChanged();
            return;
        }
}

void Sources::removeSource(const QString &id)
{
    // Passes a copy, since the called method replaces m_sources and a reference into the list
    // would not survive that. The loop must end with this call for the same reason.
    const QUuid uuid(id);
    for (const SourceItem &s : m_sources)
        if (s.id == uuid)
            return removeSource(SourceItem(s));
}
