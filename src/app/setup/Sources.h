#pragma once
// The cards and drives of the next copy: the system's volumes, the sources chosen or handed in
// and the scans of their cards, the backup destinations and the folder chooser; the automatic
// start of an inserted card (AutoStart) is its child, and the set-up page's rules (SetupRules)
// its own. What it needs of the rest of the application comes through the interfaces it is
// handed: the history read directly, the window, the desktop's services, the automatic start's
// scene, the volume listing, the copy settings, and, made after it, the run (SetupRun) and the
// project book (SetupProjects). The backups reach the set-up through BackupSetup, a copy and the
// book through SetupState, which it implements.
#include <QDateTime>
#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Models.h"
#include "SetupRules.h"
#include "SourceItem.h"
#include "setup/AutoStartCards.h"
#include "setup/SetupLayout.h"
#include "setup/SetupState.h"
#include "backups/BackupSetup.h"
#include "platform/CardScanner.h"
#include "platform/FolderChooser.h"
#include "platform/VolumeInfo.h"
#include "platform/VolumeProvider.h"
#include "setup/VolumeFeed.h"
#include "ui/MapListModel.h"

class AutoStart;
class AutoStartScene;
class CardScans;
class CopyChoices;
class Desktop;
class HistoryRecords;
class SetupChoices;
class SetupProjects;
class SetupRun;
class Window;
struct DriveVolume;
struct FolderChoice;
class SettingsStore;

class Sources : public SetupRules, public BackupSetup, public SetupState, private AutoStartCards {
    Q_OBJECT
    // Volumes, sources, destinations and cards waiting to be copied, as list models whose
    // roles are the keys of volumeList() and itemList() below (destinations: url); the folder
    // dialog the views serve.
    Q_PROPERTY(MapListModel *volumes READ volumesModel CONSTANT)
    Q_PROPERTY(MapListModel *items READ itemsModel CONSTANT)
    Q_PROPERTY(MapListModel *destinations READ destinationsModel CONSTANT)
    Q_PROPERTY(MapListModel *detectedCards READ detectedCardsModel CONSTANT)
    // The drives the set-up page offers as backups (SetupLayout::diskSuggestions), roles as
    // volumes: a drive that comes or goes adds or takes one row, the others stay as they are.
    Q_PROPERTY(MapListModel *driveSuggestions READ driveSuggestionsModel CONSTANT)
    Q_PROPERTY(ViewFolderChooser *folderChooser READ folderChooserObject CONSTANT)
    Q_PROPERTY(qint64 totalSourceBytes READ totalSourceBytes NOTIFY sourcesChanged)
    // Roles source ({id, url, cardName}) and record (as duplicateRecord).
    Q_PROPERTY(MapListModel *duplicateSources READ duplicateSourcesModel CONSTANT)
    // The start asks first: a source was copied before.
    Q_PROPERTY(bool asksBeforeStart READ asksBeforeStart NOTIFY duplicateSourcesChanged)
    // Null, or {source: {url, cardName}, diskNames, deadline}.
    Q_PROPERTY(QVariant countdown READ countdownValue NOTIFY countdownChanged)
    // The set-up panes' sizes, captions and drive rows: App.sources.layout.sourceWidth(n) …
    Q_PROPERTY(SetupLayout *layout READ layout CONSTANT)
    // Each destination's room by its URL text: {free, total}, as last looked at.
    Q_PROPERTY(QVariantMap room READ room NOTIFY roomChanged)

public:
    SetupLayout *layout() const { return m_layout; }

    // The history is read for the cards copied before; the window takes the alerts and the
    // folder chooser's modality; the desktop shows folders, asks for them and ejects drives; the
    // scene is what the automatic start looks at. The saved destinations are read from and
    // written to settings. The volumes are listed for this object (the front makes the listing,
    // and this object's child); the copy settings give the proxy choice, and take the project and
    // proxy the set-up opens with. All outlive this.
    struct Peers {
        const HistoryRecords &history;
        Window &window;
        Desktop &desktop;
        const AutoStartScene &scene;
        SettingsStore &settings;
        VolumeFeed &volumes;
        const CopyChoices &choices;
        SetupChoices &setupChoices;
        std::function<int()> autoStartDelayMs = {};   // the countdown's length; none: AutoStart's own
    };
    explicit Sources(const Peers &peers, QObject *parent = nullptr);
    ~Sources() override;
    // What it was built on.
    Peers peers() const;
    // The run and the project book take this object's cards, so they are made after it; the
    // front hands them over at once, and they outlive it. The automatic start, which asks them
    // too, is made then.
    void takeRunsAndBook(SetupRun &runs, SetupProjects &book);

