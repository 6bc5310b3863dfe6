#include "automation/AutomationHook.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {
CardRecord record(const char *card)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.cardName = QString::fromUtf8(card);
    return r;
}
}

TEST(AutomationHook, SourcesFollowEachSourceOptionOnceInOrder)
{
    const QDir cwd(QStringLiteral("/work/here"));
    struct Case {
        const char *name;
        QStringList args;
        QStringList folders;
    };
    const Case cases[] = {
        {"repeated", {"zelk", "--source", "/m/A", "--source", "B", "--source", "/m/A"}, {"/m/A", "/work/here/B"}},
        {"last", {"zelk", "/m/A", "--source"}, {}},
        {"option after option", {"zelk", "--source", "--source", "/m/C"}, {"/work/here/--source", "/m/C"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const QUrl &url : commandLineSources(c.args, cwd))
            got << url.toLocalFile();
        EXPECT_EQ(got, c.folders);
    }
}

TEST(AutomationHook, ActionNamesTheNewestRecordOfItsCard)
{
    const std::vector<CardRecord> history{record("A001"), record("B002"), record("A001")};
    const QUuid newest = history[2].id;
    using Kind = AutomationAction::Kind;
    struct Case {
        const char *value;
        std::optional<AutomationAction> action;
    };
    const Case cases[] = {
        {"verify:A001", AutomationAction{Kind::verify, newest, {}, {}}},
        {"verify::A001", AutomationAction{Kind::verify, newest, {}, {}}},
        {"proxy:B002", AutomationAction{Kind::proxy, history[1].id, {}, {}}},
        {"recopy:A001", std::nullopt},
        {"recopy:A001:/media/x:y", AutomationAction{Kind::recopy, newest, QUrl::fromLocalFile("/media/x:y"), {}}},
        {"copy:Show:/media/x:y", AutomationAction{Kind::copy, {}, QUrl::fromLocalFile("/media/x:y"), "Show"}},
        {"copy:Show", std::nullopt},
        {"zap:A001", std::nullopt},
        {"verify:a001", std::nullopt},
        {"verify:C003", std::nullopt},
        {"verify", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(automationAction(QString::fromUtf8(c.value), history), c.action);
    }
}
