#pragma once
// The shared records of a copy: what a run produces, what the history keeps as JSON,
// what the inspector, proxies and report fill in and draw. Plain values, safe to copy
// between threads; none holds a reference to a service.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Result.h"
#include "Verdicts.h"

// ---- Enumerations ---------------------------------------------------------------------------
// Each is stored by its raw value, the case name; any other text parses to no value.

// compared: every copy was written (or found) and compared equal, but on at least one backup only
// through the drive's cache, not read back from its medium (CardRecord::unreadDestinations).
enum class FileStatus { verified, verifiedExisting, failed, compared };
enum class MediaKind { video, audio, other };
enum class ManifestFormat { mhl11, ascMHL };
enum class AdditionalHashAlgorithm { md5, sha1 };
enum class BackupFolderStructure { roll, project, projectDate, projectDateCamera };
enum class ProxyPreset { h2641080p, h264720p, proRes422Proxy1080p };
enum class ProxyStatus { generated, alreadyExists, unsupportedFormat, cancelled, failed };

QString rawValue(FileStatus v);
QString rawValue(MediaKind v);
QString rawValue(ManifestFormat v);
QString rawValue(AdditionalHashAlgorithm v);
QString rawValue(BackupFolderStructure v);
QString rawValue(ProxyPreset v);
QString rawValue(ProxyStatus v);

// fromRaw<FileStatus>("verified") and so on; exact comparison, case and all.
template <class Enum>
std::optional<Enum> fromRaw(const QString &raw);

// Enumerations hash by their raw value.
size_t qHash(FileStatus v, size_t seed = 0);
size_t qHash(MediaKind v, size_t seed = 0);
size_t qHash(ManifestFormat v, size_t seed = 0);
size_t qHash(AdditionalHashAlgorithm v, size_t seed = 0);
size_t qHash(BackupFolderStructure v, size_t seed = 0);
size_t qHash(ProxyPreset v, size_t seed = 0);
size_t qHash(ProxyStatus v, size_t seed = 0);

template <class Enum>
struct AllCases;
template <> struct AllCases<ManifestFormat> { static const std::vector<ManifestFormat> &get(); };
template <> struct AllCases<AdditionalHashAlgorithm> { static const std::vector<AdditionalHashAlgorithm> &get(); };
template <> struct AllCases<BackupFolderStructure> { static const std::vector<BackupFolderStructure> &get(); };
template <> struct AllCases<ProxyPreset> { static const std::vector<ProxyPreset> &get(); };
template <class Enum>
const std::vector<Enum> &allCases() { return AllCases<Enum>::get(); }

namespace MediaKinds {
// Video, audio or other, by the lower-cased extension of the last path component; nothing
// but the name is examined.
MediaKind classify(const QString &path);
const std::set<QString> &videoExt();   // 17 entries
const std::set<QString> &audioExt();   // 9 entries
}

// ---- Errors ---------------------------------------------------------------------------------

// The engine module's one error type; its message is shown to the user.
struct OffloadError {
    enum class Kind { invalid, insufficientSpace, cancelled };
    Kind kind = Kind::invalid;
    QString message;   // empty for cancelled

    static OffloadError invalid(QString text) { return {Kind::invalid, std::move(text)}; }
    static OffloadError insufficientSpace(QString text) { return {Kind::insufficientSpace, std::move(text)}; }
    static OffloadError cancelled() { return {Kind::cancelled, {}}; }

    QString errorDescription() const { return kind == Kind::cancelled ? QStringLiteral("已取消") : message; }
    bool operator==(const OffloadError &o) const
    {
        return kind == o.kind && (kind == Kind::cancelled || message == o.message);
    }
};

// ---- Records --------------------------------------------------------------------------------

