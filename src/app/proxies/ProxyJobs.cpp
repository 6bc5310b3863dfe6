/*
 * Builds the plain values a proxy batch is made of and works out their timing. The history record
 * of a successful card becomes a job, and jobs go into a session that counts their files as it is
 * made. While a card converts, progress samples are smoothed into the session's current file, and
 * the remaining time is extrapolated from that file and the stored results. The length of the
 * countdown before an armed batch is also decided here.
 */
#include "ProxyJobs.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "backups/BackupActions.h"

bool ready(ProxyStatus status)
{
    return status == ProxyStatus::generated || status == ProxyStatus::alreadyExists;
}

// Mixes the same two fields that operator== compares, so equal IDs hash alike.
size_t qHash(const ProxyFile::ID &id, size_t seed)
{
    return qHashMulti(seed, id.card, id.path);
}

ProxyFileProgress ProxyFileProgress::smoothed(const std::optional<ProxyFileProgress> &current, const ProxyFile &file,
                                              double fraction, double t)
{
    ProxyFileProgress p;
    if (current && current->file.id == file.id) {
        p = *current;
    } else {
        p.file = file;
        p.began = p.sampled = t;
    }
    // With fraction 0.2 sampled at 10 s and a rate of 0.1, a sample of 0.3 at 10.5 s gives an
    // instant rate of 0.2, a new rate of 0.07 + 0.06 = 0.13, and trust until 11.75 s.
    if (fraction > p.fraction) {
        const double interval = t - p.sampled;
        // A file's first sample has an interval of 0, so the floor keeps the division finite.
        const double instant = (fraction - p.fraction) / std::max(interval, 0.001);
        p.rate = p.rate > 0 ? 0.7 * p.rate + 0.3 * instant : instant;
        const double gap = 2.5 * interval;
        p.validUntil = t + (gap < 3 ? std::max(gap, 1.2) : 3.0);
        p.sampled = t;
        p.fraction = fraction;
    }
    return p;
}

std::optional<ProxyJob> ProxyJob::make(const CardRecord &record)
{
    auto job = planned(record);
    if (job && BackupFolder::online(job->source))
        job->location = RememberedCopy::Destination::fromUrl(job->source);
    return job;
}

std::optional<ProxyJob> ProxyJob::planned(const CardRecord &record)
{
    if (!record.success() || record.destinations.isEmpty())
        return std::nullopt;
    ProxyJob job;
    job.id = record.id;
    job.cardName = record.cardName;
    job.original = QUrl::fromLocalFile(QDir::cleanPath(record.sourcePath));
    const QString source = QDir::cleanPath(record.destinations.first());
    job.source = QUrl::fromLocalFile(source);
    const QFileInfo info(source);
    // /mnt/A/Card1 gives /mnt/A/Proxy/Card1.
    job.output = QUrl::fromLocalFile(QDir::cleanPath(info.path() + QStringLiteral("/Proxy/") + info.fileName()));
    for (const FileRecord &f : record.files) {
        if (f.status == FileStatus::failed || f.kind != MediaKind::video)
            continue;
        const QUrl url = QUrl::fromLocalFile(source + u'/' + f.relPath);
        job.files.push_back({{job.id, url.toLocalFile()}, url, f});
    }
    return job;
}

ProxySession ProxySession::make(const QString &project, ProxyPreset preset, std::vector<ProxyJob> jobs)
{
    ProxySession s;
    s.id = QUuid::createUuid();
    s.project = project;
    s.preset = preset;
    // Count before the move below, which empties jobs.
    for (const ProxyJob &job : jobs)
        s.total += qint64(job.files.size());
    s.jobs = std::move(jobs);
    return s;
}

// Divides the elapsed time by the share done. With 10 files, 4 results of which 1 already existed,
// and the current file at 0.5, the share is 3.5 / 9; after 70 s the whole takes 180 s, so 110 s
// are left. Failed and unsupported files count as done.
std::optional<double> ProxySession::eta(double now) const
{
    if (!startedAt)
        return std::nullopt;
    const double elapsed = now - *startedAt;
    if (elapsed < 2 || cancelling || total < 1)
        return std::nullopt;
    // A file found made already took no time: the time spent so far is the files made.
    const auto skipped = std::count_if(results.begin(), results.end(), [](const auto &r) {
        return r.second.status == ProxyStatus::alreadyExists;
    });
    const double done = double(qint64(results.size()) - skipped);
    const double toMake = double(total - skipped);
    const double f = current ? current->fraction : 0;
    const double p = toMake > 0 ? (done + f) / toMake : 1;
    if (!(p > 0 && p < 1))
        return std::nullopt;
    if (!current && done < 1)
        return std::nullopt;
    if (current) {
        const ProxyFileProgress &c = *current;
        // The estimate needs a trusted rate backed by at least a second of samples. Failing that,
        // one finished file carries it for 3 s after the current file began or last grew.
        const bool fresh = c.rate > 0 && now < c.validUntil && c.fraction < 1 && c.sampled - c.began >= 1;
        if (!fresh && !(done >= 1 && now - std::max(c.began, c.sampled) < 3))
            return std::nullopt;
    }
    return elapsed / p * (1 - std::min(p, 1.0));
}

void ProxySession::store(const std::vector<ProxyRecord> &records, const QUuid &card)
{
    current.reset();
    // Progress is counted by the size of results, so a record must replace its file's earlier one
    // and not add a second.
    for (const ProxyRecord &r : records)
        results[ProxyFile::ID{card, r.sourcePath}] = r;
}

double ProxyFollowUp::countdownDuration()
{
    if (!qEnvironmentVariableIsSet("ZELK_PROXY_COUNTDOWN"))
        return 30;
    return countdownDuration(qgetenv("ZELK_PROXY_COUNTDOWN"));
}

double ProxyFollowUp::countdownDuration(const QByteArray &value)
{
    constexpr double kDefault = 30;
    double seconds = 0;
    const char *begin = value.constData();
    const char *end = begin + value.size();
    // from_chars takes no leading space, no "+" and no hex prefix: the whole text must be the number.
    const auto [ptr, ec] = std::from_chars(begin, end, seconds, std::chars_format::general);
    // from_chars accepts "inf" and "nan", hence the finite check; "30s" leaves ptr short of end.
    // Zero is a valid countdown.
    if (value.isEmpty() || ec != std::errc() || ptr != end || !std::isfinite(seconds) || seconds < 0
        || seconds >= 9223372036854775808.0)
        return kDefault;
    return seconds;
}

