#pragma once
// The automatic start: a card inserted while the window is idle is copied after a ten-second
// countdown to the newest project's remembered drives, unless anything changed meanwhile. It
// owns the countdown and the cards waiting for their scan; the set-up tells it which cards came,
// were scanned or were handed in, and it reads the rest through the interfaces it is given.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Models.h"
#include "setup/AutoStartCards.h"
#include "setup/AutoStartPolicy.h"
#include "setup/SourceItem.h"
#include "platform/VolumeInfo.h"
#include "settings/CopyPreferences.h"

class CopyChoices;
class HistoryRecords;
class SetupProjects;
class SetupRun;
class TaskClock;

class AutoStart : public QObject {
    Q_OBJECT
public:
    struct AutomaticCopy {
        QString project;
        CopyPreferences preferences;
        std::vector<QUrl> destinations;
    };
    struct Countdown {
        SourceItem source;
        QStringList diskNames;
        QDateTime deadline;
    };
    // The cards it looks at, the scene that may forbid it, the history read for cards copied
    // before, the run it starts and reads the newest copy of, the book's drive folders, and the
    // copy settings' proxy choice. All outlive this.
    struct Peers {
        const AutoStartCards &cards;
        const AutoStartScene &scene;
        const HistoryRecords &history;
        SetupRun &run;
        SetupProjects &projects;
        const CopyChoices &choices;
    };
    // The countdown lasts delayMs() as each one starts; none: ten seconds.
    static constexpr int kDelayMs = 10000;
    AutoStart(const Peers &peers, std::function<int()> delayMs, QObject *parent = nullptr);
    ~AutoStart() override;
    const AutoStartScene &scene() const { return m_policy.scene(); }

    // Whether a card may start by itself now.
    bool mayStart() const { return m_policy.mayStartByItself(); }
    const std::optional<Countdown> &countdown() const { return m_countdown; }
    // Null, or {source: {url, cardName}, diskNames, deadline}.
    QVariant countdownValue() const;
    // The countdown's words for the destinations: each drive by its volume's name, a folder's
    // own name only where no volume name can be read.
    static QStringList countdownDiskNames(const std::vector<QUrl> &destinations, const std::vector<VolumeInfo> &volumes);
    // The copy an inserted card would get without a click; none when anything is in doubt. Reads
    // the remembered drives as they last answered off this thread (lookAtRemembered).
    std::optional<AutomaticCopy> automaticCopy(const QString &url) const;
    const std::function<int()> &delaySource() const { return m_delayMs; }
    // The clock countdowns run on from now on, which also dates the countdown's end, the card's
    // folder and the copy it starts: the system's, or one a test moves.
    void setClock(TaskClock &clock) { m_clock = &clock; }

    // ---- What the set-up tells ----
    // Cards waiting for their scan before the automatic start considers them.
    const QSet<QString> &pendingCards() const { return m_pendingCards; }
    // The detected cards changed from previous: a card that left waits no more, and one that
    // came waits for its scan where inserted cards may start by themselves.
    void cardsDetected(const QSet<QString> &detected, const QSet<QString> &previous, bool allowAutoStart);
    // The card's scan is there: considered if it was waiting for it.
    void cardScanned(const QString &path);
    // A card handed in from outside is as good as inserted: considered once it is scanned.
    void cardHandedIn(const QString &path);
    // A detected card whose scan has been looked at; the automatic start decides.
    void consider(const QString &path);
    void cancel();
    // A countdown ends as soon as its card or its drives leave, or anything else casts doubt:
    // called whenever what automaticCopy reads may have changed.
    void recheck();

Q_SIGNALS:
    // A copy started by itself: the front shows its project's page while it runs.
    void automaticCopyStarted(const QString &project);
    void countdownChanged();
    // A card worth copying gets no countdown, for this reason (its copy would be refused).
    void notStarted(const QString &why);

private:
    void countdownEnded(const QString &url, const CardFingerprint &kept, const AutomaticCopy &plan,
                        const SourceItem &source);
    // Asks the newest remembered copy's drives off this thread, then runs then (here): a drive that
    // does not answer in time leaves the copy offline.
    void lookAtRemembered(std::function<void()> then);
    // The countdown for a card whose plan held, once the run's checks of its targets passed.
    void beginCountdown(const QString &url, const AutomaticCopy &plan);
    // The card's scan and history leave it worth an automatic start.
    bool worth(const QString &url) const;

    const AutoStartCards &m_cards;
    AutoStartPolicy m_policy;
    const HistoryRecords &m_history;
    SetupRun &m_run;
    SetupProjects &m_projects;
    const CopyChoices &m_choices;

    QSet<QString> m_pendingCards;
    std::optional<Countdown> m_countdown;
    // The newest remembered copy and its folders as its drives last answered; none offline.
    struct RememberedOnline {
        RememberedCopy copy;
        std::optional<std::vector<QUrl>> online;
    };
    std::optional<RememberedOnline> m_rememberedOnline;
    TaskClock *m_clock;
    QPointer<QObject> m_task;                       // the countdown's wait: deleting it calls it off
    std::shared_ptr<std::atomic<bool>> m_cancel;    // the fresh fingerprint's cancel flag
    std::function<int()> m_delayMs;
    int delay() const { return m_delayMs ? m_delayMs() : kDelayMs; }
    QThreadPool m_pool;   // last: it waits for its fingerprint before anything else goes
};
