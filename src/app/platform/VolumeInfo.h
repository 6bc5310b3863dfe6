#pragma once
// One mounted volume as the application lists it, and the test that tells a camera card from
// any other drive.
#include <QSet>
#include <QString>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <vector>

struct VolumeInfo {
    QString url;          // the volume's root: its mount point, cleaned, without a trailing "/"
    QString name;         // the volume name; the mount point's last component when it has none
    int64_t total = 0;    // bytes; 0 when the system gives none
    int64_t free = 0;     // bytes a new file may still use; 0 when unknown
    bool removable = false;
    bool readOnly = false;
    bool cardLike = false;
    // False while the volume's filesystem does not answer (a hung FUSE daemon): it is listed,
    // with what was known of it before, and nothing waits on it.
    bool answering = true;

    bool operator==(const VolumeInfo &) const = default;

    // The top-level folder names that mark a camera card, in upper case.
    static const QSet<QString> &cameraDirs();
    // Removable, local, 1 byte to 2.2 TB, and then either a roll-like name (a letter and three
    // digits at its start) or a camera folder or an ".RDM" folder at the top level. The top
    // level is listed only when the cheap tests leave the answer open, so fixed disks,
    // network shares and big drives are never read.
    static bool looksLikeCard(const QString &url, const QString &name, int64_t total, bool removable, bool local);
    // The innermost of these volumes that holds the folder (an absolute, clean path), or null.
    static const VolumeInfo *holding(const std::vector<VolumeInfo> &volumes, const QString &folder);
    // The name of the drive a folder is on: its volume's name, or the folder's own name when
    // no volume listed holds it (a folder on the system's disk) or the volume has no name.
    static QString driveName(const std::vector<VolumeInfo> &volumes, const QString &folder);
    // The same for a folder that may be on a drive not listed, told by the mount table: the
    // drive itself is not asked, as it may not answer.
    static QString labelOf(const std::vector<VolumeInfo> &volumes, const QString &folder);
    // The disk a folder is on, as a record keeps it: its volume's name, or the volume's mount
    // point where another listed volume has the same name; empty when no listed volume holds it.
    static QString diskName(const std::vector<VolumeInfo> &volumes, const QString &folder);
    // The url (a path or a file URL) and name of each of the views' volume rows.
    static std::vector<VolumeInfo> fromRows(const QVariantList &rows);
};

size_t qHash(const VolumeInfo &v, size_t seed = 0);
