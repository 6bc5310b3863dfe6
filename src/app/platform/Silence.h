#pragma once
// How a drive that keeps silent is told, in every view, alert and sheet: "NAME 没有响应", the
// drive by its label, by its mount point where another listed drive has the same label, and by
// the mount table (nothing on the drive is asked) or the folder's own name where no listed drive
// holds the folder. A row that already names its drive wears the tag alone, a list of drives
// "NAME（没有响应）", and an alert or note the sentence "NAME 没有响应。". A row (a volume's, a
// room's, a project drive's) keeps silent only where it says it does not answer.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

struct VolumeInfo;

namespace Silence {

QString tag();
QString of(const QString &driveName);
QString driveName(const std::vector<VolumeInfo> &volumes, const QString &folder);
QString of(const std::vector<VolumeInfo> &volumes, const QString &folder);
// The same from the views' volume rows (maps with url and name).
QString of(const QVariantList &volumes, const QString &folder);
// The folder's silence as an alert or note tells it.
QString sentence(const std::vector<VolumeInfo> &volumes, const QString &folder);
QString sentence(const QVariantList &volumes, const QString &folder);
// A drive named in a list, its silence beside it.
QString aside(const QString &driveName);
// Whether a row answers: one without "answering" does.
bool answers(const QVariantMap &row);
// Says in the row whether its drive answers, as answers() reads it.
void setAnswers(QVariantMap &row, bool answers);
// Whether the folder is on a mount whose top a question still out past its patience was put to:
// a view then answers at once instead of waiting out the silence again.
bool knownSilent(const QString &folder);

} // namespace Silence
