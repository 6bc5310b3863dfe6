/*
 * Renders a card's record as MHL 1.1 XML and stores it as a new file in a folder. The path-taking
 * write opens the folder and hands its descriptor to the other overload, which builds the whole
 * document in memory before it creates a file, so a refused text leaves nothing on the drive. It
 * then claims the first free name, writes, flushes the file and then the folder, and removes the
 * file if one of those steps fails.
 */
#include "MHL.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "OffloadEngine.h"
#include "PlatformFiles.h"

namespace {

struct UserNames {
    QString fullName, userName;
};

// Full name: first comma field of the GECOS entry, the login name when that is empty.
UserNames currentUserNames()
{
    struct passwd pw;
    struct passwd *found = nullptr;
    // The strings in pw point into this buffer, so both names are copied into QStrings before it
    // goes away.
    std::vector<char> buf(16384);
    // A failed lookup or an unknown user gives two empty names; the manifest is still written,
    // with empty name elements.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    const QString userName = QString::fromUtf8(pw.pw_name ? pw.pw_name : "");
    QString fullName = QString::fromUtf8(pw.pw_gecos ? pw.pw_gecos : "").section(QLatin1Char(','), 0, 0);
    if (fullName.isEmpty())
        fullName = userName;
    return {fullName, userName};
}

QString systemText(int err) { return systemErrorText(err); }

// Flushes a folder's entries (a new name in it) to the drive; 0 or the error number. dirFd may
// be search-only, so the folder is opened again for reading. A filesystem that can't sync
// folders (EINVAL) has nothing more to give.
int syncFolder(int dirFd)
{
    auto folder = openReadableFolderAt(dirFd, QStringLiteral("."));
    if (!folder)
        return folder.error().code;
    if (fsync(folder->get()) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

OffloadError notCarried(const QString &text)
{
    // Control characters XML forbids are shown as U+FFFD, so the message stays readable.
    QString shown = text;
    for (QChar &c : shown)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            c = QChar(0xFFFD);
    return OffloadError::invalid(QStringLiteral("无法写入哈希清单：含有 XML 无法表示的字符：") + shown);
}

// Local time, ASCII digits, Gregorian: 2024-05-01_093000.
QString localStamp(const QDateTime &date)
{
    // The file name carries local time while the document carries UTC: in a UTC+8 zone a card
    // finished at 09:30 is named ..._093000 but has the finishdate ...T01:30:00Z.
    const QDateTime t = date.toLocalTime();
    return QString::asprintf("%04d-%02d-%02d_%02d%02d%02d", t.date().year(), t.date().month(), t.date().day(),
                             t.time().hour(), t.time().minute(), t.time().second());
}

void line(QString &doc, int indent, const QString &text)
{
    doc += QString(indent, QLatin1Char(' '));
    doc += text;
    doc += QLatin1Char('\n');
}

// The value goes in as it is, so free text must pass through escape first; numbers and isoDate
// results hold nothing to escape.
QString element(const char *name, const QString &value)
{
    const QString n = QLatin1String(name);
    return QLatin1Char('<') + n + QLatin1Char('>') + value + QStringLiteral("</") + n + QLatin1Char('>');
}

} // namespace

namespace MHL {

QString escape(const QString &text)
{
    // A single pass, so the "&" of an inserted entity is not escaped again: "a&b<" becomes
    // "a&amp;b&lt;". Quotes stay as they are, which suits element text but not attribute values.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        // An XML parser turns a literal CR into LF, so a path holding one would read back as
        // another path.
        case '\r': out += QStringLiteral("&#xD;"); break;
        case '\n': out += QStringLiteral("&#xA;"); break;
        default: out += c;
        }
    }
    return out;
}

bool xmlCarries(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\r')
                return false;
        } else if (QChar::isHighSurrogate(c)) {
            // A high surrogate counts only with its low half right behind it; at the end of the
            // text there is none.
            if (i + 1 >= n || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            // Steps over the low half just checked; otherwise the next round would take it for an
            // unpaired one and refuse a valid character such as U+1F600 (D83D DE00).
            ++i;
        } else if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

QString isoDate(const QDateTime &date)
{
    const QDateTime t = date.toUTC();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", t.date().year(), t.date().month(), t.date().day(),
                             t.time().hour(), t.time().minute(), t.time().second());
}

QString fileName(const CardRecord &record, int attempt)
{
    // The stamp stops at seconds, so two cards of one name that end in the same second share this
    // base; the attempt number tells them apart.
    const QString base = record.cardName + QLatin1Char('_') + localStamp(record.end);
    return attempt <= 1 ? base + QStringLiteral(".mhl") : base + QStringLiteral("-%1.mhl").arg(attempt);
}

Result<QByteArray> document(const CardRecord &record, const QString &fullName, const QString &userName)
{
    for (const QString *text : {&fullName, &userName, &record.hostName})
        if (!xmlCarries(*text))
            return notCarried(*text);

    const QString end = isoDate(record.end);
    QString doc;
    line(doc, 0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    line(doc, 0, QStringLiteral("<hashlist version=\"1.1\">"));
    line(doc, 2, QStringLiteral("<creatorinfo>"));
    line(doc, 4, element("name", escape(fullName)));
    line(doc, 4, element("username", escape(userName)));
    line(doc, 4, element("hostname", escape(record.hostName)));
    line(doc, 4, QStringLiteral("<tool>ZELK</tool>"));
    line(doc, 4, element("startdate", isoDate(record.start)));
    line(doc, 4, element("finishdate", end));
    line(doc, 2, QStringLiteral("</creatorinfo>"));
    for (const FileRecord &f : record.files) {
        // If every file failed, the result is still a complete document, with creatorinfo and no
        // hash element.
        if (!f.ok())
            continue;
        std::optional<QString> md5, sha1;
        if (f.additionalHashes) {
            if (auto it = f.additionalHashes->find(AdditionalHashAlgorithm::md5); it != f.additionalHashes->end())
                md5 = it->second;
            if (auto it = f.additionalHashes->find(AdditionalHashAlgorithm::sha1); it != f.additionalHashes->end())
                sha1 = it->second;
        }
        // One unusable path or digest refuses the whole manifest, not just its entry.
        for (const QString *text : {&f.relPath, &f.hash})
            if (!xmlCarries(*text))
                return notCarried(*text);
        for (const std::optional<QString> *text : {&md5, &sha1})
            if (*text && !xmlCarries(**text))
                return notCarried(**text);

        line(doc, 2, QStringLiteral("<hash>"));
        line(doc, 4, element("file", escape(f.relPath)));
        line(doc, 4, element("size", QString::number(f.size)));
        if (f.modDate)
            line(doc, 4, element("lastmodificationdate", isoDate(*f.modDate)));
        // A stored digest is 16 hex digits, which escaping leaves alone; anything else must
        // still not break the document.
        line(doc, 4, element("xxhash64be", escape(f.hash)));
        if (md5)
            line(doc, 4, element("md5", escape(*md5)));
        if (sha1)
            line(doc, 4, element("sha1", escape(*sha1)));
        // The card's finish time stands in every entry; it is not the moment this file was hashed.
        line(doc, 4, element("hashdate", end));
        line(doc, 2, QStringLiteral("</hash>"));
    }
    line(doc, 0, QStringLiteral("</hashlist>"));
    // Unpaired surrogates were refused above, so the conversion replaces no character.
    return doc.toUtf8();
}

Result<QString> write(const CardRecord &record, const QString &folderUrl, int directoryFd)
{
    const UserNames names = currentUserNames();
    auto bytes = document(record, names.fullName, names.userName);
    if (!bytes)
        return bytes.error();
    // The card name becomes part of a file name: never a path into another folder.
    if (record.cardName.contains(QLatin1Char('/')) || record.cardName.contains(QChar(0)))
        return OffloadError::invalid(QStringLiteral("无法创建哈希清单：") + systemText(EINVAL));

    QString name;
    UniqueFd fd;
    // O_EXCL makes the check and the creation one step: a taken name gives EEXIST and moves on to
    // "-2", "-3" and so on, and any other error ends the loop.
    for (int attempt = 1;; ++attempt) {
        name = fileName(record, attempt);
        fd = UniqueFd(openat(directoryFd, QFile::encodeName(name).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd)
            break;
        if (errno != EEXIST)
            return OffloadError::invalid(QStringLiteral("无法创建哈希清单：") + systemText(errno));
    }

    // Flushed with its folder: the card is reported only once its manifest is on the drive.
    int err = OffloadEngine::writeAll(fd.get(), bytes->constData(), size_t(bytes->size())).error;
    if (err == 0 && fsync(fd.get()) != 0)
        err = errno;
    // Closed even after a failure, but a close error never hides an earlier one.
    if (::close(fd.release()) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = syncFolder(directoryFd);
    if (err != 0) {
        // Also reached when only the folder flush failed: a manifest reported as an error must not
        // stay behind. The reason is already in err, so unlinkat can't change it.
        unlinkat(directoryFd, QFile::encodeName(name).constData(), 0);
        return OffloadError::invalid(QStringLiteral("无法写入哈希清单：") + systemText(err));
    }
    return folderUrl.endsWith(QLatin1Char('/')) ? folderUrl + name : folderUrl + QLatin1Char('/') + name;
}

Result<QString> write(const CardRecord &record, const QString &folderUrl)
{
    // folderUrl is used as a plain file system path. The descriptor lives until the inner write
    // has returned.
    UniqueFd dirFd(open(QFile::encodeName(folderUrl).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return OffloadError::invalid(QStringLiteral("无法打开哈希清单目录：") + systemText(errno));
    return write(record, folderUrl, dirFd.get());
}

} // namespace MHL
