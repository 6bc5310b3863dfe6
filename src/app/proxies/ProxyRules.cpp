/*
 * Turns a batch, handed over as the variant map the views hold, into what they display: labels,
 * counts, progress, list rows and the countdown ring. The rules read nothing but their arguments,
 * so a view passes in the batch and, where time matters, the uptime. Small readers at the top
 * unpack the map and give empty values for absent keys. A file is matched by card and path
 * throughout, either through its key in the results or against the current progress.
 */
#include "ProxyRules.h"

#include "Models.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

QVariantList jobs(const QVariantMap &session) { return session.value(QStringLiteral("jobs")).toList(); }
QVariantList files(const QVariantMap &job) { return job.value(QStringLiteral("files")).toList(); }
QVariantMap results(const QVariantMap &session) { return session.value(QStringLiteral("results")).toMap(); }
int total(const QVariantMap &session) { return session.value(QStringLiteral("total")).toInt(); }

// Undefined from QML arrives as an invalid variant and null as a valid but null one; both count as
// absent.
bool isSet(const QVariant &v) { return v.isValid() && !v.isNull(); }

QVariantMap current(const QVariantMap &session)
{
    const QVariant c = session.value(QStringLiteral("current"));
    return isSet(c) ? c.toMap() : QVariantMap{};
}

// Empty text stands for a file without a result, which rowStatus and rowTone rely on to fall
// through to its progress.
QString status(const QVariant &result)
{
    return isSet(result) ? result.toMap().value(QStringLiteral("status")).toString() : QString();
}

bool sameFile(const QVariantMap &a, const QVariantMap &b)
{
    // Two empty maps would compare equal on their missing values, so without the first checks a
    // batch with no current file would match a row that has no file.
    return !a.isEmpty() && !b.isEmpty() && a.value(QStringLiteral("card")) == b.value(QStringLiteral("card")) &&
           a.value(QStringLiteral("path")) == b.value(QStringLiteral("path"));
}

} // namespace

// Both name objects are children of this one, so Qt deletes them with it.
ProxyRules::ProxyRules(QObject *parent)
    : QObject(parent), m_statuses(new ProxyStatusNames(this)), m_presets(new ProxyPresetNames(this))
{
}

QString ProxyRules::presetLabel(const QString &preset)
{
    if (preset == QLatin1String("h2641080p"))
        return QStringLiteral("H.264 1080p");
    if (preset == QLatin1String("h264720p"))
        return QStringLiteral("H.264 720p");
    if (preset == QLatin1String("proRes422Proxy1080p"))
        return QStringLiteral("ProRes Proxy 1080p");
    return preset;
}

// Has to give the same text as the keys of the batch's results map, or resultFor finds nothing:
// card, a bar, then path.
QString ProxyRules::fileKey(const QVariantMap &file)
{
    return file.value(QStringLiteral("card")).toString() + QLatin1Char('|') + file.value(QStringLiteral("path")).toString();
}

QVariant ProxyRules::resultFor(const QVariantMap &session, const QVariantMap &file)
{
    const QVariantMap all = results(session);
    const auto it = all.constFind(fileKey(file));
    return it == all.constEnd() ? QVariant() : *it;
}

QVariant ProxyRules::fractionFor(const QVariantMap &session, const QVariantMap &file)
{
    const QVariantMap c = current(session);
    // Unset means the file is not being converted, while 0 means it has begun; rowStatus shows the
    // first as waiting and the second as 0%.
    if (!sameFile(c, file))
        return {};
    return c.value(QStringLiteral("fraction")).toDouble();
}

double ProxyRules::batchFraction(const QVariantMap &session)
{
    const int n = total(session);
    if (n < 1)
        return 0;
    const double currentFraction = current(session).value(QStringLiteral("fraction")).toDouble();
    // Four results and a current file at 0.5 out of 9 give 4.5 / 9 = 0.5. The cap covers a current
    // file that is still set when its result is already counted.
    return std::min((results(session).size() + currentFraction) / n, 1.0);
}

QString ProxyRules::fileCount(const QVariantMap &session)
{
    const int n = total(session);
    // Shows the file being worked on, so one more than the results. The cap keeps a full batch of
    // 10 at "10 / 10" and an empty one at "0 / 0".
    const qsizetype i = std::min<qsizetype>(n, results(session).size() + 1);
    return QStringLiteral("%1 / %2").arg(i).arg(n);
}

// Uses the number of results as a position across all jobs, which holds while files are completed
// in list order. With jobs of 3 and 2 files and 4 results, the first job takes 3 off and the
// second gives its file at index 1.
QVariant ProxyRules::nextFile(const QVariantMap &session)
{
    qsizetype i = results(session).size();
    for (const QVariant &job : jobs(session)) {
        const QVariantList list = files(job.toMap());
        if (i < list.size())
            return list.at(i);
        i -= list.size();
    }
    return {};
}

QVariant ProxyRules::gateFile(const QVariantMap &session)
{
    const QVariantMap c = current(session);
    if (!c.isEmpty()) {
        // The progress names its file by card and path; the list has the whole file.
        for (const QVariant &job : jobs(session))
            for (const QVariant &file : files(job.toMap()))
                if (sameFile(file.toMap(), c))
                    return file;
    }
    // Reached between files, and also when the current file is not in any job's list.
    return nextFile(session);
}

