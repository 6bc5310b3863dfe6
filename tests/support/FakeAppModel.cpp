/*
 * Puts fake parts for projects, proxies, sources, history and runs beside the real ones of an
 * AppModel, so a test can set the rows shown while other work still reaches the real parts. A
 * setter for rows stores its value and emits a signal on the fake part, and the slots connected in
 * that part's constructor refill the shown row models from it. Signals of the real parts are
 * forwarded to the fakes, so a listener needs only the fake. Choosing a project and ejecting a
 * volume are only noted in lists for the test to read.
 */
#include "FakeAppModel.h"

#include "ProjectPicker.h"
#include "RootRules.h"
#include "backups/Backups.h"
#include "history/CardHistory.h"
#include "proxies/ProxyBatches.h"
#include "runs/ResultRules.h"

#include "DesktopStandIns.h"

FakeAppModel::FakeAppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings,
                           UpdateOffer *updater, AppServices services, QObject *parent)
    : AppModel(auth, std::move(store), settings, updater, std::move(services), parent)
{
    // No test may meet the desktop's folder dialog: a question is cancelled unless the test
    // hands in a chooser of its own.
    AppModel::desktop()->setFolderChooser(std::make_shared<StandInChooser>());
    m_projectsFake = new FakeProjectBook(*this);
    proxiesFake = new FakeProxyBatches(*this);
    // The settings pointer is dereferenced here, so a test must pass a real store and not null.
    sourcesFake = new FakeSources(*this, *settings);
    historyFake = new FakeHistory(*this);
    runsFake = new FakeRuns(*this);
    connect(this, &AppModel::rootChanged, this, &FakeAppModel::fakeRootChanged);
    // fakePageID() and fakeShowProxyChip() also depend on the fake batches, whose changes do not
    // pass through the real rootChanged. Without these connections a page bound to them would keep
    // its old value after setScreenProxy().
    for (auto signal : {&FakeProxyBatches::chipShownChanged, &FakeProxyBatches::screenBatchChanged})
        connect(proxiesFake, signal, this, &FakeAppModel::fakeRootChanged);
}

QObject *FakeAppModel::fakeProxies() const { return proxiesFake; }
Sources *FakeAppModel::fakeSources() const { return sourcesFake; }
void FakeAppModel::setDetectedCards(const QVariantList &value) { sourcesFake->setDetectedCards(value); }
QVariantList FakeAppModel::volumes() const { return sourcesFake->volumeRows(); }
void FakeAppModel::setVolumes(const QVariantList &value) { sourcesFake->setVolumes(value); }
QVariantList FakeAppModel::destinations() const { return sourcesFake->destinationRows(); }
void FakeAppModel::setDestinations(const QVariantList &value) { sourcesFake->setDestinations(value); }

QObject *FakeAppModel::fakeProjects() const { return m_projectsFake; }
Runs *FakeAppModel::fakeRuns() const { return runsFake; }
void FakeAppModel::setRunObject(QObject *run) { runsFake->setRunObject(run); }

// The base receives *this before m_model is set, so while it is being built it may only keep the
// reference: a call to proxyOutput(), prepareProxies() or fileCopy() at that point would use an
// unset m_model.
FakeRuns::FakeRuns(FakeAppModel &model)
    : Runs(model, *model.AppModel::sources(), *model.settings(), *model.cardHistory(), *model.realProjects(), *this,
           model.AppModel::runs()->thumbnailsDir(), nullptr, &model),
      m_model(model)
{
    // What the real runs are wired to, this object follows too.
    connect(model.cardHistory(), &CardHistory::recordsFiled, this, &Runs::settleFiledCards);
    for (auto signal : {&CopySettings::projectNameChanged, &CopySettings::backupFolderStructureChanged})
        connect(model.settings(), signal, this, &Runs::startBlockerChanged);
    // The real runs' changes, announced on this object.
    connect(&real(), &Runs::runChanged, this, &Runs::runChanged);
    connect(&real(), &Runs::startBlockerChanged, this, &Runs::startBlockerChanged);
}

// This and the next two methods pass on to the real batches and backups, so a run driven through
// this object leaves its proxies and records there and not in the fakes.
std::optional<QString> FakeRuns::proxyOutput() const { return m_model.AppModel::proxies()->output(); }

void FakeRuns::prepareProxies(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                              const std::optional<ProxyPreset> &preset, const QString &project)
{
    m_model.AppModel::proxies()->prepareFollowUp(copied, preset, project);
}

void FakeRuns::fileCopy(const CardRecord &copy, const QUuid &updating,
                        std::function<void(std::optional<QString> failure)> filed)
{
    m_model.AppModel::backups()->fileCopy(copy, updating, std::move(filed));
}