// An optional value kept out of line and shared by copies until one of them changes it: a record
// without the value costs one pointer, and copying a record copies no value. Reads and writes like
// std::optional; a write through a shared holder first takes a copy of its own.
template <class T>
class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(const T &v) : m_p(new Block{{1}, v}) {}
    SharedOptional(T &&v) : m_p(new Block{{1}, std::move(v)}) {}
    SharedOptional(const std::optional<T> &v) : m_p(v ? new Block{{1}, *v} : nullptr) {}
    SharedOptional(std::optional<T> &&v) : m_p(v ? new Block{{1}, std::move(*v)} : nullptr) {}
    SharedOptional(const SharedOptional &o) : m_p(o.m_p) { retain(); }
    SharedOptional(SharedOptional &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    SharedOptional &operator=(const SharedOptional &o)
    {
        SharedOptional(o).swap(*this);
        return *this;
    }
    SharedOptional &operator=(SharedOptional &&o) noexcept
    {
        SharedOptional(std::move(o)).swap(*this);
        return *this;
    }
    ~SharedOptional() { release(); }

    explicit operator bool() const { return m_p != nullptr; }
    bool has_value() const { return m_p != nullptr; }
    const T &operator*() const { return m_p->value; }
    const T *operator->() const { return &m_p->value; }
    T &operator*() { return own(); }
    T *operator->() { return &own(); }
    const T &value() const { return m_p->value; }
    T value_or(T other) const { return m_p ? m_p->value : std::move(other); }
    operator std::optional<T>() const { return m_p ? std::optional<T>(m_p->value) : std::nullopt; }

    template <class... Args>
    T &emplace(Args &&...args)
    {
        SharedOptional(T(std::forward<Args>(args)...)).swap(*this);
        return m_p->value;
    }
    void reset() { SharedOptional().swap(*this); }
    void swap(SharedOptional &o) noexcept { std::swap(m_p, o.m_p); }

    friend bool operator==(const SharedOptional &a, const SharedOptional &b)
    {
        return a.m_p == b.m_p || (a.m_p && b.m_p && a.m_p->value == b.m_p->value);
    }
    friend bool operator==(const SharedOptional &a, const std::optional<T> &b)
    {
        return a ? b && *a == *b : !b;
    }
    friend bool operator==(const SharedOptional &a, const T &b) { return a && *a == b; }
    friend bool operator==(const SharedOptional &a, std::nullopt_t) { return !a; }

private:
    struct Block {
        std::atomic<int> refs;
        T value;
    };
    void retain()
    {
        if (m_p)
            m_p->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release()
    {
        if (m_p && m_p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_p;
        m_p = nullptr;
    }
    T &own()
    {
        if (m_p->refs.load(std::memory_order_acquire) != 1)
            SharedOptional(m_p->value).swap(*this);
        return m_p->value;
    }

    Block *m_p = nullptr;
};

// The media facts of one clip; every field optional. Equal when all 20 fields are equal.
struct ClipInfo {
    std::optional<QString> videoCodec;
    std::optional<double> fps;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<double> duration;
    std::optional<QString> audioCodec;
    std::optional<double> sampleRate;
    std::optional<int64_t> channels;
    std::optional<QString> startTimecode;
    std::optional<double> timecodeFrameRate;
    std::optional<bool> timecodeFrameRateAssumed;
    std::optional<QString> audioTimecode;
    std::optional<int64_t> audioTimecodeChannel;
    std::optional<QString> colorPrimaries;
    std::optional<QString> transferFunction;
    std::optional<QString> yCbCrMatrix;
    std::optional<QString> cameraMake;
    std::optional<QString> cameraModel;
    std::optional<QString> cameraSerialNumber;
    std::optional<QString> thumbnail;

    bool operator==(const ClipInfo &) const = default;
};

// Identity of a card's content: equal fingerprints mean the same card.
struct CardFingerprint {
    std::optional<QUuid> volumeUUID;
    int64_t fileCount = 0;
    int64_t totalBytes = 0;
    QString layoutHash;   // 16 lowercase hex digits

    bool operator==(const CardFingerprint &) const = default;
};
size_t qHash(const CardFingerprint &f, size_t seed = 0);

// The outcome of converting one source file into a proxy. Immutable once made.
struct ProxyRecord {
    using Status = ProxyStatus;
    QString sourcePath;
    std::optional<QString> outputPath;
    ProxyPreset preset = ProxyPreset::h2641080p;
    Status status = Status::failed;
    std::optional<QString> message;

    bool operator==(const ProxyRecord &) const = default;
};

// The additional digests of one file by algorithm, in key order, with a std::map's calls. A digest
// in its usual form, lower-case hex of its algorithm's length, is kept as its bytes inside the
// record: a history holds one per file. Any other text is kept as it came, out of line. Either
// way a digest reads back as the very text it was given; reads hand out values, not references.
class AdditionalDigests {
public:
    using key_type = AdditionalHashAlgorithm;
    using mapped_type = QString;
    using value_type = std::pair<AdditionalHashAlgorithm, QString>;

    class const_iterator {
    public:
        // A forward range whose items are values: an input iterator to the older algorithms.
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = AdditionalDigests::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        struct pointer {
            value_type item;
            const value_type *operator->() const { return &item; }
        };

        const_iterator() = default;
        value_type operator*() const { return {AdditionalHashAlgorithm(m_slot), m_owner->text(m_slot)}; }
        pointer operator->() const { return {**this}; }
        const_iterator &operator++()
        {
            m_slot = m_owner->nextSlot(m_slot + 1);
            return *this;
        }
        const_iterator operator++(int)
        {
            const const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator &o) const { return m_slot == o.m_slot && m_owner == o.m_owner; }

    private:
        friend class AdditionalDigests;
        const_iterator(const AdditionalDigests *owner, int slot) : m_owner(owner), m_slot(slot) {}
        const AdditionalDigests *m_owner = nullptr;
        int m_slot = kSlots;
    };
    using iterator = const_iterator;

    AdditionalDigests() = default;
    AdditionalDigests(std::initializer_list<value_type> items)
    {
        for (const value_type &item : items)
            insert_or_assign(item.first, item.second);
    }
    AdditionalDigests(const std::map<AdditionalHashAlgorithm, QString> &digests)
    {
        for (const auto &[algorithm, digest] : digests)
            insert_or_assign(algorithm, digest);
    }

    size_t size() const { return size_t(std::popcount(m_present)); }
    bool empty() const { return m_present == 0; }
    const_iterator begin() const { return {this, nextSlot(0)}; }
    const_iterator end() const { return {this, kSlots}; }
    const_iterator find(AdditionalHashAlgorithm a) const { return holds(int(a)) ? const_iterator(this, int(a)) : end(); }
    size_t count(AdditionalHashAlgorithm a) const { return holds(int(a)) ? 1 : 0; }
    QString at(AdditionalHashAlgorithm a) const;   // throws std::out_of_range when a has no digest
    std::pair<iterator, bool> insert_or_assign(AdditionalHashAlgorithm a, QAnyStringView digest);
    void clear() { *this = AdditionalDigests(); }
    // Calls fn(algorithm, text) for each digest in key order, the text a view that lives through
    // the call: a digest kept as bytes is spelled out on the stack, so a writer makes no QString.
    template <class Fn>
    void forEachText(Fn &&fn) const
    {
        char spelled[2 * kMostBytes];
        for (int slot = nextSlot(0); slot < kSlots; slot = nextSlot(slot + 1)) {
            if (packed(slot))
                fn(AdditionalHashAlgorithm(slot), QAnyStringView(QLatin1StringView(spelled, spell(slot, spelled))));
            else
                fn(AdditionalHashAlgorithm(slot), QAnyStringView((*m_texts)[slot]));
        }
    }

    friend bool operator==(const AdditionalDigests &x, const AdditionalDigests &y);
    friend bool operator==(const AdditionalDigests &x, const std::map<AdditionalHashAlgorithm, QString> &y)
    {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const value_type &a, const auto &b) {
            return a.first == b.first && a.second == b.second;
        });
    }

private:
    static constexpr int kSlots = 2;   // one per algorithm, in key order
    static constexpr int kOffset[kSlots + 1] = {0, 16, 36};   // MD5 takes 16 bytes, SHA-1 20
    static constexpr int kMostBytes = 20;

    bool holds(int slot) const { return slot >= 0 && slot < kSlots && (m_present >> slot & 1); }
    bool packed(int slot) const { return m_packed >> slot & 1; }
    int nextSlot(int slot) const
    {
        while (slot < kSlots && !holds(slot))
            ++slot;
        return slot;
    }
    QString text(int slot) const;
    qsizetype spell(int slot, char *hex) const;   // the packed digest's lower-case hex; its length

    uint8_t m_bytes[kOffset[kSlots]] = {};
    uint8_t m_present = 0;   // a bit per slot
    uint8_t m_packed = 0;    // a bit per slot whose digest is in m_bytes rather than m_texts
    SharedOptional<std::array<QString, kSlots>> m_texts;
};

