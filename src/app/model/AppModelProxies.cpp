// The proxy batches made, and the pages they show or leave.
#include "AppModelParts.h"

#include "TaskClock.h"
#include "proxies/ProxyBatches.h"
#include "settings/CopySettings.h"

// Makes the proxy batches and answers what they ask about the page. The history, the copy settings
// and the runs must exist first, because their pointers are dereferenced here. The other methods
// read the current screen or pass a page change on to the front.
void AppModel::Parts::makeProxies()
{
    m_proxies = new ProxyBatches(*m_cardHistory, *m_copySettings, app, *this, *m_runs, m_proxyQueue,
                                 TaskClock::system(), &app);
    // The history is made before the proxy batches, which read it.
    m_cardHistory->takeProxies(*m_proxies);
    QObject::connect(&app, &AppModel::screenChanged, m_proxies, &ProxyBatches::screenBatchChanged);
}

std::optional<QUuid> AppModel::Parts::screenBatch() const
{
    return m_screen.kind == Screen::Kind::proxy ? std::optional(m_screen.proxyID) : std::nullopt;
}

std::optional<QUuid> AppModel::Parts::pageBatch() const
{
    // Settings opened over a batch's page still count as that page here, while screenBatch()
    // answers none for the same screen.
    const Screen &page = m_screen.kind == Screen::Kind::settings ? m_beforeSettings : m_screen;
    return page.kind == Screen::Kind::proxy ? std::optional(page.proxyID) : std::nullopt;
}

void AppModel::Parts::showBatch(const QUuid &batch) { app.setScreen(Screen::proxy(batch)); }

void AppModel::Parts::leaveBatch(const std::optional<QString> &project)
{
    app.setScreen(project ? Screen::project(*project) : Screen::home());
}

void AppModel::Parts::showProject(const QString &project) { app.showProject(project); }

void AppModel::Parts::dismissRun() { app.dismissRun(); }
