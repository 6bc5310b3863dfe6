// ---- Copy summaries ----
// The model's side of the summary synchroniser.
#include "AppModelParts.h"

#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "projects/ProjectSync.h"
#include "history/HistoryModel.h"
#include "projects/ProjectBook.h"
#include "proxies/ProxyBatches.h"

#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

void AppModel::Parts::makeCloudSync()
{
    // Before any view reads the list again.
    // The kept list goes before the change is announced: QML reads a property again on its
    // notify signal ahead of any slot connected to it.
    QObject::connect(m_cardHistory, &CardHistory::changed, m_projects, &ProjectBook::projectsEdited);
    QObject::connect(m_cardHistory, &CardHistory::changed, m_proxies, &ProxyBatches::refreshDetailsRecord);
    // Without a login state (tests of other areas) there is nothing to synchronise with.
    if (m_auth)
        m_cloudSync = new CloudSync(*m_auth, *m_settings, m_syncHost.get(), {}, &app);
}

void AppModel::Parts::wireCloudSync()
{
    if (!m_auth)
        return;
    CloudSync &sync = *made(m_cloudSync, "the summary synchroniser");
    // A run's records saved, or saved at last: their summaries may go to the account now.
    const auto saved = [this, &sync] { sync.schedule(CloudSync::Trigger::recordsChanged, *m_syncHost); };
    QObject::connect(m_runs, &Runs::recordsSaved, &app, saved);
    QObject::connect(m_cardHistory, &CardHistory::savedAtLast, &app, saved);
    QObject::connect(m_cardHistory, &CardHistory::recordDeleted, &app,
                     [this, &sync](const QUuid &record) { sync.deleted(record, *m_syncHost); });
    QObject::connect(m_backups, &Backups::copyFiled, &app,
                     [this, &sync](const QUuid &record) { sync.resync({record}, *m_syncHost); });
}

void AppModel::Parts::scheduleSync()
{
    // Without a login state there is nothing to synchronise with.
    if (!m_auth)
        return;
    // The project synchroniser first, as on every account or switch change.
    made(m_projectSync, "the project synchroniser")->schedule(*m_syncHost);
    made(m_cloudSync, "the summary synchroniser")->schedule(CloudSync::Trigger::accountOrSwitch, *m_syncHost);
}
