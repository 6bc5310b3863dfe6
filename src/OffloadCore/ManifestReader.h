#pragma once
// Finds and reads the hash lists of a backup folder: MHL 1.1 and ASC MHL, ours and other
// tools'. Manifests come from drives anyone may have written, so everything read is treated as
// hostile: no DTD, no entity is ever loaded, no path leaves the folder, files are read through
// the folder's descriptor without following a link, and a manifest's size is capped.
// Stateless; every call may run on any thread.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Models.h"
#include "Result.h"

namespace ManifestReader {

// Names shared with the ASC MHL writer and the verifier.
inline const QString kAscMhlFolder = QStringLiteral("ascmhl");
inline const QString kChainFileName = QStringLiteral("ascmhl_chain.xml");
inline const QString kAscMhlNamespace = QStringLiteral("urn:ASC:MHL:v2.0");
// A larger file named as a manifest is refused unread: real ones hold a few hundred bytes per file.
constexpr int64_t kMaxManifestBytes = int64_t(256) << 20;

// The hash kinds of an entry, in allCases order.
enum class Algorithm { xxHash64BE, xxHash64LE, md5, sha1, c4 };
QString rawValue(Algorithm a);   // "xxhash64be", "xxhash64", "md5", "sha1", "c4"

// One listed file: xxHash64 texts, MD5 and SHA-1 in lower case, C4 ids exactly as written.
// hashes and failedHashes are never both empty.
struct Entry {
    QString path;                  // "/"-separated, exactly as in the manifest, a safe relative path
    std::optional<int64_t> size;   // absent when the manifest gives none
    // The digests the file is expected to have.
    std::map<Algorithm, QString> hashes;
    // ASC MHL digests marked action="failed": what another tool found when a check of the file
    // failed, never the file's true digest. An algorithm with such a record has no expected
    // value in hashes, and the entry as a whole records a failed file.
    std::map<Algorithm, QString> failedHashes;
    bool recordsFailure() const { return !failedHashes.empty(); }
    bool operator==(const Entry &) const = default;
};

// A nested history an ASC MHL generation names (hashlistreference): one of its generations, by
// its path from the folder ("A002/ascmhl/0002_A002_….mhl") and the C4 id of its bytes.
struct Reference {
    QString folder;       // the nested backup folder, "A002"
    QString generation;   // the file name inside its ascmhl
    QString c4;
    bool operator==(const Reference &) const = default;
};

// The references of an ASC MHL generation in document order. A reference whose path is not
// a safe relative path into a nested ascmhl folder, or whose C4 id is malformed, fails the list.
Result<std::vector<Reference>> references(const QByteArray &data);

// A top-level MHL 1.1 manifest of a folder.
struct LegacyManifest {
    QString url;       // folder + "/" + file name
    QByteArray data;
    QDateTime date;    // its finishdate, else the file's modification date, else the distant past
};

// The bytes of name inside dirFd (not following a link), or no value when there is no such entry.
Result<std::optional<QByteArray>> read(int dirFd, const QString &name);

// Not empty, no NUL, no empty, "." or ".." piece between slashes: so no absolute path, no
// trailing or doubled slash and no way out of the folder.
bool isRelativePath(const QString &path);
// Exactly length characters, each 0-9, a-f or A-F.
bool isHex(const QString &text, int length);

// The entries of a hash list in document order. Any bad entry fails the whole list.
Result<std::vector<Entry>> entries(const QByteArray &data, ManifestFormat format);
// The same, each entry handed to onEntry as soon as it is read, so that a caller can start on
// the first files while the rest is parsed. Entries handed on before a failure belong to a
// list that must not be used.
Result<void> entries(const QByteArray &data, ManifestFormat format, const std::function<void(Entry &&)> &onEntry);

// The folder's top-level MHL 1.1 manifests (extension mhl in any case, regular files, version
// "1.1"), in name order. Files that aren't such manifests are skipped; only a folder that can't
// be listed fails. Each file is read as a stream, one at a time; without keepData no manifest's
// bytes are kept (data stays empty), so a folder of large manifests costs the memory of none.
// A file that may be a manifest but is refused unread or unparsed (a DTD, too large, unreadable)
// is left out too, and refusals, when given, maps each such file's name to why.
Result<std::vector<LegacyManifest>> legacyManifests(const QString &folder, int dirFd, bool keepData = true,
                                                    std::map<QString, QString> *refusals = nullptr);

// The top-level names of the folder that are manifests rather than copied files: every legacy
// manifest, and "ascmhl" when its chain can be read and parsed.
Result<std::set<QString>> metadataPaths(const QString &folder, int dirFd);
Result<std::set<QString>> metadataPaths(const QString &folder);

} // namespace ManifestReader

template <> struct AllCases<ManifestReader::Algorithm> { static const std::vector<ManifestReader::Algorithm> &get(); };
template <> std::optional<ManifestReader::Algorithm> fromRaw<ManifestReader::Algorithm>(const QString &raw);