    // ---- What the volume listing asks and tells ----
    // The folders a listing asks about besides the volumes: the sources' and destinations'.
    QStringList listedFolders() const { return sourceFolders() + destinationFolders(); }
    // A listing's result, as VolumeWatch::Listed hands it over.
    void volumesListed(std::vector<VolumeInfo> volumes, const std::function<bool(const QString &)> &present,
                       bool allowAutoStart, const QHash<QString, QString> *uuids);
    // The history changed: whether a card was copied before shows on its tile.
    void historyChanged();

    // ---- Start-up steps, in their order ----
    void restoreDestinations();
    // Lists the volumes again; without a run under way, drops sources and destinations whose
    // folders are gone (the stored destinations keep them).
    void refreshVolumes(bool allowAutoStart) { m_volumeWatch.refresh(allowAutoStart); }
    // The same for the events that change the volumes (mounts, a run's end, an ejection): where
    // the provider lists on a worker, one listing there answers a whole burst of requests, and
    // its result is applied here when it comes; else refreshVolumes at once.
    void requestVolumes(bool allowAutoStart) override { m_volumeWatch.request(allowAutoStart); }
    // A listing is under way or waits for the burst to end.
    bool listingVolumes() const { return m_volumeWatch.listing(); }
    void observeVolumes() { m_volumeWatch.observe(); }
    // Whether drives are asked off the window's thread (the system's volumes), so that the
    // window's answers about folders on them are the last looks' (FolderLooks, the book's look).
    bool asksDrivesOffThread() const override { return m_volumeWatch.listsOffThread(); }
    // Whether path is a folder, told without waiting on a drive: a listed drive's mount point is,
    // elsewhere the last look at it off this thread tells (none yet counts as no; a drive that
    // does not answer holds none).
    bool folderKnownNow(const QString &path) const;
    // The first listing at start: off the window's thread where the provider lists there.
    void listVolumesAtStart();

    // ---- Services ----
    // The card walk, unless a test hands in its own before start().
    void setCardScanFunction(CardScanner::ScanFunction scan);
    VolumeProvider &volumeProvider() { return m_volumeWatch.provider(); }

    // ---- Sources ----
    const std::vector<SourceItem> &items() const override { return m_sources; }
    void setSources(std::vector<SourceItem> sources);
    // A run is done: the sources it copied (their folders as its records name them) leave the
    // list, the others stay for the next copy; no card counts as handed in any more.
    void keepUncopied(const QSet<QString> &copiedFolders) override;
    const std::map<QUuid, SourceStats> &sourceStats() const override { return m_sourceStats; }
    void setSourceStats(std::map<QUuid, SourceStats> stats);
    // For the views, by source id: {files, bytes} once the card is counted, else null.
    Q_INVOKABLE QVariant sourceStats(const QString &id) const;
    qint64 totalSourceBytes() const;