// Why a backup on device could not be read back from the drive, and what the user can do (the
// words are Verdicts').
QString notReadBackText(const QString &device);
// The same for a card's strict second read.
QString notReadAgainText(const QString &device);

// One file of a card, identified by relPath.
struct FileRecord {
    QString relPath;
    int64_t size = 0;
    QString hash;   // 16 lowercase hex digits, empty when the file failed before hashing
    FileStatus status = FileStatus::failed;
    MediaKind kind = MediaKind::other;   // beside status: the two share one word
    std::optional<QString> error;
    std::optional<QDateTime> modDate;
    SharedOptional<ClipInfo> clip;   // out of line: most files of a card are no clips
    std::optional<AdditionalDigests> additionalHashes;

    bool ok() const { return status != FileStatus::failed; }
    // Read back equal from the medium of every backup (a record of an earlier version may still
    // say so of a backup that was not: CardRecord::verifiedOn() knows).
    bool proven() const { return status == FileStatus::verified || status == FileStatus::verifiedExisting; }
    QString name() const;
    const QString &id() const { return relPath; }
};

// One card copied in one run, identified by id.
struct CardRecord {
    QUuid id;
    QString projectName;
    QString cardName;
    QString sourcePath;
    QStringList destinations;
    QDateTime start;
    QDateTime end;
    std::vector<FileRecord> files;
    int64_t totalBytes = 0;
    bool strictVerify = false;
    QString hostName;
    QStringList mhlFiles;
    std::optional<CardFingerprint> fingerprint;
    std::optional<ManifestFormat> manifestFormat;
    std::optional<std::vector<ProxyRecord>> proxies;
    // Why a backup folder got no manifest: its path, "：" and the reason, one per such folder.
    std::optional<QStringList> manifestErrors;
    // Backup folders whose copies were written and compared but could not be read back from
    // the drive (this user could not drop the drive's device cache), and the card when its
    // strict second read could not reach the card's medium: the folder, "：" and why.
    std::optional<QStringList> notReadBack;
    // The backup folders, as destinations names them, whose copies were written and compared but
    // not read back from the drive: no file is verified there.
    std::optional<QStringList> unreadDestinations;
    // Seconds from start to end as measured: the stored dates hold whole seconds only. Absent in
    // records of earlier versions, which derive it from the dates.
    std::optional<double> elapsedSeconds;
    // Backup folders a copy once more added after the run, as destinations names them: more
    // backups of the same card, not part of which copy this run was.
    std::optional<QStringList> addedBackups;
    // The disk each of destinations lies on, in the same order, as its drive was named when the
    // record was made: the drive's label, or its mount point where two mounted drives share the
    // label; empty where no drive was known. Absent in records of earlier versions.
    std::optional<QStringList> destinationDisks;