QVariantList FakeAppModel::summaries() const
{
    // The flag decides, not whether the list is empty: after setProjects({}) the answer is no
    // projects, while before the first setProjects() it is the book's own summaries.
    return m_projectsSet ? m_projects : m_projectsFake->summariesValue();
}

void FakeAppModel::setProjects(const QVariantList &value)
{
    // Both fields are set before the signal, because the slot connected in FakeProjectBook calls
    // summaries() during the emit and would otherwise show the old rows.
    m_projects = value;
    m_projectsSet = true;
    Q_EMIT m_projectsFake->projectsChanged();
}

// Sets the list that project() and projectWithID() search. It is separate from the summaries, so a
// test that needs a project in both has to call setProjects() as well.
void FakeAppModel::setProjectBook(const QVariantList &book)
{
    m_bookList = book;
    Q_EMIT m_projectsFake->bookChanged();
}

QVariantList FakeAppModel::missingDrives(const QVariant &project) const { return realProjects()->missingDrives(project); }
void FakeAppModel::checkProjectFolder(const QUrl &volume) { realProjects()->checkProjectFolder(volume); }
void FakeAppModel::addProjectFolder(const QUrl &volume) { realProjects()->addProjectFolder(volume); }
void FakeAppModel::addExistingProjectFolder(const QUrl &folder) { realProjects()->addExistingProjectFolder(folder); }

// Opens nothing: the picker is cleared and the name is kept with its cards in chosen, in the order
// of the calls.
void FakeAppModel::chooseProject(const QString &name, const QVariantList &cards)
{
    m_projectsFake->setProjectPicker(std::nullopt);
    chosen.append({name, cards});
}

FakeProjectBook::FakeProjectBook(FakeAppModel &model)
    : ProjectBook(*model.realProjects(), &model),
      m_model(model), m_summariesShown(summariesModel()->emptyCopy(this)), m_bookShown(bookModel()->emptyCopy(this))
{
    ProjectBook *real = model.realProjects();
    // Taken over once before connecting, since the real book may already hold records and
    // projectsChanged tells only of later changes.
    follow(*real);
    connect(real, &ProjectBook::projectsChanged, this, [this, real] { follow(*real); });
    // The real book's folder answers reach the views through this one.
    connect(real, &ProjectBook::projectFolderChecked, this, &ProjectBook::projectFolderChecked);
    // The model does not hold this object yet: the first rows are its own summaries.
    m_summariesShown->setRows(summariesValue());
    // From here on the rows come through the model and not from summariesValue(), so that a list
    // given to setProjects() takes precedence over the followed records.
    connect(this, &ProjectBook::projectsChanged, m_summariesShown, [this] { m_summariesShown->setRows(m_model.summaries()); });
    connect(this, &FakeProjectBook::bookChanged, m_bookShown, [this] { m_bookShown->setRows(m_model.bookList()); });
}

// The first row whose name is exactly equal wins, unlike FakeAppModel::project(), which compares
// name keys. An unknown name gives an invalid QVariant.
QVariant FakeProjectBook::summary(const QString &name) const
{
    for (const QVariant &row : m_model.summaries())
        if (row.toMap().value(QStringLiteral("name")).toString() == name)
            return row;
    return {};
}

QVariant FakeProjectBook::projectWithID(const QString &id) const
{
    for (const QVariant &row : m_model.bookList())
        if (row.toMap().value(QStringLiteral("id")).toString() == id)
            return row;
    return {};
}

// Hands the real book's three record lists to this one, so the summaries made here rest on the
// same data. It runs again at each projectsChanged of the real book.
void FakeProjectBook::follow(const ProjectBook &real)
{
    setCloudRecords(real.cloudRecords());
    setMemberOffloads(real.memberOffloads());
    setBookProjects(real.bookProjects());
}
void FakeAppModel::setProxySessions(const QVariantMap &value) { proxiesFake->setBatches(value); }
void FakeAppModel::setGlobalProxySession(const QVariant &value) { proxiesFake->setGlobalBatch(value); }
void FakeAppModel::setScreenProxy(const QString &value) { proxiesFake->setScreenBatch(value); }
void FakeAppModel::setHasProxyWork(bool value) { proxiesFake->setHasWork(value); }
void FakeAppModel::setProxyJobs(const QVariantMap &value) { proxiesFake->setJobs(value); }
void FakeAppModel::setActiveProxyID(const QString &value) { proxiesFake->setActiveID(value); }
void FakeAppModel::setActiveProxySessionID(const QString &value) { proxiesFake->setActiveBatchID(value); }
void FakeAppModel::setProxyFollowUp(const QVariant &value) { proxiesFake->setFollowUp(value); }
void FakeAppModel::setProxyDetails(const QString &value) { proxiesFake->setDetails(value); }
QString FakeAppModel::proxyDetails() const { return proxiesFake->details(); }

