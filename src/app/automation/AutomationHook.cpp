/*
 * Turns start-up text into work on the application's features. A value is parsed and matched
 * against the history as soon as the hook is armed, but carried out later, so the record is kept
 * by id and looked up again then; if it has left the history meanwhile, nothing happens. A copy
 * goes through two further waits: the set-up must report the folder as taken, and then the run is
 * polled until nothing blocks it. Reading the source folders from the arguments is independent of
 * all this.
 */
#include "AutomationHook.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "automation/RecordBackups.h"
#include "history/HistoryRecords.h"
#include "automation/RecordProxies.h"
#include "automation/RunStart.h"
#include "automation/SetupActions.h"

namespace {
// Splits at ':' into at most three pieces, the last keeping any further colons. Empty pieces
// are dropped and do not count towards the three.
QStringList splitAction(const QString &value)
{
    QStringList parts;
    qsizetype start = 0;
    // Once two pieces are found the scan stops and the rest is one piece: "recopy:A:/x:y" gives
    // "recopy", "A" and "/x:y", while "verify::A" gives just "verify" and "A".
    for (qsizetype i = 0; i < value.size() && parts.size() < 2; ++i) {
        if (value[i] != QLatin1Char(':'))
            continue;
        if (i > start)
            parts << value.mid(start, i - start);
        start = i + 1;
    }
    if (start < value.size())
        parts << value.mid(start);
    return parts;
}
}

QList<QUrl> commandLineSources(const QStringList &arguments, const QDir &cwd)
{
    QList<QUrl> folders;
    // Stops one short of the end, so a closing "--source" with nothing after it is ignored.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--source"))
            continue;
        const QUrl folder = QUrl::fromLocalFile(cwd.absoluteFilePath(arguments[i + 1]));
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

std::optional<AutomationAction> automationAction(const QString &value, const std::vector<CardRecord> &history)
{
    const QStringList parts = splitAction(value);
    if (parts.size() < 2)
        return std::nullopt;
    AutomationAction action{};
    if (parts[0] == QLatin1String("copy")) {
        if (parts.size() != 3)
            return std::nullopt;
        // Returns before the history search below, since the second piece is a project here and
        // not a card.
        return AutomationAction{AutomationAction::Kind::copy, {}, QUrl::fromLocalFile(parts[2]), parts[1]};
    }
    if (parts[0] == QLatin1String("verify"))
        action.kind = AutomationAction::Kind::verify;
    else if (parts[0] == QLatin1String("proxy"))
        action.kind = AutomationAction::Kind::proxy;
    else if (parts[0] == QLatin1String("recopy") && parts.size() == 3) {
        action.kind = AutomationAction::Kind::recopy;
        action.folder = QUrl::fromLocalFile(parts[2]);
    } else
        return std::nullopt;
    // Walked from the back: of two records with the same card name, the one added later wins.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->cardName == parts[1]) {
            action.recordID = it->id;
            return action;
        }
    }
    return std::nullopt;
}

void startWhenReady(RunStart &runs, QObject *context, int triesLeft)
{
    // Whatever the blocker is, it delays the start. With the default 240 tries, 250 ms apart, that
    // lasts about a minute.
    if (!runs.startBlocker(QDateTime::currentDateTime()) || triesLeft <= 0)
        return runs.start();
    // Holds runs by reference, so runs must live as long as context, whose end cancels the timer.
    QTimer::singleShot(250, context, [&runs, context, triesLeft] { startWhenReady(runs, context, triesLeft - 1); });
}

void armAutomationHook(const AutomationTargets &targets, QObject *context, const QString &value)
{
    const std::optional<AutomationAction> action = automationAction(value, targets.history.records());
    if (!action)
        return;
    QTimer::singleShot(2500, context, [t = targets, context, action = *action] {
        if (action.kind == AutomationAction::Kind::copy) {
            // The copy starts only once the folder it names is taken as its destination.
            RunStart &runs = t.runs;
            // The answer may come after the context is gone, and the runs with it; the reference
            // is used only while the guard still holds.
            QPointer<QObject> guard(context);
            t.setup.prepareCopy(action.project, action.folder, [&runs, guard](bool taken) {
                if (taken && guard)
                    startWhenReady(runs, guard);
            });
            return;
        }
        const std::vector<CardRecord> &records = t.history.records();
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const CardRecord &r) { return r.id == action.recordID; });
        if (record == records.end())
            return;
        switch (action.kind) {
        case AutomationAction::Kind::verify: t.backups.verifyBackups(*record); break;
        case AutomationAction::Kind::recopy: t.backups.redistribute(*record, action.folder); break;
        case AutomationAction::Kind::proxy: t.proxies.generate(*record); break;
        case AutomationAction::Kind::copy: break;
        }
    });
}