    std::vector<FileRecord> failedFiles() const;
    // The folders this run copied into: destinations without those added since.
    QStringList runDestinations() const;
    // The backup folders not read back from the drive, in the order of destinations; for a record
    // of an earlier version, those its notReadBack names.
    QStringList unreadBackups() const;
    // Whether the copies on destinations[i] were read back from that drive's medium.
    bool readBackOn(qsizetype i) const;
    // Whether file's copy on destinations[i] is proven: read back equal from that drive's medium.
    bool verifiedOn(const FileRecord &file, qsizetype i) const { return file.ok() && readBackOn(i); }
    // Whether file is proven on every destination.
    bool verifiedEverywhere(const FileRecord &file) const;
    bool mhlComplete() const { return mhlFiles.size() == destinations.size(); }
    // Every file verified on every drive, read back from the medium, with every manifest.
    bool success() const;
    bool readBackFromDrives() const { return !notReadBack || notReadBack->isEmpty(); }
    double elapsed() const;
    std::vector<FileRecord> filesOf(MediaKind kind) const;   // in the order of files
};

// The records a project's totals count (cards, bytes, files, failed cards), in their order:
// of the runs of one card into the same backup folders (same card name and fingerprint, same
// project, same folders as the run copied into them: a resume, or a re-run after a failure)
// only the newest by start counts. Copies into other folders, and records without a
// fingerprint, each count on their own.
std::vector<const CardRecord *> countedCopies(const std::vector<const CardRecord *> &records);

