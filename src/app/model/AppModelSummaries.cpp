// ---- Copy summaries ----
// The model's side of the summary synchroniser, and the deletion of one history record.
#include "AppModel.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "account/ProjectSync.h"
#include "history/HistoryModel.h"
#include "history/RecordValue.h"
#include "projects/ProjectBook.h"
#include "proxies/ProxyBatches.h"
#include "ui/Onboarding.h"

#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;


void AppModel::makeCloudSync()
{
    // Before any view reads the list again.
    // The kept list goes before the change is announced: QML reads a property again on its
    // notify signal ahead of any slot connected to it.
    connect(this, &AppModel::historyChanged, m_projects, &ProjectBook::projectsEdited);
    connect(this, &AppModel::historyChanged, m_proxies, &ProxyBatches::refreshDetailsRecord);
    // Without a login state (tests of other areas) there is nothing to synchronise with.
    if (m_auth && m_settings)
        m_cloudSync = new CloudSync(*m_auth, *m_settings, this, {}, this);
}

QObject *AppModel::cloudSyncObject() const
{
    return m_cloudSync;
}

void AppModel::scheduleSync()
{
    // The project synchroniser first, as on every account or switch change.
    if (m_projectSync)
        m_projectSync->schedule(*this);
    if (m_cloudSync)
        m_cloudSync->schedule(CloudSync::Trigger::accountOrSwitch, *this);
}

bool AppModel::onboardingDone() const { return !Onboarding(*m_settings).due(); }

const CardRecord *AppModel::findRecord(const QUuid &id) const
{
    if (id.isNull())
        return nullptr;
    for (const CardRecord &r : m_history)
        if (r.id == id)
            return &r;
    return nullptr;
}

QVariant AppModel::record(const QString &id) const
{
    const CardRecord *r = findRecord(QUuid::fromString(id));
    return r ? QVariant(recordListValue(*r, recordSaved(r->id))) : QVariant();
}

void AppModel::deleteRecord(const QVariant &record)
{
    if (const CardRecord *r = historyRecord(record))
        deleteRecord(CardRecord(*r));
}

void AppModel::deleteFromProject(const QVariant &record, const QString &project)
{
    const CardRecord *r = historyRecord(record);
    if (!r)
        return;
    deleteRecord(CardRecord(*r), [this, project] {
        if (m_screen.kind != Screen::Kind::project || m_screen.projectName != project)
            return;
        const std::vector<ProjectSummary> list = m_projects->summaries();
        const auto p = std::find_if(list.begin(), list.end(), [&](const ProjectSummary &s) { return s.name == project; });
        if (p == list.end() || (p->cards.empty() && p->cloud.empty()))
            setScreen(Screen::home());
    });
}

QVariantList AppModel::recordIds(const QString &projectName) const
{
    QVariantList out;
    for (const CardRecord &r : m_history)
        if (r.projectName == projectName)
            out << r.id.toString(QUuid::WithoutBraces).toUpper();
    return out;
}

void AppModel::deleteRecord(const CardRecord &record, std::function<void()> removedThen)
{
    if (m_proxies->hasJob(record.id)) {
        setAlert(u"请等这张卡的代理任务结束后再删除记录。"_s);
        return;
    }
    // What the change took out, with where it stood, so a failed save can put it back.
    auto removed = std::make_shared<std::vector<std::pair<size_t, CardRecord>>>();
    const QUuid id = record.id;
    changeHistory(
        [this, id, removed, removedThen](std::vector<CardRecord> &history) {
            for (size_t i = 0; i < history.size(); ++i)
                if (history[i].id == id)
                    removed->emplace_back(i, std::move(history[i]));
            std::erase_if(history, [&](const CardRecord &r) { return r.id == id; });
            // After the change is announced, whenever it comes to be applied.
            if (removedThen)
                QMetaObject::invokeMethod(this, removedThen, Qt::QueuedConnection);
        },
        [this, record, id] {
            // Saved without it: only now may the thumbnails and the account's copy go.
            m_historyWorker.start([store = m_store, record] { store->removeThumbnails(record); });
            if (m_cloudSync)
                m_cloudSync->deleted(id, *this);
        },
        [this, removed](const OffloadError &error) {
            // The history worker is idle while this runs: the list may be changed here.
            for (auto &[at, r] : *removed)
                m_history.insert(m_history.begin() + qsizetype(std::min(at, m_history.size())), std::move(r));
            Q_EMIT historyChanged();
            setAlert(u"删除记录失败："_s + error.message);
        });
}
