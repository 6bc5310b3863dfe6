#pragma once
// The state of one card preview sheet: the card's listing, made off the GUI thread, then the
// clips' total running time counted one clip at a time through the sheet's loader, behind the
// tiles' requests. Cancelling (closing the sheet) changes nothing afterwards.
#include "PreviewLoader.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class SourcePreview : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl root READ root WRITE setRoot NOTIFY rootChanged)
    // The card folder's own name, shown when the card has no name.
    Q_PROPERTY(QString folderName READ folderName NOTIFY rootChanged)
    Q_PROPERTY(PreviewLoader *loader READ loader CONSTANT)
    Q_PROPERTY(bool listed READ listed NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QStringList videos READ videos NOTIFY changed)
    Q_PROPERTY(qint64 others READ others NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
public:
    using Lister = std::function<std::optional<std::pair<QStringList, qint64>>(const QString &root, const std::function<bool()> &isCancelled)>;

    explicit SourcePreview(QObject *parent = nullptr);
    // Tests hold the listing back or fake the inspections.
    SourcePreview(Lister lister, std::shared_ptr<ClipInspector> inspector, QObject *parent = nullptr);
    ~SourcePreview() override;

    QUrl root() const { return m_root; }
    void setRoot(const QUrl &root);
    QString folderName() const;
    PreviewLoader *loader() const { return m_loader; }
    bool listed() const { return m_listed; }
    bool failed() const { return m_failed; }
    QStringList videos() const { return m_videos; }
    qint64 others() const { return m_others; }
    QString summary() const { return m_summary; }
    QString subtitle() const;

    // A clip of the listing as a path on the card.
    Q_INVOKABLE QString clipPath(const QString &relative) const;
    // Starts once; a second call does nothing.
    Q_INVOKABLE void load();
    // The sheet closes: the listing and the count stop and nothing changes afterwards.
    Q_INVOKABLE void cancel();

    // The total running time: Fmt.hms(total), "未知" when no clip's is known, else the total
    // with the number of unknown clips.
    static QString summaryText(const std::vector<std::optional<double>> &durations);

Q_SIGNALS:
    void rootChanged();
    void changed();

private:
    void listedAs(std::optional<std::pair<QStringList, qint64>> listing);
    void countFrom(int index);

    QUrl m_root;
    Lister m_lister;
    PreviewLoader *m_loader;
    PreviewLoader::Token m_token = PreviewLoader::newToken();
    bool m_started = false;
    bool m_listed = false;
    bool m_failed = false;
    QStringList m_videos;
    qint64 m_others = 0;
    QString m_summary;
    std::vector<std::optional<double>> m_durations;
};