    // ---- Volumes, sources and destinations ----
    const std::vector<VolumeInfo> &volumes() const override { return m_volumes; }
    const std::vector<QUrl> &destinations() const override { return m_destinations; }
    // Destinations the user removed: a project's folder on a returning drive stays out.
    const QSet<QString> &dismissedProjectFolders() const override { return m_dismissedProjectFolders; }
    // A project was chosen: its folders may come back as destinations again.
    void clearDismissedProjectFolders() { m_dismissedProjectFolders.clear(); }
    // Folders are taken standardized: "…/B/" and "…/B" are one folder, never source and
    // destination at once. A refusal is set as the alert.
    // Where drives are asked off the window's thread (asksDrivesOffThread), whether the folder
    // is one is asked there, and the folder is added when its drive answers; one that keeps
    // silent for two seconds is not added, and says so in the alert. then runs afterwards, told
    // whether the folder joined the sources.
    Q_INVOKABLE void addSource(const QUrl &folder) { addSource(folder, {}); }
    void addSource(const QUrl &folder, std::function<void(bool added)> then);
    // A card handed in from outside (`--source`, at start or from a second launch): added and
    // scanned like a chosen one, copied automatically where that is set, and kept through the
    // choice of a project until a run is done with it or the user removes it.
    void handInSource(const QUrl &folder, std::function<void(bool added)> then = {});
    // The same for several, in order; then is told whether any of them joined the sources.
    void handInSources(const QList<QUrl> &folders, std::function<void(bool added)> then = {});
    // The set-up page opens, for project when one is named (else the one chosen before), with
    // card among the sources: nothing starts by itself, and the project's remembered proxy
    // choice comes along.
    void openSetup(const std::optional<QString> &project, const std::optional<QUrl> &card);
    // Asked of its drive like a source (see addSource); then runs once it is added or not.
    Q_INVOKABLE void addDestination(const QUrl &folder) { addDestination(folder, {}); }
    void addDestination(const QUrl &folder, std::function<void()> then);
    // Added like any other destination; then is told whether it is listed now and was not before.
    void addNewDestination(const QUrl &folder, std::function<void(bool added)> then = {}) override;
    // The whole list at once, saved and announced like any other change of it.
    void setDestinations(std::vector<QUrl> folders) override;
    // The project the book opened: its destinations, then its cards, the dismissed folders forgotten.
    void openProject(const std::vector<QUrl> &destinations, const std::vector<QUrl> &cards) override;
    Q_INVOKABLE void removeDestination(const QUrl &folder);
    void saveDestinations();
    // Unmounts and ejects in the background; a failure becomes the alert. Volumes are listed
    // again either way.
    Q_INVOKABLE void eject(const QUrl &volume) override;
    Q_INVOKABLE bool isVolume(const QUrl &url) const override;
    // Shows the folders in the desktop's file manager, all selected, in this order; never
    // waits for it. Folders that are gone are simply not shown.
    Q_INVOKABLE void revealInFileManager(const QStringList &paths);
    std::vector<VolumeInfo> detectedCards() const;
    VolumeCapacity freeSpace(const QUrl &url) const;
    // For the views: {free, total} of the folder's volume.
    Q_INVOKABLE QVariantMap freeSpace(const QString &url) const;
    QVariantMap room() const override { return m_room; }
    // Room changes with nothing to announce it, and a destination folder may be deleted while
    // its drive stays: the room of every volume and destination, and whether each destination
    // is still there, are looked at again off this thread every few seconds and after each
    // change of the lists. A destination found gone leaves the list, as at a volume refresh.
    void lookAtRoom();
    // The looks every few seconds run only while the set-up page, which shows the room, is up.
    void watchRoom(bool on);
    // Never blocks: then gets the chosen folders (none when cancelled) once the user answers.
    // The chooser opens at `start` when it is a folder, else on the newest mounted drive, else
    // at home, never at "/"; it lists home and the drives, the cards' and destinations' first.
    // With `stayOn` (a drive's root) a folder elsewhere is refused with the alert, not handed on.
    void pickFolder(const QString &prompt, bool multiple, bool canCreate, FolderChooser::Done then,
                    const QUrl &start = {}, const QUrl &stayOn = {});
    // The same for the views: then is called with the list of chosen folder URLs.
    Q_INVOKABLE void pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                                const QUrl &start = {}, const QUrl &stayOn = {});
    // The folder a chooser opens at, and the places it lists, as pickFolder gives them.
    QString chooserStart(const QUrl &asked) const;
    // Where a chooser of backup folders opens (a backup never goes on the card, the newest
    // mount): the project's drive, else the drive of the newest copy's backups, else home.
    Q_INVOKABLE QUrl backupChooserStart() const;

    // ---- The set-up, as the backups see it ----
    std::vector<QUrl> waitingCardFolders() const override;
    QString backupRefusal(const QString &folder) const override;
    // "NAME 没有响应" for the drive holding a folder, by the last listing.
    Q_INVOKABLE QString silenceOf(const QString &folder) const override;
    void pickBackupFolder(const QString &prompt, bool canCreate, FolderChooser::Done then) override;
    static QString backupStartIn(const QStringList &projectFolders, const QStringList &lastBackups,
                                 const std::vector<VolumeInfo> &volumes, const QStringList &cardFolders,
                                 const QString &home);
    QList<FolderChooser::Place> chooserPlaces(const QUrl &stayOn) const;

    // Map keys: url, path, name, total, free, removable, readOnly, cardLike, then for cards
    // scanned, count, bytes, and for cards copied before, duplicateDate, duplicateProject and
    // duplicate (as duplicateRecord).
    QVariantList volumeList() const;
    QVariantList detectedCardList() const;
    // Map keys: id, url, path, cardName, then as for volumes: scanned … duplicate, then the
    // tile's relativePath and resumes.
    QVariantList itemList() const;
    // The sources' rows again: their backup folders depend on the drives, the project, the
    // folder structure and the date, which others own and announce.
    void refreshItems();
    QVariantList destinationList() const;   // folder URLs
    MapListModel *volumesModel() const { return m_volumesModel; }
    MapListModel *itemsModel() const { return m_itemsModel; }
    MapListModel *destinationsModel() const { return m_destinationsModel; }
    MapListModel *detectedCardsModel() const { return m_detectedCardsModel; }
    MapListModel *driveSuggestionsModel() const { return m_driveSuggestionsModel; }
    MapListModel *duplicateSourcesModel() const { return m_duplicateSourcesModel; }
    bool asksBeforeStart() const;
    // The chooser sheet the views serve, whichever chooser answers.
    ViewFolderChooser *folderChooserObject();
    // Home and every mounted drive, as ZELK's own chooser lists them on its left.
    QList<FolderChooser::Place> folderPlaces() const { return chooserPlaces({}); }

    // ---- Card scans ----
    // Finished scans by cleaned card path. A path has a running scan or a result, never both.
    const QHash<QString, CardScan> &cardScans() const override;
    bool isScanning(const QString &path) const;
    // Scans unless a scan runs, or without refresh, unless a result is there.
    void scanCard(const QString &path, bool refresh);
    void applyCardStats(const QString &path);
    // The earlier successful copy of the scanned card, the latest to end; null for a card
    // without a fingerprint. It points into the history, so it holds until the history changes:
    // a card of many thousand files is never copied to be looked at.
    const CardRecord *duplicateRecord(const QString &path) const;
    // The same for the views: {id, shortDate, projectName, end}, or null.
    Q_INVOKABLE QVariant duplicateRecord(const QUrl &url) const;
    // Pointers into the history, as duplicateRecord().
    std::vector<std::pair<SourceItem, const CardRecord *>> duplicateSources() const;
    QVariantList duplicateSourceList() const;
    // Brings scans, pending cards and source statistics in line with the detected cards and
    // sources. previous: the card paths listed before the change.
    void updateDetectedCards(const QSet<QString> &previous, bool allowAutoStart);
    void removeSource(const SourceItem &item);
    Q_INVOKABLE void removeSource(const QString &id);
    // The roll name typed on a source's tile, kept as typed: the copy trims it, and the start
    // blocker names an empty or clashing one.
    Q_INVOKABLE void renameSource(const QString &id, const QString &name);
    // A run is done with the cards handed in.
    void forgetHandedInSources() { m_handedInSources.clear(); }
    // The source was handed in from outside and no run has been done with it yet.
    bool handedIn(const SourceItem &source) const;
    // Only the cards handed in stay listed.
    void keepHandedInSources() override;

    // ---- Automatic start ----
    // The automatic start of an inserted card, this object's child: it reads the cards here.
    AutoStart *autoStart() const { return m_autoStart; }
    QVariant countdownValue() const;
    Q_INVOKABLE void cancelAutomaticStart() override;

