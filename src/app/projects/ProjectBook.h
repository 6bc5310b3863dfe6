#pragma once
// The projects: the book of projects (one per name key, stored whole under zelkProjects on
// every change), the picker that chooses one, the project folders on backup drives, and the
// project list the home page shows, built from the history, the account's summaries, the
// members' summaries and the book. It reads the history, the set-up's state and the copy
// settings, and asks the set-up to open a project; the front hands it the window, the
// synchronisers (BookSync) and the pages (BookPages).
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Models.h"
#include "automation/SetupActions.h"
#include "setup/SetupProjects.h"
#include "account/CloudOffload.h"
#include "book/ProjectRecords.h"
#include "projects/HomeRules.h"
#include "projects/ProjectSummary.h"
#include "runs/RunProjects.h"
#include "settings/CopyPreferences.h"
#include "ui/MapListModel.h"

class BookPages;
class BookSync;
class CopyChoices;
class HistoryRecords;
struct HistoryRowFacts;
class SettingsStore;
class SetupChoices;
class SetupRun;
class SetupState;
class Window;

class ProjectBook : public QObject, public SetupProjects, public RunProjects, public SetupActions {
    Q_OBJECT
    // [{name, totalBytes, fileCount, failedCount, lastStart, cardCount, cloudCount, cards, cloud,
    // frames}], latest first: cards the ids of its records, oldest first; cloud the members'
    // summaries in their wire form; frames the tile's thumbnail names. Built once per change,
    // rows keyed by the project's name key.
    Q_PROPERTY(MapListModel *summaries READ summariesModel CONSTANT)
    // The book's projects as maps (see projectNamed), rows keyed by id.
    Q_PROPERTY(MapListModel *book READ bookModel CONSTANT)
    // Null, or {cards: [url], switching: bool}; the views set it to open the picker.
    Q_PROPERTY(QVariant picker READ projectPickerValue WRITE setProjectPickerValue NOTIFY projectPickerChanged)
    // Moves on whenever where the drive folders are may have changed (a drive came or went, a
    // folder was made here or found gone): a view that shows missingDrives or a project's
    // mountedURL reads it first, so it asks again at once.
    Q_PROPERTY(int drivesShown READ drivesShown NOTIFY drivesShownChanged)

public:
    using CopyPlan = SetupProjects::CopyPlan;

    // The book reads the history, the set-up and the copy settings, sets the project and its
    // choices on the set-up, and asks whether a run is under way; the rest of the application
    // comes through the window, the synchronisers and the pages.
    ProjectBook(HistoryRecords &history, SetupState &setup, Window &window, BookSync &sync, BookPages &pages,
                CopyChoices &settings, SetupChoices &setupChoices, SettingsStore &store, QObject *parent = nullptr);
    // The runs are made after the book, for they take it; the front hands them over at once.
    // Asking them before that is a fault of the front's order.
    void takeRuns(const SetupRun &runs) { m_runs = &runs; }
    ~ProjectBook() override;
    SettingsStore &store() const { return m_store; }

    // ---- The book ----
    // Reads the stored book (a damaged one is kept aside and told), then adds a project for
    // every name of the history it lacks, with that name's remembered copy.
    void load();
    const std::vector<ZelkProject> &projectBook() const { return m_projectBook; }
    // For the project synchroniser: the whole book, stored at once.
    void setProjectBook(std::vector<ZelkProject> book);
    void saveProjectBook();
    // A copy of the first project whose name key is the key of named.
    std::optional<ZelkProject> project(const QString &named) const override;
    // A literal name, which would fit the views' form below as well.
    std::optional<ZelkProject> project(const char *named) const { return project(QString::fromUtf8(named)); }
    // For the views: as in book, with members [{id, name, role}] and settings.drives
    // [{volume, label, folder, mountedURL, plugged}]; null when the book has no such project. The
    // views' drive answers (here, in missingDrives and missingDriveLabels) come from
    // shownMountedURL.
    Q_INVOKABLE QVariant project(const QVariant &named) const;
    // The project of that name, made from the current settings when there is none.
    std::optional<ZelkProject> ensureProject(const QString &named);
    using ProjectChange = std::function<void(ZelkProject &)>;
    // A change that alters nothing leaves updatedAt, dirty and the store alone.
    void updateProject(const QUuid &id, const ProjectChange &change);
    void recordProjectRun(const QString &project, const CopyPreferences &preferences) override;
    // The project of the copy settings' name, if the book has it.
    std::optional<ZelkProject> currentProject() const;

