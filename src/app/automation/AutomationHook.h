#pragma once
// The start-up inputs that drive the application without a click: the folders named by
// --source and the action of ZELK_TEST_ACTION.
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

#include "Models.h"

class HistoryRecords;
class QObject;
class RecordBackups;
class RecordProxies;
class RunStart;
class SetupActions;

// Each folder that follows a "--source", in order, once each; a relative path is taken
// against cwd. The argument after "--source" is itself scanned too.
QList<QUrl> commandLineSources(const QStringList &arguments, const QDir &cwd = QDir::current());

// "verify:CARD", "proxy:CARD" or "recopy:CARD:FOLDER" (the folder keeps its colons), applied to
// the newest history record of that card name; or "copy:PROJECT:FOLDER": the cards given with
// --source copied into FOLDER alone, with PROJECT's choices, once FOLDER is taken and the cards
// are scanned.
struct AutomationAction {
    enum class Kind { verify, recopy, proxy, copy };
    Kind kind;
    QUuid recordID;   // not for copy
    QUrl folder;      // recopy and copy
    QString project;  // copy only

    bool operator==(const AutomationAction &) const = default;
};

// The action the value asks for, or none when the value is malformed, names no action or
// a card that is not in the history.
std::optional<AutomationAction> automationAction(const QString &value, const std::vector<CardRecord> &history);

// The features the actions drive: a copy sets the project, adds the folder and starts the run;
// the others act on a record of the history.
struct AutomationTargets {
    HistoryRecords &history;
    SetupActions &setup;
    RunStart &runs;
    RecordBackups &backups;
    RecordProxies &proxies;
};

// Applies the action value asks for 2.5 s from now, once the window is up; a value that asks
// for none does nothing. The context (the front, which owns the targets) owns the wait: it
// never fires once the context is gone.
void armAutomationHook(const AutomationTargets &targets, QObject *context, const QString &value);

// Starts the run once its cards are scanned, polling a quarter second apart while they are;
// the last of the tries starts whatever the blocker says, and start() refuses what can't start.
void startWhenReady(RunStart &runs, QObject *context, int triesLeft = 240);
