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
    if (m_auth && m_settings)
        m_cloudSync = new CloudSync(*m_auth, *m_settings, m_syncHost.get(), {}, &app);
}

void AppModel::Parts::scheduleSync()
{
    // The project synchroniser first, as on every account or switch change.
    if (m_projectSync)
        m_projectSync->schedule(*m_syncHost);
    if (m_cloudSync)
        m_cloudSync->schedule(CloudSync::Trigger::accountOrSwitch, *m_syncHost);
}
