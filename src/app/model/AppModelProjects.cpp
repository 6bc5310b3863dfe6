// The projects' view of the model: the synchronisers and the pages the book reaches, and the
// project synchroniser.
#include "AppModelParts.h"

#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "projects/ProjectSync.h"
#include "platform/SettingsStore.h"
#include "projects/ProjectBook.h"
#include "settings/CopySettings.h"
#include "runs/Runs.h"
#include "setup/Sources.h"

void AppModel::Parts::makeProjects()
{
    // The book joins the front's features in wireProjects(), after the set-up and the runs, so
    // they end before it: they may still ask it as they end.
    m_projects = new ProjectBook(*m_cardHistory, *m_sourcesPart, app, *this, *this, *m_copySettings, *m_copySettings,
                                 *m_settings, nullptr);
}

void AppModel::Parts::wireProjects()
{
    m_projects->setParent(&app);
    QObject::connect(m_sourcesPart, &Sources::destinationsChanged, m_projects, &ProjectBook::lookAtDriveFolders);
}

// The book is made before the synchronisers' host and the synchronisers it asks: a call of these
// before they are made is a fault of build()'s order. Without a login state there are no
// synchronisers at all, and nothing to ask them.
bool AppModel::Parts::syncsWait() const { return made(m_syncHost.get(), "the synchronisers' host")->syncsWait(); }

void AppModel::Parts::scheduleProjectSync()
{
    if (m_auth)
        made(m_projectSync, "the project synchroniser")->schedule(*m_syncHost);
}

void AppModel::Parts::resync(const QList<QUuid> &records)
{
    if (m_auth)
        made(m_cloudSync, "the summary synchroniser")->resync(records, *m_syncHost);
}

bool AppModel::Parts::setupShown() const { return m_screen.kind == Screen::Kind::setup; }

void AppModel::Parts::beginOffload(const QString &project) { app.beginOffload(project, std::nullopt); }

// ---- Shared projects ----

void AppModel::Parts::makeProjectSync()
{
    // Without a login state (tests of other areas) there is no account to share with.
    if (!m_auth)
        return;
    m_authLink = std::make_unique<AuthLink>(*m_auth);
    m_projectSync = new ProjectSync(*m_authLink, m_syncHost.get(), {}, &app);
    // A teammate joins or leaves on another computer, which tells this one nothing: while a
    // shared project's page is shown, the projects are read again now and then.
    m_projectPoll = new QTimer(&app);
    m_projectPoll->setInterval(20'000);
    QObject::connect(m_projectPoll, &QTimer::timeout, &app, [this] {
        if (m_auth->confirmedAccountID() && !m_auth->offline())
            m_projectSync->schedule(*m_syncHost);
    });
    const auto follow = [this] {
        const bool shared = m_screen.kind == Screen::Kind::project && m_projects->isShared(m_screen.projectName);
        if (shared && !m_projectPoll->isActive())
            m_projectPoll->start();
        else if (!shared)
            m_projectPoll->stop();
    };
    QObject::connect(&app, &AppModel::screenChanged, &app, follow);
    QObject::connect(m_projects, &ProjectBook::projectBookChanged, &app, follow);
}

void AppModel::setProjectPollInterval(int msecs)
{
    if (m_parts->m_auth)
        made(m_parts->m_projectPoll, "the shared projects' poll")->setInterval(msecs);
}
