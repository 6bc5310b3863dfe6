#pragma once
// The project picker's rules: which rows it lists for a query, how the highlight moves, what a
// project row says, and how an invite code is typed. Projects reach these functions as the
// model hands them to the views: maps with the model's field names.
#include "projects/SyncReply.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// One row of the picker: {"kind": "create" | "project", "name", "id"}; a create row's id is
// "+" and the name, so it never meets a project of that name.
namespace PickerRows {
// The rows for the names of `AppModel.projects` (in its order) and the typed query: empty
// names never listed; matching names by case-insensitive containment; a create row first
// unless the trimmed query names a project already (trim → NFC → lower-case, over every name).
QVariantList rows(const QStringList &names, const QString &query);
// Up or down (delta ±1) through n rows, wrapping at both ends; n = 0 leaves it where it is.
int move(int highlighted, int n, int delta);
// The comparison by which the project book finds a project by name.
QString nameKey(const QString &name);
} // namespace PickerRows

namespace PickerRow {
// The grey line under a project's name: "还没拷过" or "N 张卡" and the last start as "M/d" in
// the user's locale, then up to three drive volumes joined by " · " (one whose drive does not
// answer followed by "（没有响应）"); parts apart by U+3000.
// `summary` is one of `AppModel.projects` ({cards, cloud, lastStart}), `project` one of the book
// ({settings: {drives: [{volume, folder}]}}); either may be null.
QString detail(const QVariant &summary, const QVariant &project);
// The drawn count of the shared badge: the members, at least one.
int badgeCount(const QVariant &project);
} // namespace PickerRow

namespace JoinCode {
// The 32 characters of an invite code: capitals without I and O, digits 2 to 9.
extern const QString kAlphabet;
// Upper-cased, only alphabet characters, at most ten, "-" after the fifth when there are more.
QString reformat(const QString &text);
// Ten alphabet characters.
bool complete(const QString &code);
} // namespace JoinCode

// The join pane's state. Each change of `code` that leaves it complete asks the synchroniser
// for one preview, at once; a reply for a code the user has since changed is dropped.
//
// The synchroniser (`App.projectSync`) answers `preview(code)` and `join(code)` with a reply
// object that emits `finished(QVariant)` or `failed(QString)` once. Without one, both end
// silently.
class JoinPane : public QObject {
    Q_OBJECT
    Q_PROPERTY(SyncOperations *sync READ sync WRITE setSync NOTIFY syncChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QVariant preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool canJoin READ canJoin NOTIFY canJoinChanged)
public:
    using QObject::QObject;

    SyncOperations *sync() const { return m_sync; }
    void setSync(SyncOperations *sync);
    QString code() const { return m_code; }
    // The field's text: stored, then normalised (which stores once more when it changes it).
    void setCode(const QString &text);
    QVariant preview() const { return m_preview; }
    QString error() const { return m_error; }
    bool busy() const { return m_busy; }
    bool canJoin() const { return m_preview.isValid() && !m_busy; }

    // Joins with the code of the preview shown; nothing without one or while busy.
    Q_INVOKABLE void join();

Q_SIGNALS:
    void syncChanged();
    void codeChanged();
    void previewChanged();
    void errorChanged();
    void busyChanged();
    void canJoinChanged();
    // The joined project's name, once per successful join.
    void joined(const QString &name);

private:
    void reformat();
    void setPreview(const QVariant &preview);
    void setError(const QString &error);
    void setBusy(bool busy);

    QPointer<SyncOperations> m_sync;
    QString m_code;
    QVariant m_preview;
    QString m_error;
    bool m_busy = false;
};