    // ---- Drive folders ----
    // Looked up afresh on every call: these choose where copies go.
    std::vector<QUrl> mountedFolders(const ZelkProject &project) const override;
    std::vector<QUrl> currentProjectFolders() const override;
    std::vector<DriveFolder> missingDrives(const ZelkProject &project) const;
    // For the views, given a project map: its book project's unplugged drives as {label,
    // volume, folder}.
    Q_INVOKABLE QVariantList missingDrives(const QVariant &project) const;
    // Keeps one folder per drive: the new one replaces any other on its drive and stands last.
    void rememberDrive(const QUrl &url, const QUuid &id);
    // Whether the current project's folder is on the volume, asked of the drive at once: for
    // callers off the window's thread (the views use checkProjectFolder).
    bool projectFolderExists(const QUrl &volume) const;
    // Whether the current project's folder is on the volume, looked at off the GUI thread (a
    // drive may hang); answered by projectFolderChecked after the call returns.
    Q_INVOKABLE void checkProjectFolder(const QUrl &volume);
    Q_INVOKABLE void addProjectFolder(const QUrl &volume);
    Q_INVOKABLE void addExistingProjectFolder(const QUrl &folder);
    // The last step of every volume refresh: a project drive plugged in while the set-up is
    // open comes back as a destination, unless it was removed since the project was chosen.
    void restoreReturnedProjectFolders() override;
    // Which folders a copy into this project writes, and whether the backup path still needs
    // the project's own level.
    CopyPlan copyPlan(const std::vector<QUrl> &destinations, const QString &project,
                      BackupFolderStructure structure) const override;
    void applyChoicesOf(const ZelkProject &project, CopyPreferences &preferences) const override;
    // The views look for their drives again after the next change.
    void forgetShownDriveFolders() override;
    int drivesShown() const { return m_drivesShown; }
    // The mounted drives as the last listing off the main thread found them; none: ask the
    // system each time. With a listing, where the drive folders are is looked at off the
    // window's thread (lookAtDriveFolders), and every answer about them comes from that look.
    void setListedDriveVolumes(std::optional<std::vector<DriveVolume>> volumes) override;
    // Looks again, off the window's thread, where the book's drive folders and the destinations
    // are: after each listing, book change and change of destinations, and every second, so a
    // folder made, removed, moved away or back shows on every page. One look at a time; a drive
    // that keeps a look unanswered counts as not answering.
    void lookAtDriveFolders();

    // ---- The picker ----
    Q_INVOKABLE void chooseProject(const QString &name, const QList<QUrl> &cards);
    // A new copy for the project as its page starts one (the picker's way, without a picker):
    // the set-up with the project's choices, its drive folders and the handed-in cards.
    void openProjectCopy(const QString &name);
    // The current project's choices on a set-up opened for it, the rest left as it is.
    void takeCurrentChoices();
    void prepareCopy(const QString &project, const QUrl &destination, std::function<void(bool taken)> then) override;
    const std::optional<ProjectPickerRequest> &projectPicker() const { return m_projectPicker; }
    void setProjectPicker(std::optional<ProjectPickerRequest> request);
    QVariant projectPickerValue() const;
    void setProjectPickerValue(const QVariant &value);
    Q_INVOKABLE void openProjectPicker(const QList<QUrl> &cards, bool switching);
    // For the views: the project as a map (see summaries), or an empty map.
    Q_INVOKABLE QVariantMap projectNamed(const QString &name) const;
    Q_INVOKABLE QStringList missingDriveLabels(const QString &name) const;
    QVariantList projectList() const;
    MapListModel *bookModel() const { return m_bookModel; }
    // For the views: the book's project of that id (as in book), or null.
    Q_INVOKABLE QVariant projectWithID(const QString &id) const;

