// The proxy batches' view of the model: what they read of the history, the settings, the run
// and the page, and the moves they make.
#include "AppModelParts.h"

#include "proxies/ProxyBatches.h"
#include "settings/CopySettings.h"

#include <QDir>

// Hands the proxy batches a set of callbacks instead of the features themselves, and stops all
// work when the application quits. Each callback captures the parts and looks up its answer when
// called, so the batches see the present screen, settings and run rather than those at start-up.
// Changes to the history and the page go back through the same callbacks to the feature that owns
// them.
void AppModel::Parts::makeProxies()
{
    ProxyBatches::Host host;
    host.history = [this]() -> const std::vector<CardRecord> & { return m_cardHistory->records(); };
    host.changeHistory = [this](CardHistory::HistoryChange change, std::function<void()> onSaved,
                                std::function<void(const OffloadError &)> onFailed) {
        m_cardHistory->changeHistory(std::move(change), std::move(onSaved), std::move(onFailed));
    };
    host.putBackProxies = [this](const QUuid &card, const std::optional<std::vector<ProxyRecord>> &proxies) {
        // The record may be gone by the time its proxies are put back; then the history is left
        // untouched.
        if (!m_cardHistory->findRecord(card))
            return;
        m_cardHistory->changeUnsaved([&](std::vector<CardRecord> &history) {
            for (CardRecord &r : history)
                if (r.id == card) {
                    r.proxies = proxies;
                    break;
                }
        });
    };
    host.recordValue = [this](const QUuid &card) { return m_cardHistory->record(card.toString()); };
    // Gathers the run's copying paths, the listed sources and the card-like volumes. Nothing
    // removes duplicates, so a card that is both a source and a mounted volume is listed twice.
    host.busyFolders = [this] {
        std::vector<QUrl> folders;
        for (const QString &p : m_runs->copyingPaths())
            folders.push_back(QUrl::fromLocalFile(p));
        for (const SourceItem &s : m_sourcesPart->items())
            folders.push_back(s.url);
        for (const VolumeInfo &v : m_sourcesPart->volumes())
            if (v.cardLike)
                folders.push_back(QUrl::fromLocalFile(v.url));
        return folders;
    };
    host.alert = [this](const QString &text) { app.setAlert(text); };
    host.quitting = [this] { return m_quitting; };
    host.updaterWorking = [this] { return updaterWorking(); };
    host.preset = [this] { return m_copySettings->proxyPreset(); };
    host.soundOn = [this] { return m_copySettings->soundOn(); };
    host.notifyOnCompletion = [this] { return m_copySettings->notifyOnCompletion(); };
    host.screenBatch = [this] {
        return m_screen.kind == Screen::Kind::proxy ? std::optional(m_screen.proxyID) : std::nullopt;
    };
    host.pageBatch = [this] {
        // With the settings opened from a batch's page, this gives that batch, while screenBatch
        // gives none.
        const Screen &page = m_screen.kind == Screen::Kind::settings ? m_beforeSettings : m_screen;
        return page.kind == Screen::Kind::proxy ? std::optional(page.proxyID) : std::nullopt;
    };
    host.showPage = [this](const QUuid &batch) { app.setScreen(Screen::proxy(batch)); };
    host.leavePage = [this](const std::optional<QString> &project) {
        app.setScreen(project ? Screen::project(*project) : Screen::home());
    };
    host.showProject = [this](const QString &project) { app.showProject(project); };
    host.cancelAutomaticStart = [this] { m_sourcesPart->cancelAutomaticStart(); };
    host.runShown = [this] { return m_runs->run().has_value(); };
    // False both without a run and during an unfinished one; runShown tells the two apart.
    host.runFinished = [this] { return m_runs->run() && m_runs->run()->finished; };
    host.reportOpen = [this] { return m_cardHistory->report().has_value(); };
    host.dismissRun = [this] { app.dismissRun(); };
    // The host is moved from here, so every callback must be set above.
    m_proxies = new ProxyBatches(std::move(host), m_proxyQueue, &app);
    QObject::connect(&app, &AppModel::screenChanged, m_proxies, &ProxyBatches::screenBatchChanged);
}

void AppModel::Parts::cancelAllWorkForQuit()
{
    // Set before the cancels, so that whatever asks host.quitting while they run already hears
    // true.
    m_quitting = true;
    m_sourcesPart->cancelAutomaticStart();
    m_proxies->cancelAll();
    m_runs->cancel();
}
