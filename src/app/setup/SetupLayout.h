#pragma once
// The set-up panes' rules that are functions rather than drawing: sizes by the number of
// sources, the caption texts, which volumes the menus and the drive rows offer, and the drive
// rows' labels. Reachable from QML as `App.sources.layout`. Volumes are maps with url, name, total,
// free, removable, readOnly and cardLike; sources are maps with a url; destinations are paths
// or file URLs.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class SetupLayout : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Tiles and pane by the number of sources N.
    Q_INVOKABLE static QString cardSize(int n);      // "large", "regular", "compact"
    Q_INVOKABLE static int sourceWidth(int n);       // 380, 300, 432, 478
    Q_INVOKABLE static int columns(int n);           // 0 without sources
    Q_INVOKABLE static int columnWidth(int n);
    Q_INVOKABLE static int columnSpacing(int n);

    Q_INVOKABLE static QString sourceCaption(int n);                  // "素材卡" or "N 张"
    Q_INVOKABLE static QString copyMode(int n, int simultaneous);     // "逐张拷贝" or "每次拷 n 张"
    Q_INVOKABLE static QString sourceCaptionTip(int n, int simultaneous);   // empty below 2 sources
    Q_INVOKABLE static QString suggestAction(int sourceCount);        // "拷这张卡" or "一起拷"
    Q_INVOKABLE static QString volumeEntry(const QVariantMap &volume);      // "A001（64.00 GB）"

    // The other-card menu: every volume whose root is neither a destination nor a source. Here
    // and in the offers each volume carries "shownName": its name, and where another entry of
    // the same list has that name too, its mount point after it.
    Q_INVOKABLE static QVariantList menuVolumes(const QVariantList &volumes, const QVariantList &sources,
                                                const QVariantList &destinations);
    // The drives offered as backups: not a card, writable, no destination on it, not a source.
    Q_INVOKABLE static QVariantList diskSuggestions(const QVariantList &volumes, const QVariantList &sources,
                                                    const QVariantList &destinations);

    // A backup place among places (paths, file URLs or rows with a url): its folder's name, and where another of them
    // has that name too, its drive after it: by label, by mount point where two listed drives
    // (volumes: rows with url and name) share the label, by the folder above it off every drive.
    Q_INVOKABLE static QString placeName(const QVariant &place, const QVariantList &places, const QVariantList &volumes);

    // Whether an offered volume keeps silent and one of the project's missing-drive rows (maps with
    // silentDrive, the mount point of the silent drive it would be on) already names it: the
    // drive is then that one row.
    Q_INVOKABLE static bool offerToldByMissingRow(const QVariantMap &volume, const QVariantList &missingDrives);

    // The drive row's project-folder button, for the project's folder name F.
    Q_INVOKABLE static QString projectFolderLabel(const QString &folderName, bool exists);
    Q_INVOKABLE static QString projectFolderSymbol(bool exists);
    Q_INVOKABLE static QString projectFolderHelp(bool exists);
    // A name that can stand as a folder at a drive's top: "." and ".." would name the root
    // itself or the folder above it.
    Q_INVOKABLE static bool projectFolderUsable(const QString &folderName);
    Q_INVOKABLE static QString projectFolderName(const QString &projectName);

    Q_INVOKABLE static QString missingDriveFolder(const QString &folder);   // the folder or "盘根目录"
    // plugged: the drive is in, the folder is gone from it.
    // sameLabel: a folder kept by label alone while that many plugged drives have the label.
    Q_INVOKABLE static QString missingDriveHelp(const QString &volume, const QString &folder, bool plugged = false,
                                                int sameLabel = 0);
    // "没插", or "文件夹不在" on a plugged drive, or "同名的盘有 N 块" where it can't be told which.
    Q_INVOKABLE static QString missingDriveTag(bool plugged, int sameLabel = 0);

    // The word a row that already names its drive wears while the drive keeps silent.
    Q_INVOKABLE static QString silentTag();
    // A drive named in a list while it keeps silent: "NAME（没有响应）".
    Q_INVOKABLE static QString silentAside(const QString &driveName);
    // Whether a row (a volume's, a room's, a project drive's) answers: only one that says it
    // does not keeps silent.
    Q_INVOKABLE static bool answers(const QVariantMap &row);

    // A path or file URL as a clean path without a trailing "/".
    Q_INVOKABLE static QString standardPath(const QVariant &pathOrUrl);
    Q_INVOKABLE static bool samePath(const QVariant &a, const QVariant &b);
};