    // ---- Copy summaries ----
    // The server's summaries of the account's cards, as the last fetch showed them.
    const std::vector<CloudOffload> &cloudRecords() const { return m_cloudRecords; }
    void setCloudRecords(std::vector<CloudOffload> records);
    // Other members' summaries by shared project id; filled by the project synchroniser.
    const std::map<QUuid, std::vector<CloudOffload>> &memberOffloads() const { return m_memberOffloads; }
    void setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads);
    // The project book as this area reads it; the book hands in its entries on every change.
    const std::vector<BookProject> &bookProjects() const { return m_bookProjects; }
    void setBookProjects(std::vector<BookProject> projects);
    // The book's project whose name has the same name key, if any.
    const BookProject *bookProject(const QString &name) const;
    // The book project's id when the server holds it (it has a version), else none.
    std::optional<QUuid> linkedProjectId(const QString &projectName) const;
    std::vector<ProjectSummary> summaries() const;
    // The summaries as the views show them: built once per change of the project list (and
    // again should the history have grown, shrunk or moved since), not on every question.
    const std::vector<ProjectSummary> &shownSummaries() const;
    // Whether the project of exactly that name still has a card of this computer or a teammate's.
    bool hasEntries(const QString &name) const;
    // Whether the book's project of that name is shared with teammates.
    bool isShared(const QString &name) const;
    QVariantList summariesValue() const;
    MapListModel *summariesModel() const { return m_summariesModel; }
    // For the views: the summary of exactly that name (as in summaries), or null.
    Q_INVOKABLE QVariant summary(const QString &name) const;
    // Marks the project's records (by name key) for upload again, so they carry its link.
    Q_INVOKABLE void resyncProjectOffloads(const QString &name);
    // The project list changed (the history, say): drops the kept value, then tells.
    void projectsEdited();

    // ---- The home page's words and timing (HomeRules) ----
    Q_INVOKABLE QString tileDate(const QDateTime &date) const { return HomeRules::tileDate(date); }
    Q_INVOKABLE QString insertedCaption(int cards) const { return HomeRules::insertedCaption(cards); }
    Q_INVOKABLE QString productionsCaption(const QVariantList &projects) const
    {
        return HomeRules::productionsCaption(projects);
    }
    Q_INVOKABLE int cardCount(const QVariantMap &project) const { return HomeRules::cardCount(project); }
    Q_INVOKABLE double tileDelay(int index) const { return HomeRules::tileDelay(index); }

    // The card records as the history holds them now, and their rows.
    const std::vector<CardRecord> &history() const;
    const HistoryRowFacts *rowFacts(const QUuid &id) const;
    bool recordSaved(const QUuid &id) const;
    // Why a record not on disk is not, as its row says.
    QString unsavedReason() const;

Q_SIGNALS:
    void projectBookChanged();
    void projectPickerChanged();
    void projectFolderChecked(const QUrl &volume, bool exists);
    void drivesShownChanged();
    void cloudRecordsChanged();
    void projectsChanged();

protected:
    // A stand-in for like, on the same history, sources, run, window, synchronisers and pages.
    ProjectBook(const ProjectBook &like, QObject *parent);