// One run of a card into its backup folders, as the rule above compares runs: the same rule
// counts the history's records and the summaries other computers sent of theirs.
struct CopyIdentity {
    QString cardName;
    QString projectName;
    std::optional<CardFingerprint> fingerprint;
    QStringList folders;   // one spelling per backup folder; compared as a set
    qint64 startMs = 0;
    // The same folders as drives name them (drive, then the folder on it), where known: how
    // this computer's runs meet the summaries of other computers. Compared as a set too.
    QStringList driveFolders;
    bool failed = false;   // the run left a file failed (or did not end)
    bool local = false;    // one of this computer's records, listed in the order they were made
};
// The indices of the runs that count, ascending: of runs that are one copy (equal card name,
// project by its name key and fingerprint, and equal folders in either spelling, directly or
// through a third run) only the newest by start. A run without a fingerprint counts on its own.
// Starts are kept in whole seconds, so two runs may tie: of two of this computer's records the
// later in the list counts; else a failed run counts over one that passed, whatever order the
// runs come in, so that no side calls a copy verified that a run as new may have undone.
std::vector<size_t> countedRuns(const std::vector<CopyIdentity> &runs);

// The options of one run. Not stored.
struct OffloadOptions {
    static constexpr int64_t kDefaultChunkSize = 8 * 1024 * 1024;
    bool strictSourceReverify = false;
    int64_t chunkSize = kDefaultChunkSize;
    std::set<AdditionalHashAlgorithm> additionalHashes;
    ManifestFormat manifestFormat = ManifestFormat::mhl11;
    std::optional<std::map<QString, QString>> expectedHashes;   // relPath -> xxh64 text

    OffloadOptions(bool strict, std::set<AdditionalHashAlgorithm> hashes, ManifestFormat format,
                   std::optional<std::map<QString, QString>> expected)
        : strictSourceReverify(strict), additionalHashes(std::move(hashes)), manifestFormat(format),
          expectedHashes(std::move(expected)) {}
};

// ---- Backup folder layout ---------------------------------------------------------------------

namespace BackupFolderLayout {
// Trimmed project name with "/" and ":" turned into "-".
QString projectFolderName(const QString &projectName);
// The backup subpath of a layout, or no value (roll, or project without the project folder).
std::optional<QString> subpath(BackupFolderStructure layout, const QString &project, const QDateTime &date,
                               const QString &cardName, bool includeProject,
                               const QTimeZone &timeZone = QTimeZone::systemTimeZone());
}