QObject *FakeAppModel::fakeHistory() const { return historyFake; }
// Goes to the real card history, whose reportChanged then comes back through FakeHistory. A null
// value clears the report; in a map, a missing key reads as an empty title, 0 or false, so {title:
// "Day 1", files: 12} gives 0 cards and not done.
void FakeAppModel::setReport(const QVariant &value)
{
    if (value.isNull()) {
        cardHistory()->setReport(std::nullopt);
        return;
    }
    const QVariantMap job = value.toMap();
    cardHistory()->setReport(ReportJob{job.value(QStringLiteral("title")).toString(),
                                       job.value(QStringLiteral("cards")).toLongLong(),
                                       job.value(QStringLiteral("files")).toLongLong(),
                                       job.value(QStringLiteral("done")).toBool()});
}

FakeHistory::FakeHistory(FakeAppModel &model) : RecordRules(&model), m_model(model)
{
    connect(model.cardHistory(), &CardHistory::reportChanged, this, &FakeHistory::reportChanged);
}

FakeProxyBatches::FakeProxyBatches(FakeAppModel &model)
    : ProxyRules(&model), m_model(model)
{
    connect(model.proxies(), &ProxyBatches::detailsRecordChanged, this, &FakeProxyBatches::detailsRecordChanged);
    // The chip depends on the global batch, the batch on screen and the screen itself, so a change
    // of any of the three announces it. A change of the screen batch therefore reaches
    // fakeRootChanged twice, once directly and once through chipShownChanged.
    for (auto signal : {&FakeProxyBatches::globalBatchChanged, &FakeProxyBatches::screenBatchChanged})
        connect(this, signal, this, &FakeProxyBatches::chipShownChanged);
    connect(&model, &AppModel::screenChanged, this, &FakeProxyBatches::chipShownChanged);
}

void FakeProxyBatches::generate(const QVariant &record) { m_model.AppModel::proxies()->generate(record); }

QVariant FakeProxyBatches::detailsRecord() const
{
    return m_model.proxies()->detailsRecord();
}

// The chip is hidden only on the page that already shows its batch. With global batch "b1", the
// proxy screen on "b1" hides it, while the proxy screen on "b2" or a different screen shows it. A
// batch without an id cannot match, so its chip stays shown.
bool FakeProxyBatches::chipShown() const
{
    if (m_globalBatch.isNull() || !m_globalBatch.isValid())
        return false;
    const QVariant id = m_globalBatch.toMap().value(QStringLiteral("id"));
    return !(m_model.screenName() == QLatin1String("proxy") && id.isValid() && m_screenBatch == id.toString());
}

QString FakeAppModel::fakePageID() const
{
    // The screen batch is the fake's, while the run, screen and project are the model's own.
    return RootRules::pageID(runs()->hasRun(), screenName(), screenProject(), proxiesFake->screenBatch());
}

bool FakeAppModel::fakeShowProxyChip() const { return inside() && proxiesFake->chipShown(); }

QVariant FakeAppModel::project(const QVariant &name) const
{
    // Both sides go through nameKey(), so names that differ only in what it evens out still match.
    // An empty key is turned away first, or it would match a row without a name.
    const QString key = PickerRows::nameKey(name.toString());
    if (key.isEmpty())
        return {};
    for (const QVariant &p : m_bookList)
        if (PickerRows::nameKey(p.toMap().value(QStringLiteral("name")).toString()) == key)
            return p;
    return {};
}

namespace {

// The model's own set-up peers, on the test's settings.
Sources::Peers onSettings(const Sources::Peers &p, SettingsStore &settings)
{
    // The values are given by position, so they must stay in the order Sources::Peers expects. All
    // but settings are taken over from p.
    return {p.history, p.window, p.desktop, p.scene, settings, p.volumes, p.choices, p.setupChoices, p.autoStartDelayMs};
}

} // namespace

QStringList FakeRuns::ejectable(bool redistribution, const QVariant &records) const
{
    // Whether a URL is a volume is asked of the fake sources at the time of the call, so the
    // answer follows the test's latest volumes and not the machine's drives.
    return ResultRules().ejectable(redistribution, records,
                                   [this](const QUrl &url) { return m_model.sourcesFake->isVolume(url); });
}