private:
    // Whether a run is under way, asked of the runs handed over.
    bool runUnderWay() const;
    // The set-up opened on the chosen project: its choices, its drive folders (else its
    // remembered copy's) as the destinations, then the cards.
    void openOnSetup(const ZelkProject &project, const QList<QUrl> &cards);
    void tellSettled(const std::vector<ZelkProject> &next);
    // Where a drive folder is mounted, as the views show it: looked up once after each volume
    // refresh, book change or folder made here, since looking touches every mounted drive and
    // a stale one or a slow hub can hold the GUI thread. Copies never ask this.
    std::optional<QUrl> shownMountedURL(const DriveFolder &folder) const;
    // Whether the folder's drive is plugged in, from the same listing: a folder that is not
    // mounted on a plugged drive is gone from it, not away with its drive.
    bool shownDrivePlugged(const DriveFolder &folder) const;
    // A folder kept by its drive's name alone takes the UUID its drive now shows, once the
    // folder is found there (looked for off the GUI thread) while no other mounted volume has
    // that name.
    void adoptDriveUuids();
    // Whether the folder's drive answered the last look.
    bool shownDriveAnswering(const DriveFolder &folder) const;
    // A drive folder as the views show it: {label, volume, folder, plugged, answering, sameLabel}.
    QVariantMap shownDrive(const DriveFolder &folder) const;
    // For a folder kept by label alone: how many plugged drives have that label when more than
    // one does (the folder can't be told on which), else 0.
    int shownDriveSameLabel(const DriveFolder &folder) const;
    // What a look off the window's thread found.
    struct FolderFound {
        DriveFolder folder;
        std::optional<QUrl> url;   // where it is mounted, while it is a folder there
        bool plugged = false;      // its drive is mounted
        bool answering = true;     // its drive answered
        // Kept by label alone while more than one plugged drive has that label: how many, and
        // the folder is on neither until one goes.
        int sameLabel = 0;
        QString silentAt;          // where it would be on its drive that keeps silent
        QString silentDrive;       // that drive's mount point
        bool operator==(const FolderFound &) const = default;
    };
    struct DriveLook {
        std::vector<FolderFound> folders;
        std::vector<std::pair<QString, std::optional<DriveFolder>>> destinations;   // by folder key
        bool operator==(const DriveLook &) const = default;
    };
    static DriveLook lookAt(const std::vector<DriveFolder> &folders, const QStringList &destinations,
                            const std::vector<DriveVolume> &volumes);
    void tookLook(DriveLook look);
    const FolderFound *found(const DriveFolder &folder) const;
    // The drive folder a destination is, as the last look resolved it; else from its path's text.
    std::optional<DriveFolder> destinationFolder(const QUrl &url) const;
    bool looksOffThread() const { return m_listedDriveVolumes.has_value(); }
    HistoryRecords &m_history;
    SetupState &m_setup;
    const SetupRun *m_runs = nullptr;
    Window &m_window;
    BookSync &m_sync;
    BookPages &m_pages;
    CopyChoices &m_copySettings;
    SetupChoices &m_setupChoices;   // the copy settings as the set-up changes them
    SettingsStore &m_store;
    bool m_bookRead = false;
    std::vector<ZelkProject> m_projectBook;
    std::optional<ProjectPickerRequest> m_projectPicker;
    // The set-up holds a copy into one named folder (the automation's): no drive folder joins
    // it by itself until a project is chosen again.
    bool m_namedFolderOnly = false;
    QThreadPool m_folderChecks;
    // The views' answers of shownMountedURL, and the volumes they were found on.
    mutable std::optional<std::vector<DriveVolume>> m_shownDriveVolumes;
    std::optional<std::vector<DriveVolume>> m_listedDriveVolumes;
    std::vector<DriveVolume> driveVolumes() const { return m_listedDriveVolumes ? *m_listedDriveVolumes : mountedDriveVolumes(); }
    mutable std::vector<std::pair<DriveFolder, std::optional<QUrl>>> m_shownDriveFolders;
    int m_drivesShown = 0;
    DriveLook m_look;
    bool m_lookOut = false;
    bool m_lookAgain = false;
    QTimer *m_lookTimer = nullptr;
    QThreadPool m_looks;

    std::vector<CloudOffload> m_cloudRecords;
    // The folders each card of the history copied into, as drives name them (a summary's
    // spelling): looked up off the window's thread once per card, since naming a drive asks it.
    void lookUpDriveFolders();
    QHash<QUuid, QStringList> m_driveFolders;
    QSet<QUuid> m_drivesAsked;
    bool m_editDue = false;   // the list is to be made again a frame later
    bool m_showDue = false;   // the list made is to be handed to the views a frame later
    void showProjects();
    std::map<QUuid, std::vector<CloudOffload>> m_memberOffloads;
    std::vector<BookProject> m_bookProjects;
    mutable std::optional<QVariantList> m_projectsValue;   // built once per change
    mutable std::optional<std::vector<ProjectSummary>> m_shownSummaries;
    mutable const CardRecord *m_shownRecords = nullptr;   // the history they point into
    mutable size_t m_shownRecordCount = 0;
    MapListModel *m_summariesModel;
    MapListModel *m_bookModel;
};