Q_SIGNALS:
    void sourcesChanged();
    void volumesChanged();
    void destinationsChanged();
    void detectedCardsChanged();
    void cardScansChanged();
    void duplicateSourcesChanged();
    void countdownChanged();
    void roomChanged();

private:
    // A card's scan came: its tile and source counts follow, and the automatic start is told.
    void cardScanned(const QString &path);
    QVariantMap scanFacts(const QString &path) const;
    QVariantList volumeMaps(const std::vector<VolumeInfo> &volumes) const;   // as volumeList() gives them
    // The new volumes taken in; folders for which present() is false leave the lists.
    void applyVolumes(std::vector<VolumeInfo> volumes, const std::function<bool(const QString &)> &present,
                      bool allowAutoStart, std::optional<std::vector<DriveVolume>> drives = std::nullopt);
    QStringList sourceFolders() const;
    QStringList destinationFolders() const;
    // ---- The cards, as the automatic start reads them ----
    std::vector<VolumeInfo> waitingCards() const override { return detectedCards(); }
    const CardScan *finishedScan(const QString &path) const override;
    const CardRecord *copiedBefore(const QString &path) const override { return duplicateRecord(path); }
    const std::vector<VolumeInfo> &listedVolumes() const override { return m_volumes; }

    const HistoryRecords &m_history;
    Window &m_window;
    Desktop &m_desktop;
    CardScans *m_scans;       // this object's child
    // This object's child, made once the run and the book it asks are handed over; what it looks
    // at and the countdown's length are kept for it till then.
    AutoStart *m_autoStart = nullptr;
    const AutoStartScene &m_scene;
    std::function<int()> m_autoStartDelayMs;
    SetupRun *m_run = nullptr;             // handed over once made
    SetupProjects *m_projects = nullptr;   // handed over once made
    const CopyChoices &m_choices;
    SetupChoices &m_setupChoices;
    SettingsStore &m_settings;
    SetupLayout *m_layout = new SetupLayout(this);
    // The lists as the views read them, brought in line on each change signal.
    MapListModel *m_volumesModel;
    MapListModel *m_itemsModel;
    MapListModel *m_destinationsModel;
    MapListModel *m_detectedCardsModel;
    MapListModel *m_driveSuggestionsModel;
    MapListModel *m_duplicateSourcesModel;

    VolumeFeed &m_volumeWatch;   // its object is this one's child
    quint64 m_folderQuestions = 0;
    std::vector<SourceItem> m_sources;
    std::map<QUuid, SourceStats> m_sourceStats;
    std::vector<VolumeInfo> m_volumes;
    std::vector<QUrl> m_destinations;
    QSet<QString> m_dismissedProjectFolders;
    QSet<QString> m_handedInSources;   // standardized folders
    QSet<QString> m_volumeRootsSeen;   // every mount point listed since start

    struct RoomLook {
        struct Destination {
            QUrl url;
            VolumeCapacity space;
            bool there = false;
            bool answering = true;   // its drive answered within the patience
            int64_t need = 0;        // bytes this copy still writes into it
            QString refusal;         // why its volume can't take the copy, as the start would say
        };
        std::vector<std::pair<QString, VolumeCapacity>> volumes;   // by volume root, of those that answered
        QStringList silentVolumes;                                 // the roots that did not
        std::vector<Destination> destinations;
    };
    // One source as the looks at the room see it: its folder, its counts once scanned, and its
    // backup folder under each destination.
    struct RoomCard {
        QString root;
        std::optional<SourceStats> stats;
        QStringList backups;
    };
    // Where the sources' backups go, worked out again after a change of the lists, the
    // project, the folder structure or the day.
    std::vector<RoomCard> roomCards();
    std::vector<RoomCard> m_roomCards;
    QString m_roomCardsKey;
    bool m_roomCardsStale = true;
    // The cards' walks, by folder: kept while their counts stay; used only by the looks.
    struct CardWalks;
    std::shared_ptr<CardWalks> m_roomWalks;
    void takeRoom(const RoomLook &look);
    bool takeSource(const FolderChoice &choice);
    void takeDestination(const FolderChoice &choice);
    // Sources and destinations being asked about, in the order they were added: each is taken
    // once it and every one added before it have answered, so folders added together keep
    // their order.
    struct PendingFolder;
    std::vector<std::shared_ptr<PendingFolder>> m_pendingFolders;
    void lookInOrder(const QString &key, std::function<void()> question, std::function<void(bool answered)> take);
    void takeAnsweredFolders();
    void handInNext(QList<QUrl> folders, bool added, std::function<void(bool)> then);
    // A question to a drive outlived its patience, whoever asked: the drive reads as silent
    // everywhere at once, without waiting for a listing of its own.
    void heardSilence();
    // Marks silent each volume whose top a question still out past its patience asks about;
    // whether any.
    static bool markSilent(std::vector<VolumeInfo> &volumes);
    QHash<QString, QString> m_listedUuids;   // the last listing's UUIDs by mount point
    QVariantMap m_room;
    QTimer *m_roomTimer = nullptr;
    bool m_roomLookPending = false;
    bool m_roomLookAgain = false;
    QThreadPool m_roomLooks;   // last: it waits for its look before anything else goes
};
