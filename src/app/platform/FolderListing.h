#pragma once
// The folders of one folder for ZELK's own folder chooser, with everything the chooser asks of a
// drive (is it there, make a folder, is a file of that name there), each asked off the window's
// thread through VolumeProbe. A folder opens only once its listing is in; one whose drive does
// not answer within the silence patience opens nothing and is named among the silent until a
// later look at it answers. Rows: the folders, then the files of the kinds asked for, each by
// name whatever its case; hidden entries are left out.
#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include <optional>

class FolderListing : public QAbstractListModel {
    Q_OBJECT
    // The folder listed; "" before the first listing is in.
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    // A folder asked for whose listing is not in yet; "" when none.
    Q_PROPERTY(QString opening READ opening NOTIFY openingChanged)
    Q_PROPERTY(int count READ count NOTIFY folderChanged)
    // Folders and places whose drive did not answer their last look.
    Q_PROPERTY(QStringList silent READ silent NOTIFY silentChanged)
    // Files listed beside the folders ("*.pdf"); none: folders only.
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    // The drives as listed (maps with url and name), to name a silent one by.
    Q_PROPERTY(QVariantList volumes MEMBER m_volumes)

public:
    enum Role { FileNameRole = Qt::UserRole + 1, FilePathRole, FileIsDirRole };
    struct Entry {
        QString name;
        QString path;
        bool folder = false;
    };

    explicit FolderListing(QObject *parent = nullptr);
    ~FolderListing() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString folder() const { return m_folder; }
    QString opening() const { return m_opening; }
    int count() const { return int(m_entries.size()); }
    QStringList silent() const { return m_silent; }
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList &filters);

    // Lists path, and shows it once the listing is in: opened(path), or failed with the reason.
    Q_INVOKABLE void open(const QString &path);
    // A typed or pasted path: "~" is home, "file://" is taken off; one that is no folder fails
    // with "没有这个文件夹：" and the text.
    Q_INVOKABLE void openTyped(const QString &typed);
    // Lists the folder shown again.
    Q_INVOKABLE void refresh();
    // Looks at each place; one that does not answer joins `silent`.
    Q_INVOKABLE void lookAt(const QStringList &places);
    // Makes the folder `name` inside `parent`: made(path), or failed with the reason.
    Q_INVOKABLE void makeFolder(const QString &parent, const QString &name);
    // Whether a file is at path: taken(path, question), the question "" when there is none.
    Q_INVOKABLE void askTaken(const QString &path);
    // Forgets the folder shown and every question out: the sheet closed.
    Q_INVOKABLE void clear();

    // What a look off the window's thread finds in a folder.
    static std::optional<QVector<Entry>> listFolder(const QString &path, const QStringList &nameFilters);

Q_SIGNALS:
    void folderChanged();
    void openingChanged();
    void silentChanged();
    void nameFiltersChanged();
    void opened(const QString &path);
    void failed(const QString &why);
    void made(const QString &path);
    void taken(const QString &path, const QString &question);

private:
    void list(const QString &path, bool typed, const QString &asTyped);
    void setSilent(const QString &path, bool silent);
    void setOpening(const QString &path);
    QString silenceText(const QString &path) const;

    QString m_folder;
    QString m_opening;
    QVector<Entry> m_entries;
    QStringList m_silent;
    QStringList m_nameFilters;
    QVariantList m_volumes;
    quint64 m_asked = 0;   // the newest open: an older listing's answer is dropped
};