// Measures up to the uptime passed in and does not read finishedAt, so the caller picks the end
// point. A batch that has not started, or a start later than uptime, gives zero.
QString ProxyRules::elapsed(const QVariantMap &session, double uptime)
{
    const QVariant started = session.value(QStringLiteral("startedAt"));
    double seconds = 0;
    if (isSet(started) && uptime - started.toDouble() >= 0)
        seconds = uptime - started.toDouble();
    return Fmt::hms(seconds);
}

QString ProxyRules::remaining(const QVariant &eta)
{
    if (!isSet(eta) || !std::isfinite(eta.toDouble()))
        return QStringLiteral("—");
    return Fmt::hms(eta.toDouble());
}

// Existing and unsupported files are both reported as skipped. A batch is clean only when
// something was generated and nothing was skipped, failed or cancelled, so one whose proxies all
// existed already is not.
QVariantMap ProxyRules::counts(const QVariantMap &session)
{
    int generated = 0, skipped = 0, failedCount = 0, cancelled = 0;
    for (const QVariant &result : results(session)) {
        const QString s = status(result);
        if (s == QLatin1String("generated"))
            ++generated;
        else if (s == QLatin1String("alreadyExists") || s == QLatin1String("unsupportedFormat"))
            ++skipped;
        else if (s == QLatin1String("failed"))
            ++failedCount;
        else if (s == QLatin1String("cancelled"))
            ++cancelled;
    }
    return {{QStringLiteral("generated"), generated},
            {QStringLiteral("skipped"), skipped},
            {QStringLiteral("failed"), failedCount},
            {QStringLiteral("cancelled"), cancelled},
            {QStringLiteral("clean"), generated > 0 && skipped + failedCount + cancelled == 0}};
}

QString ProxyRules::countLine(const QVariantMap &session)
{
    if (total(session) == 0)
        return QStringLiteral("没有视频可生成代理");
    const QVariantMap c = counts(session);
    return countLine(c.value(QStringLiteral("generated")).toInt(), c.value(QStringLiteral("skipped")).toInt(),
                     c.value(QStringLiteral("failed")).toInt(), c.value(QStringLiteral("cancelled")).toInt());
}

// The generated count is shown even at 0, the others only above 0: 3, 1, 0, 0 gives "3 个已生成，1
// 个跳过".
QString ProxyRules::countLine(int generated, int skipped, int failed, int cancelled)
{
    QStringList parts{QString::number(generated) + QStringLiteral(" 个已生成")};
    const std::pair<int, const char *> rest[] = {{skipped, " 个跳过"}, {failed, " 个失败"}, {cancelled, " 个取消"}};
    for (const auto &[n, label] : rest)
        if (n > 0)
            parts << QString::number(n) + QString::fromUtf8(label);
    return parts.join(QStringLiteral("，"));
}

// Cancelling outranks generated: a cancelled batch is not announced as ready even if some of its
// proxies were made.
QVariantMap ProxyRules::stamp(const QVariantMap &session)
{
    const QVariantMap c = counts(session);
    const bool cancelling = session.value(QStringLiteral("cancelling")).toBool();
    const bool generated = c.value(QStringLiteral("generated")).toInt() > 0;
    return {{QStringLiteral("en"), generated && !cancelling ? QStringLiteral("PROXIES READY") : QStringLiteral("PROXIES")},
            {QStringLiteral("zh"), cancelling ? QStringLiteral("已取消生成")
                                   : generated ? QStringLiteral("代理已生成")
                                               : QStringLiteral("代理任务结束")},
            {QStringLiteral("good"), c.value(QStringLiteral("clean")).toBool()}};
}

// Accepts the same two statuses as ready(ProxyStatus) in ProxyJobs.cpp; keep the two in step.
bool ProxyRules::ready(const QVariant &result)
{
    const QString s = status(result);
    return s == QLatin1String("generated") || s == QLatin1String("alreadyExists");
}

bool ProxyRules::failed(const QVariant &result) { return status(result) == QLatin1String("failed"); }

// A stored result wins over progress, and cancelling changes only a row that has a fraction, so
// files not yet begun still read as waiting.
QString ProxyRules::rowStatus(const QVariant &result, const QVariant &fraction, bool cancelling)
{
    const QString s = status(result);
    if (s == QLatin1String("generated"))
        return QStringLiteral("已生成 ✓");
    if (s == QLatin1String("alreadyExists"))
        return QStringLiteral("已存在，跳过");
    if (s == QLatin1String("unsupportedFormat"))
        return QStringLiteral("跳过：读不了这个格式");
    if (s == QLatin1String("cancelled"))
        return QStringLiteral("已取消");
    if (s == QLatin1String("failed")) {
        QString reason = result.toMap().value(QStringLiteral("message")).toString();
        if (reason.isEmpty())
            reason = QStringLiteral("未知错误");
        const QString prefix = QStringLiteral("代理生成失败：");
        // The message may already open with this prefix; cutting it off avoids saying "failed"
        // twice in one row.
        if (reason.startsWith(prefix))
            reason = reason.mid(prefix.size());
        return QStringLiteral("失败：") + reason;
    }
    if (!isSet(fraction))
        return QStringLiteral("等待");
    if (cancelling)
        return QStringLiteral("正在取消…");
    const double percent = fraction.toDouble() * 100;
    // Truncated, not rounded, so 0.999 reads 99% and 100% waits for a full 1. Converting a
    // non-finite number to an integer is undefined, hence the check.
    return QStringLiteral("转码中 %1%").arg(std::isfinite(percent) ? qint64(std::trunc(percent)) : 0);
}

