#pragma once
// The picker, join pane, share sheet and project page's rules, for `import Zelk` as the
// creatable `ProjectRules` (one per view that needs them), with JoinPane and ShareSheet.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class ProjectRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE QVariantList rows(const QVariant &projects, const QString &query) const;
    Q_INVOKABLE int move(int highlighted, int n, int delta) const;
    Q_INVOKABLE QString detail(const QVariant &summary, const QVariant &project) const;
    Q_INVOKABLE int badgeCount(const QVariant &project) const;
    // Two picker requests are one when their cards (in order) and `switching` agree.
    Q_INVOKABLE bool sameRequest(const QVariant &a, const QVariant &b) const;
    // min(n × 56 + 16, 308): about five rows before the list scrolls.
    Q_INVOKABLE qreal listHeight(int n) const;
    // A card folder's name: the label of the volume it is the root of, among volume rows
    // ({path, name}); else its last path component.
    Q_INVOKABLE QString cardName(const QVariant &url, const QVariant &volumes = {}) const;

    Q_INVOKABLE QString expiry(const QString &expiresAt) const;
    Q_INVOKABLE QString trailing(const QString &memberRole, const QString &projectRole) const;
    // The first character a reader sees; empty for an empty name.
    Q_INVOKABLE QString avatar(const QString &name) const;
    // "邀请码 " and the code's characters one by one, for a screen reader.
    Q_INVOKABLE QString spokenCode(const QString &code) const;
    // min(45 × n, 225).
    Q_INVOKABLE qreal memberListHeight(int n) const;

    Q_INVOKABLE QVariantList entries(const QVariant &summary) const;
    Q_INVOKABLE QVariantMap days(const QVariantList &entries) const;
    Q_INVOKABLE QString cardReportTitle(const QVariant &record) const;
};

// Registers ProjectRules, ProjectEntries, JoinPane, ShareSheet and SyncReply, and `Projects` (the
// book the project views read), under `import Zelk`.
void registerProjectTypes();