// One card to copy.
struct SourceSpec {
    QString root;   // path of the card's root folder
    QString cardName;
    std::optional<QString> subpath;

    QString folderName() const;                          // cardName trimmed of spaces and tabs
    QString relativePath() const;                        // subpath + "/" + folderName, or folderName
    QString backupFolder(const QString &destination) const;   // destination + "/" + relativePath
};

// ---- Display formatting -----------------------------------------------------------------------
// ASCII digits and "." as the decimal point whatever the process locale.

namespace Fmt {
QString bytes(int64_t n);
QString hms(double seconds);
QString timecode(double seconds, std::optional<double> fps);
QString fps(double rate);
QString dateTime(const QDateTime &date);   // "yyyy-MM-dd HH:mm:ss", local time zone
QString day(const QDateTime &date);        // "yyyy年M月d日", local time zone
}

// ---- Stored JSON form -------------------------------------------------------------------------
// Keys are the field names; an optional without value is left out, never null. UUIDs are
// written upper case, enumerations by raw value, dates as history dates (below). Doubles
// that are not finite have no JSON form: every double is an optional clip fact, and such a
// fact is left out, as if it had not been read. Reading is strict: a missing or null
// required key, a wrong JSON type, a number that doesn't fit, a malformed UUID or date, or
// an unknown enumeration text or additionalHashes key fails the whole text with an
// OffloadError::invalid saying where. Unknown keys are ignored.

// The history file's form: a JSON array of card records, dates as ISO-8601 text.
QByteArray encodeCardRecords(const std::vector<CardRecord> &cards);
Result<std::vector<CardRecord>> decodeCardRecords(QByteArrayView json);
// The same, read from a descriptor piece by piece, so the text never stands in memory whole;
// onBytes sees every byte read, in order.
Result<std::vector<CardRecord>> readCardRecords(int fd, const std::function<void(QByteArrayView)> &onBytes = {});
// Where each card's object stands in the text read: from its "{" to its "}" inclusive.
struct TextSpan {
    int64_t offset = 0;
    int64_t length = 0;
};
// One card's text as it stands inside the history file's array: encodeCardRecords() of n cards
// is "[", then for each "\n  " (after the first ",\n  ") and its text, then "\n]" ("[]" for none).
QByteArray encodeListedCardRecord(const CardRecord &card);
// A digest of everything the stored form writes of the card: cards of equal digests are
// written alike (but for a collision of 64-bit digests).
uint64_t cardRecordDigest(const CardRecord &card);

QByteArray encodeCardRecord(const CardRecord &card);
Result<CardRecord> decodeCardRecord(QByteArrayView json);
QByteArray encodeFileRecord(const FileRecord &file);
Result<FileRecord> decodeFileRecord(QByteArrayView json);
QByteArray encodeClipInfo(const ClipInfo &clip);
Result<ClipInfo> decodeClipInfo(QByteArrayView json);
QByteArray encodeCardFingerprint(const CardFingerprint &fingerprint);
Result<CardFingerprint> decodeCardFingerprint(QByteArrayView json);
QByteArray encodeProxyRecord(const ProxyRecord &proxy);
Result<ProxyRecord> decodeProxyRecord(QByteArrayView json);

// History dates: "2024-05-01T10:20:30Z", UTC, whole seconds (a fraction is dropped).
// No value for an invalid date or one outside the years 0001 to 9999, which this form
// can't hold. Written that way, an optional date (modDate) is left out; a card's start
// or end is pinned to the nearest date the form holds (1970-01-01T00:00:00Z when invalid),
// so that the history stays readable.
std::optional<QString> historyDateText(const QDateTime &date);
// Only the exact form above; anything else is no value.
std::optional<QDateTime> parseHistoryDate(QStringView text);