QString ProxyRules::rowTone(const QVariant &result, const QVariant &fraction)
{
    if (ready(result))
        return QStringLiteral("good");
    const QString s = status(result);
    if (s == QLatin1String("failed"))
        return QStringLiteral("bad");
    if (s == QLatin1String("unsupportedFormat") || s == QLatin1String("cancelled"))
        return QStringLiteral("amber");
    // Amber also marks the file being converted. The empty status matters: a status not named
    // above stays dim even with a fraction.
    if (s.isEmpty() && isSet(fraction))
        return QStringLiteral("amber");
    return QStringLiteral("dim");
}

bool ProxyRules::hasOutputs(const QVariantMap &session, const QVariantMap &job)
{
    const QVariantList list = files(job);
    return std::any_of(list.begin(), list.end(),
                       [&](const QVariant &file) { return ready(resultFor(session, file.toMap())); });
}

QString ProxyRules::openFolderAction(bool outputAvailable)
{
    return outputAvailable ? QStringLiteral("open") : QStringLiteral("alert");
}

QVariantList ProxyRules::listRows(const QVariantMap &session)
{
    QVariantList rows;
    const QVariantList all = jobs(session);
    for (qsizetype j = 0; j < all.size(); ++j) {
        const QVariantList list = files(all.at(j).toMap());
        // Sections are told apart by text; the index keeps two cards of one name apart.
        const QString section = QString::number(j);
        // A card without videos gets one row with a null file, otherwise it would be missing from
        // the list. Jobs of 2 and 0 files give 3 rows.
        if (list.isEmpty())
            rows << QVariantMap{{QStringLiteral("job"), j}, {QStringLiteral("section"), section},
                                {QStringLiteral("file"), QVariant()}, {QStringLiteral("index"), 0}};
        for (qsizetype i = 0; i < list.size(); ++i)
            rows << QVariantMap{{QStringLiteral("job"), j}, {QStringLiteral("section"), section},
                                {QStringLiteral("file"), list.at(i)}, {QStringLiteral("index"), i}};
    }
    return rows;
}

// Searches the rows listRows builds, so the result is an index into that same list, placeholder
// rows included. It is -1 when nothing is converting or the file is not listed.
int ProxyRules::currentRow(const QVariantMap &session)
{
    const QVariantMap c = current(session);
    if (c.isEmpty())
        return -1;
    const QVariantList rows = listRows(session);
    for (qsizetype r = 0; r < rows.size(); ++r)
        if (sameFile(rows.at(r).toMap().value(QStringLiteral("file")).toMap(), c))
            return int(r);
    return -1;
}

int ProxyRules::ringNumber(const QVariantMap &followUp, double uptime)
{
    const QVariant deadline = followUp.value(QStringLiteral("deadline"));
    const double left = isSet(deadline) ? std::max(deadline.toDouble() - uptime, 0.0)
                                        : followUp.value(QStringLiteral("remaining")).toDouble();
    // Rounded up, so 29.2 s left shows 30 and 0 appears only once the time is up.
    return int(std::ceil(std::max(left, 0.0)));
}

double ProxyRules::ringFraction(const QVariantMap &followUp, double uptime, bool reduceMotion)
{
    const double duration = followUp.value(QStringLiteral("duration")).toDouble();
    // Written as a negation so that a NaN duration is turned away along with zero, before the
    // division below.
    if (!(duration > 0))
        return 0;
    const QVariant deadline = followUp.value(QStringLiteral("deadline"));
    double left = isSet(deadline) ? std::max(deadline.toDouble() - uptime, 0.0)
                                  : followUp.value(QStringLiteral("remaining")).toDouble();
    // With reduced motion the ring steps once a second along with its number: 12.3 s of 30 gives
    // 13 / 30.
    if (reduceMotion)
        left = ringNumber(followUp, uptime);
    // Rounding up can pass the duration: 2.4 s left of 2.5 becomes 3 / 2.5, which is cut to 1.
    return std::clamp(left / duration, 0.0, 1.0);
}

double ProxyRules::capHeight(const QString &family)
{
    QFont font(family);
    font.setPixelSize(13);
    // An uninstalled family is measured with the application's default font instead. The new QFont
    // drops the pixel size, so it has to be set again afterwards.
    if (!QFontDatabase::hasFamily(family))
        font = QFont();
    font.setPixelSize(13);
    return QFontMetricsF(font).capHeight();
}