// Shares the real part's peers except for the settings. The shown models start as empty copies and
// get rows only when the matching signal fires, so a list the test has not set shows nothing.
FakeSources::FakeSources(FakeAppModel &model, SettingsStore &settings)
    : Sources(onSettings(model.sources()->peers(), settings), &model), m_model(model),
      m_itemsShown(itemsModel()->emptyCopy(this)), m_volumesShown(volumesModel()->emptyCopy(this)),
      m_destinationsShown(destinationsModel()->emptyCopy(this)),
      m_detectedCardsShown(detectedCardsModel()->emptyCopy(this)),
      m_duplicateSourcesShown(duplicateSourcesModel()->emptyCopy(this)),
      m_driveSuggestionsShown(driveSuggestionsModel()->emptyCopy(this))
{
    connect(this, &Sources::sourcesChanged, this, [this] { m_itemsShown->setRows(itemRows()); });
    connect(this, &Sources::volumesChanged, this, [this] { m_volumesShown->setRows(volumeRows()); });
    connect(this, &Sources::destinationsChanged, this, [this] { m_destinationsShown->setRows(destinationRows()); });
    connect(this, &Sources::detectedCardsChanged, this, [this] { m_detectedCardsShown->setRows(detectedCards()); });
    connect(this, &Sources::duplicateSourcesChanged, this,
            [this] { m_duplicateSourcesShown->setRows(duplicateSources()); });
    // Suggestions are worked out from all three lists, so a change in one of them redoes them. Qt
    // calls slots in the order they were connected: on sourcesChanged m_itemsShown already has its
    // new rows when this slot runs. Moving this loop above the connections would break that.
    for (auto signal : {&Sources::volumesChanged, &Sources::sourcesChanged, &Sources::destinationsChanged})
        connect(this, signal, this, [this] {
            m_driveSuggestionsShown->setRows(SetupLayout::diskSuggestions(
                volumeRows(), itemsShown()->property("rows").toList(), destinationRows()));
        });
    // The real run and book, as the real part has them.
    takeRunsAndBook(*model.AppModel::runs(), *model.realProjects());
    // The real part's totals and duplicates, announced on this object.
    connect(&real(), &Sources::sourcesChanged, this, &Sources::sourcesChanged);
    // Emitting the signals here also runs the slots above, so the shown duplicates are refilled
    // when the real part finds some.
    connect(&real(), &Sources::duplicateSourcesChanged, this, &Sources::duplicateSourcesChanged);
}

void FakeSources::setVolumes(const QVariantList &value)
{
    // Stored before the signal, since the volume rows and the drive suggestions are read again
    // while it is being emitted.
    m_volumes = value;
    Q_EMIT volumesChanged();
}

void FakeSources::setDestinations(const QVariantList &value)
{
    m_destinations = value;
    Q_EMIT destinationsChanged();
}

// The records are looked up now, by the row's url text, so a test must fill duplicates before this
// call; an entry added later does not reach rows already set. A record found there replaces a
// duplicate the row brought along.
void FakeSources::setDetectedCards(const QVariantList &value)
{
    // A card copied before carries its record, as the model's rows do.
    m_detectedCards.clear();
    for (const QVariant &v : value) {
        QVariantMap row = v.toMap();
        if (const QVariant before = m_model.duplicates.value(row.value(QStringLiteral("url")).toString()); before.isValid())
            row[QStringLiteral("duplicate")] = before;
        m_detectedCards << row;
    }
    Q_EMIT detectedCardsChanged();
}

void FakeSources::pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                             const QUrl &start, const QUrl &stayOn)
{
    // The chooser may answer after the test has destroyed the model. The guarded pointer is then
    // null and the answer is dropped, where a plain reference would dangle.
    QPointer<FakeAppModel> model(&m_model);
    real().pickFolder(prompt, multiple, canCreate, [model, then](const QList<QUrl> &folders) {
        // The script callback gets its folders as a list of variants; a cancelled question arrives
        // as an empty list and is still passed on.
        QVariantList list;
        for (const QUrl &f : folders)
            list << f;
        if (model)
            model->answerFolders(then, list);
    }, start, stayOn);
}

void FakeSources::eject(const QUrl &volume)
{
    const QString name = volume.fileName();
    m_model.ejected << name;
    // The attempt is noted above even when it is refused. A refused volume stays in the list and
    // only the alert changes.
    if (m_model.refusals.contains(name)) {
        m_model.setAlert(QStringLiteral("无法弹出 “") + name + QStringLiteral("”：") + m_model.refusals.value(name));
        return;
    }
    // Rows are taken out of a copy, so setVolumes() replaces the list in one step and announces it
    // once. They are matched by local path and not by name, so two volumes both called A001 under
    // different folders are kept apart.
    QVariantList left = m_volumes;
    left.removeIf([&](const QVariant &v) {
        return QUrl(v.toMap().value(QStringLiteral("url")).toString()).toLocalFile() == volume.toLocalFile();
    });
    setVolumes(left);
}
