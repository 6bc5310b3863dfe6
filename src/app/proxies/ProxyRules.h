#pragma once
// The proxy batch screens' rules, which the views call on the batches (`App.proxies.stamp(batch)`),
// and the proxy enumerations' names (`App.proxies.statuses.failed`, `App.proxies.presets.h264720p`).
//
// A batch reaches the views as the model publishes it in `App.proxies.batches` (by batch id):
//   { id, project, preset ("h2641080p" …), total, startedAt, finishedAt (uptime seconds or
//     null), cancelling,
//     jobs: [{ id, cardName, output (folder path), files: [{ card, path, relPath,
//              clip: { width, height, videoCodec, thumbnail } }] }],
//     current: null or { card, path, fraction, rate, validUntil },
//     results: { "<card>|<path>": { status ("generated" …), message } } }
// Every rule reads what it needs and treats a missing field as absent.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "ProxyNames.h"

class ProxyRules : public QObject {
    Q_OBJECT
    Q_PROPERTY(ProxyStatusNames *statuses READ statuses CONSTANT)
    Q_PROPERTY(ProxyPresetNames *presets READ presets CONSTANT)
public:
    explicit ProxyRules(QObject *parent = nullptr);
    ProxyStatusNames *statuses() const { return m_statuses; }
    ProxyPresetNames *presets() const { return m_presets; }

    // "H.264 1080p", "H.264 720p", "ProRes Proxy 1080p"; the case name when unknown.
    Q_INVOKABLE static QString presetLabel(const QString &preset);
    // The key of a file's result: its card and path.
    Q_INVOKABLE static QString fileKey(const QVariantMap &file);
    Q_INVOKABLE static QVariant resultFor(const QVariantMap &session, const QVariantMap &file);
    // The current file's fraction when `file` is the one being converted, else null.
    Q_INVOKABLE static QVariant fractionFor(const QVariantMap &session, const QVariantMap &file);

    // min((results + current fraction) / total, 1); 0 without files.
    Q_INVOKABLE static double batchFraction(const QVariantMap &session);
    // "i / n" with i = min(total, results + 1).
    Q_INVOKABLE static QString fileCount(const QVariantMap &session);
    // The file converted next: the flat index over the jobs is the number of results.
    Q_INVOKABLE static QVariant nextFile(const QVariantMap &session);
    // The current file, else the next one; null when none is left.
    Q_INVOKABLE static QVariant gateFile(const QVariantMap &session);
    // Elapsed time since startedAt at `uptime` ("00:00:00" when unknown); the estimate as hms
    // or "—".
    Q_INVOKABLE static QString elapsed(const QVariantMap &session, double uptime);
    Q_INVOKABLE static QString remaining(const QVariant &eta);

    // { generated, skipped, failed, cancelled, clean } over the results.
    Q_INVOKABLE static QVariantMap counts(const QVariantMap &session);
    // "g 个已生成[，s 个跳过][，f 个失败][，c 个取消]", or "没有视频可生成代理" without files.
    Q_INVOKABLE static QString countLine(const QVariantMap &session);
    // The same line from the counts; a ready proxy that already stood there is skipped.
    static QString countLine(int generated, int skipped, int failed, int cancelled);
    // { en, zh, good }: good is the green of a clean batch, else amber.
    Q_INVOKABLE static QVariantMap stamp(const QVariantMap &session);

    Q_INVOKABLE static bool ready(const QVariant &result);
    Q_INVOKABLE static bool failed(const QVariant &result);
    // A file's status text; `fraction` null when it is not being converted.
    Q_INVOKABLE static QString rowStatus(const QVariant &result, const QVariant &fraction, bool cancelling);
    // "good", "bad", "amber" or "dim".
    Q_INVOKABLE static QString rowTone(const QVariant &result, const QVariant &fraction);
    Q_INVOKABLE static bool hasOutputs(const QVariantMap &session, const QVariantMap &job);
    // What "打开代理文件夹" does: "open" the folder when the job's output is available,
    // else "alert".
    Q_INVOKABLE static QString openFolderAction(bool outputAvailable);

    // The file list's rows, job by job: { job, section, file, index } per file, and one row
    // with a null file for a job without files so that its heading still shows.
    Q_INVOKABLE static QVariantList listRows(const QVariantMap &session);
    // The row of the current file in listRows, or -1.
    Q_INVOKABLE static int currentRow(const QVariantMap &session);

    // The countdown ring: n = ⌈remaining⌉ and the arc's share of the circle.
    Q_INVOKABLE static int ringNumber(const QVariantMap &followUp, double uptime);
    Q_INVOKABLE static double ringFraction(const QVariantMap &followUp, double uptime, bool reduceMotion);
    // The cap height of the ring's figure font at 13, or of the system font when it is missing.
    Q_INVOKABLE static double capHeight(const QString &family);

private:
    ProxyStatusNames *m_statuses;
    ProxyPresetNames *m_presets;
};
