#include "SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PlatformFiles.h"
#include "platform/MainThread.h"

namespace {

constexpr QLatin1StringView kDataMember("data");

// Bool, Int, String and [String] are plain JSON; Data is {"data": base64}. Anything else the
// file holds is kept as it is, so a rewrite never loses it, and reads as absent.
QVariant fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const QVariant v = value.toVariant();
        if (v.metaType().id() == QMetaType::LongLong)
            return v;
        break;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QStringList list;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array) {
            if (!item.isString())
                return QVariant::fromValue(value);
            list << item.toString();
        }
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.value(kDataMember).isString()) {
            auto decoded = QByteArray::fromBase64Encoding(object.value(kDataMember).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return *decoded;
        }
        break;
    }
    default:
        break;
    }
    return QVariant::fromValue(value);
}

QJsonValue toJson(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject{{kDataMember, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    default:
        if (value.metaType() == QMetaType::fromType<QJsonValue>())
            return value.value<QJsonValue>();
        return QJsonValue::fromVariant(value);
    }
}


using ValueMap = std::map<QString, QVariant>;

// A whole file's text: false when it is not a JSON object (blank is an empty one).
bool parseFile(const QByteArray &bytes, ValueMap &out)
{
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        out[it.key()] = fromJson(it.value());
    return true;
}

QByteArray encodeFile(const ValueMap &values)
{
    QJsonObject object;
    for (const auto &[key, value] : values)
        object.insert(key, toJson(value));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

template <typename F>
auto retryOnEintr(F call)
{
    decltype(call()) r;
    do
        r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

// The file's bytes through a folder descriptor; errno when it can't be read (ENOENT: none).
std::optional<QByteArray> readAt(int dirFd, const QByteArray &name, int &error)
{
    UniqueFd fd(retryOnEintr([&] { return ::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        error = errno;
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) {
            error = errno;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

// Each process writes through a temporary of its own, so a write killed half way is recognised
// by a later start as one whose process is gone.
QByteArray temporaryName(const QByteArray &fileName, pid_t pid)
{
    return '.' + fileName + '.' + QByteArray::number(pid) + ".tmp";
}

void sweepStaleTemporaries(const QString &folder, const QString &fileName)
{
    const QRegularExpression temporary(QStringLiteral("^\\.%1\\.(\\d+)\\.tmp$").arg(QRegularExpression::escape(fileName)));
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = temporary.match(name);
        if (!m.hasMatch())
            continue;
        const pid_t pid = m.captured(1).toInt();
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
}

// One write of the file: what it holds now (another store of this process, or an older run,
// may have written keys this one never read) with this store's changes over it; where it can't
// be read, everything this store holds. The errno of the step that failed, 0 when it is written.
struct Change {
    std::optional<QVariant> value;   // none: removed
    quint64 generation = 0;
};
using ChangeMap = std::map<QString, Change>;

// A file that is there but can't be read is never replaced, since what it holds would be lost
// with it: reading is set, and the write fails with the read's errno.
int writeFile(const QString &path, const ChangeMap &changes, const ValueMap &held, bool &reading)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QByteArray name = QFile::encodeName(info.fileName());
    makePrivateFolder(folder);
    UniqueFd dir(retryOnEintr([&] { return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!dir)
        return errno;

    int readError = 0;
    ValueMap values;
    const std::optional<QByteArray> now = readAt(dir.get(), name, readError);
    if (!now && readError != ENOENT) {
        reading = true;
        return readError;
    }
    if (now && parseFile(*now, values)) {
        for (const auto &[key, change] : changes) {
            if (change.value)
                values[key] = *change.value;
            else
                values.erase(key);
        }
    } else {
        values = held;
    }
    const QByteArray bytes = encodeFile(values);

    const QByteArray temporary = temporaryName(name, ::getpid());
    UniqueFd fd(retryOnEintr([&] {
        return ::openat(dir.get(), temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!fd)
        return errno;
    int err = 0;
    if (::fchmod(fd.get(), 0600) != 0)   // an older temporary may have had another mode
        err = errno;
    for (qsizetype done = 0; err == 0 && done < bytes.size();) {
        const ssize_t n = retryOnEintr([&] { return ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done)); });
        if (n < 0)
            err = errno;
        else
            done += n;
    }
    if (err == 0 && retryOnEintr([&] { return ::fsync(fd.get()); }) != 0)
        err = errno;
    if (::close(fd.release()) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err == 0 && ::renameat(dir.get(), temporary.constData(), dir.get(), name.constData()) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(dir.get(), temporary.constData(), 0);
        return err;
    }
    // The rename itself is on the disk only once the folder is.
    if (retryOnEintr([&] { return ::fsync(dir.get()); }) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

} // namespace

// What a store shares with the writer thread. Everything under the lock; the writer holds it
// only to take a copy and to put back what came of a write, never across the disk.
struct SettingsStore::Shared {
    QString path;
    std::mutex lock;
    std::condition_variable settled;
    ValueMap values;         // what the store holds, written or not
    ChangeMap changes;       // not yet in the file
    quint64 generation = 0;
    bool queued = false;
    bool writing = false;
    bool failed = false;     // the last write failed and nothing has been written since
    QString toldWhy;         // the cause of failure the user was last told, until a write succeeds
    QObject *notifier = nullptr;
    std::function<void(const QString &)> told;
    std::function<void(const QString &)> toldRead;

    bool busy() const { return queued || writing; }
};

namespace {

// A read that failed and a write that failed are told apart, even for one errno.
QString causeKey(const QString &why, bool reading)
{
    return reading ? QStringLiteral("read: ") + why : why;
}

// The process's one settings writer: stores take their turn in the order they asked.
class SettingsWriter
{
public:
    static SettingsWriter &instance()
    {
        // Never destroyed: a store outliving main's return still has its writer, and an idle
        // thread blocked on its condition ends with the process.
        static SettingsWriter *writer = new SettingsWriter;
        return *writer;
    }

    void push(std::shared_ptr<SettingsStore::Shared> shared)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_queue.push_back(std::move(shared));
        }
        m_wake.notify_all();
    }

    // Until every write asked for so far, by any store, is done.
    void drain()
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_idle.wait(g, [this] { return m_queue.empty() && !m_busy; });
    }

private:
    using Clock = std::chrono::steady_clock;
    // A folder that refused a write is tried again this often, so that values held back reach
    // the file soon after it can be written, with no change or quit to prompt them.
    static constexpr std::chrono::seconds kRetryEvery{2};

    SettingsWriter() : m_thread([this] { run(); }) { m_thread.detach(); }

    void run()
    {
        for (;;) {
            std::shared_ptr<SettingsStore::Shared> shared;
            {
                std::unique_lock<std::mutex> g(m_lock);
                for (;;) {
                    queueDueRetries();
                    if (!m_queue.empty())
                        break;
                    if (m_retries.empty())
                        m_wake.wait(g);
                    else
                        m_wake.wait_until(g, m_retries.front().second);
                }
                shared = std::move(m_queue.front());
                m_queue.pop_front();
                m_busy = true;
            }
            write(shared);
            shared.reset();
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_busy = false;
            }
            m_idle.notify_all();
        }
    }

    // Under m_lock. A store that writes or waits meanwhile, or holds nothing back any more, needs
    // no retry; one that is gone neither.
    void queueDueRetries()
    {
        const Clock::time_point now = Clock::now();
        while (!m_retries.empty() && m_retries.front().second <= now) {
            const std::shared_ptr<SettingsStore::Shared> s = m_retries.front().first.lock();
            m_retries.pop_front();
            if (!s)
                continue;
            std::lock_guard<std::mutex> g(s->lock);
            if (s->busy() || s->changes.empty())
                continue;
            s->queued = true;
            m_queue.push_back(s);
        }
    }

    void retryLater(const std::shared_ptr<SettingsStore::Shared> &s)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_retries.emplace_back(s, Clock::now() + kRetryEvery);
    }

    void write(const std::shared_ptr<SettingsStore::Shared> &s)
    {
        ChangeMap changes;
        ValueMap held;
        quint64 generation = 0;
        {
            std::lock_guard<std::mutex> g(s->lock);
            s->queued = false;
            s->writing = true;
            changes = s->changes;
            held = s->values;
            generation = s->generation;
        }
        bool reading = false;
        const int err = writeFile(s->path, changes, held, reading);
        bool again = false;
        {
            std::lock_guard<std::mutex> g(s->lock);
            s->writing = false;
            s->failed = err != 0;
            if (err == 0) {
                std::erase_if(s->changes, [generation](const auto &c) { return c.second.generation <= generation; });
                // What came while this write was under way goes in one more.
                again = !s->changes.empty();
                s->queued = again;
                s->toldWhy.clear();
            } else if (const QString why = systemErrorText(err); causeKey(why, reading) != s->toldWhy) {
                // A write that keeps failing for one cause is told once: the user has nothing
                // new to do about the next one.
                s->toldWhy = causeKey(why, reading);
                const auto &told = reading ? s->toldRead : s->told;
                if (s->notifier && told)
                    MainThread::post(s->notifier, [told, why] { told(why); });
            }
        }
        s->settled.notify_all();
        if (again)
            push(s);
        else if (err != 0)
            retryLater(s);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::shared_ptr<SettingsStore::Shared>> m_queue;
    // In the order they fall due, as each is kRetryEvery after the failure that asked for it.
    std::deque<std::pair<std::weak_ptr<SettingsStore::Shared>, Clock::time_point>> m_retries;
    bool m_busy = false;
    std::thread m_thread;
};

} // namespace

SettingsStore::SettingsStore() : SettingsStore(defaultPath()) {}

SettingsStore::SettingsStore(const QString &filePath)
    : m_shared(std::make_shared<Shared>()), m_notifier(std::make_unique<QObject>())
{
    // Another store of this process may still be writing this file: read it as it will be.
    SettingsWriter::instance().drain();
    const QFileInfo info(filePath);
    const QString folder = info.absolutePath(), fileName = info.fileName();
    m_shared->path = info.absoluteFilePath();
    m_shared->notifier = m_notifier.get();
    // E-mail, account and projects: the user's alone, and so is every copy kept of them.
    makePrivateFolder(folder);
    makePrivateFile(filePath);
    makeKeptCopiesPrivate(folder, fileName);
    sweepStaleTemporaries(folder, fileName);
    int error = 0;
    const std::optional<QByteArray> bytes = readAt(AT_FDCWD, QFile::encodeName(m_shared->path), error);
    ValueMap values;
    if (bytes && parseFile(*bytes, values)) {
        m_shared->values = std::move(values);
    } else {
        // A file we cannot read would be replaced by the next write: it is kept aside first,
        // each under its own name, never over an earlier one.
        if (bytes) {
            m_fileState = FileState::unparsable;
            m_keptAside = keepBytesAside(m_shared->path, *bytes);
        } else if (struct stat st; error == ENOENT || error == ENOTDIR
                   || (::lstat(QFile::encodeName(m_shared->path).constData(), &st) != 0 && errno != EACCES && errno != EPERM)) {
            // Not there, or the way to it is broken (whyUnwritable names what stands in it).
            m_fileState = FileState::absent;
        } else {
            // Not ours to read (another user's, or in a folder we may not enter, as one left by
            // running ZELK with sudo), a folder, a failing disk: its bytes can't be copied, so
            // the file itself is moved aside; where even that is refused it stays as it is and
            // no write touches it (writeFile won't replace what it can't read).
            m_fileState = FileState::unreadable;
            m_unreadable = systemErrorText(error);
            m_keptAside = moveFileAside(m_shared->path);
        }
        ValueMap kept;
        m_restoredFrom = newestReadableCopy(folder, fileName, kept);
        if (m_restoredFrom)
            m_shared->values = std::move(kept);
    }
    if (m_fileState == FileState::unreadable && !m_keptAside) {
        // Told at start as what it is, a file that can't be read: not again by each write.
        m_shared->toldWhy = causeKey(*m_unreadable, true);
        return;
    }
    m_unwritable = whyUnwritable(filePath);
    if (m_unwritable)
        m_shared->toldWhy = *m_unwritable;
}

SettingsStore::~SettingsStore()
{
    flush();
    std::lock_guard<std::mutex> g(m_shared->lock);
    m_shared->notifier = nullptr;
    m_shared->told = nullptr;
    m_shared->toldRead = nullptr;
}

std::optional<QString> SettingsStore::whyUnwritable(const QString &filePath)
{
    // A write puts a new file in the folder and renames it over the old one: the folder (or the
    // nearest existing one above it, where it is still to be made) must take a new entry, and an
    // existing file must not be immutable. access() answers for root too on a read-only mount
    // or an immutable inode.
    const auto denied = [](const QString &path) -> std::optional<QString> {
        if (::access(QFile::encodeName(path).constData(), W_OK) == 0)
            return std::nullopt;
        return systemErrorText(errno);
    };
    const QByteArray file = QFile::encodeName(QFileInfo(filePath).absoluteFilePath());
    struct stat st;
    if (::stat(file.constData(), &st) == 0)
        if (auto why = denied(filePath))
            return why;
    // The folder, else the nearest one above it that is there; what stands in the way is named
    // by what the system says of it (a looping link, a file, a folder not to be entered).
    QString folder = QFileInfo(filePath).absolutePath();
    for (;;) {
        const QByteArray native = QFile::encodeName(folder);
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return systemErrorText(ENOTDIR);
            break;
        }
        if (errno != ENOENT)
            return systemErrorText(errno);
        // A dangling link stands where the folder would be made.
        if (::lstat(native.constData(), &st) == 0)
            return systemErrorText(ENOENT);
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            return systemErrorText(ENOENT);
        folder = up;
    }
    return denied(folder);
}

QString SettingsStore::unwritableText(const QString &filePath, const QString &why)
{
    return QStringLiteral("设置无法保存到 %1：%2。账户、项目列表、记住的目标盘和同步列表暂时只保存在内存中，"
                          "该位置可以写入后才会保存。")
        .arg(QDir::toNativeSeparators(filePath), why);
}

namespace {

QString asideName(const QString &filePath, const QString &stamp, int counter)
{
    return filePath + QStringLiteral(".unreadable-") + stamp + (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter));
}

QString stampNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

} // namespace

void SettingsStore::makeKeptCopiesPrivate(const QString &folder, const QString &fileName)
{
    // Earlier versions kept them with the mode new files get (0644).
    const QStringList names = QDir(folder).entryList({fileName + QStringLiteral(".unreadable-*")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        makePrivateFile(folder + QLatin1Char('/') + name);
}

std::optional<QString> SettingsStore::newestReadableCopy(const QString &folder, const QString &fileName,
                                                         std::map<QString, QVariant> &values)
{
    const QFileInfoList copies = QDir(folder).entryInfoList({fileName + QStringLiteral(".unreadable-*")},
                                                            QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
    for (const QFileInfo &copy : copies) {
        if (copy.isSymLink())
            continue;
        int error = 0;
        const auto bytes = readAt(AT_FDCWD, QFile::encodeName(copy.absoluteFilePath()), error);
        ValueMap read;
        if (bytes && parseFile(*bytes, read) && !read.empty()) {
            values = std::move(read);
            return copy.absoluteFilePath();
        }
    }
    return std::nullopt;
}

std::optional<QString> SettingsStore::keepBytesAside(const QString &filePath, const QByteArray &bytes)
{
    const QString stamp = stampNow();
    for (int counter = 1; counter < 1000; ++counter) {
        const QString aside = asideName(filePath, stamp, counter);
        const QByteArray native = QFile::encodeName(aside);
        // The settings of a whole account: 0600 from the start, whatever the umask.
        UniqueFd fd(retryOnEintr([&] { return ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        bool ok = true;
        for (qsizetype done = 0; ok && done < bytes.size();) {
            const ssize_t n = retryOnEintr([&] { return ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done)); });
            ok = n > 0;
            done += n > 0 ? n : 0;
        }
        ok = ok && retryOnEintr([&] { return ::fsync(fd.get()); }) == 0;
        if (!ok) {
            ::unlink(native.constData());
            return std::nullopt;
        }
        return aside;
    }
    return std::nullopt;
}

std::optional<QString> SettingsStore::moveFileAside(const QString &filePath)
{
    const QString stamp = stampNow();
    const QByteArray from = QFile::encodeName(filePath);
    for (int counter = 1; counter < 1000; ++counter) {
        const QString aside = asideName(filePath, stamp, counter);
        const QByteArray to = QFile::encodeName(aside);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            makePrivateFile(aside);
            return aside;
        }
        if (errno == EEXIST)
            continue;
        return std::nullopt;
    }
    return std::nullopt;
}

QString SettingsStore::keptAsideText(const QString &aside)
{
    return QStringLiteral("设置文件无法读取，已原样保留为 %1；设置已恢复为默认值。").arg(aside);
}


QString SettingsStore::unreadableText(const QString &filePath, const QString &why)
{
    return QStringLiteral("设置文件 %1 无法读取：%2。它不会被覆盖；之后的设置改动暂时只保存在内存中，文件能读取后才会保存。")
        .arg(QDir::toNativeSeparators(filePath), why);
}

QString SettingsStore::startNotice() const
{
    const QString file = QDir::toNativeSeparators(filePath());
    QString cause;
    switch (m_fileState) {
    case FileState::read:
        return {};
    case FileState::absent:
        if (!m_restoredFrom)
            return {};
        cause = QStringLiteral("设置文件 %1 不见了。").arg(file);
        break;
    case FileState::unparsable:
        if (m_keptAside && !m_restoredFrom)
            return keptAsideText(*m_keptAside);
        cause = m_keptAside ? QStringLiteral("设置文件无法读取，已原样保留为 %1。").arg(*m_keptAside)
                            : QStringLiteral("设置文件 %1 无法读取，也没能另存一份。").arg(file);
        break;
    case FileState::unreadable:
        cause = QStringLiteral("设置文件 %1 无法读取：%2。").arg(file, m_unreadable.value_or(QString()));
        cause += m_keptAside ? QStringLiteral("它已原样移到 %1 保留。").arg(*m_keptAside)
                             : QStringLiteral("它也无法移到一旁，所以保持原样、不会被覆盖；本次运行的设置只保存在内存中。");
        break;
    }
    return cause
        + (m_restoredFrom ? QStringLiteral("已从之前保留的副本 %1 取回设置。").arg(*m_restoredFrom)
                          : QStringLiteral("拷卡设置、记住的目标盘和同步列表已恢复为默认值。"));
}

QString SettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/ZELK/ZELK.json");
}

QString SettingsStore::filePath() const
{
    return m_shared->path;
}

QVariant SettingsStore::raw(const QString &key) const
{
    if (key.isEmpty())
        return {};
    std::lock_guard<std::mutex> g(m_shared->lock);
    const auto it = m_shared->values.find(key);
    return it == m_shared->values.end() ? QVariant() : it->second;
}

std::optional<bool> SettingsStore::boolValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> SettingsStore::intValue(const QString &key) const
{
    const QVariant v = raw(key);
    const int type = v.metaType().id();
    if (type != QMetaType::LongLong && type != QMetaType::Int)
        return std::nullopt;
    return v.toLongLong();
}

std::optional<QString> SettingsStore::stringValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> SettingsStore::dataValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QStringList> SettingsStore::stringListValue(const QString &key) const
{
    const QVariant v = raw(key);
    if (v.metaType().id() != QMetaType::QStringList)
        return std::nullopt;
    return v.toStringList();
}

bool SettingsStore::contains(const QString &key) const
{
    if (key.isEmpty())
        return false;
    std::lock_guard<std::mutex> g(m_shared->lock);
    return m_shared->values.count(key) != 0;
}

QStringList SettingsStore::keys() const
{
    QStringList out;
    std::lock_guard<std::mutex> g(m_shared->lock);
    for (const auto &entry : m_shared->values)
        out << entry.first;
    return out;
}

bool SettingsStore::put(const QString &key, const QVariant &value)
{
    if (key.isEmpty())
        return false;
    bool start = false;
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        Shared &s = *m_shared;
        const auto held = s.values.find(key);
        const bool present = held != s.values.end();
        // Held already and written or on its way: another write only costs the disk a write.
        // After a failed write the same value set again is the user's retry, and is written.
        if (!s.failed && (value.isValid() ? present && held->second.metaType() == value.metaType() && held->second == value
                                          : !present))
            return true;
        if (value.isValid())
            s.values[key] = value;
        else
            s.values.erase(key);
        s.changes[key] = Change{value.isValid() ? std::optional(value) : std::nullopt, ++s.generation};
        // A write under way or queued takes this change too when it starts, or is followed by
        // one more that does.
        start = !s.busy();
        if (start)
            s.queued = true;
    }
    if (start)
        SettingsWriter::instance().push(m_shared);
    return true;
}

std::optional<QString> SettingsStore::keepAside(const QString &key, const QString &backupKey)
{
    const QVariant value = raw(key);
    if (!value.isValid() || backupKey.isEmpty())
        return std::nullopt;
    // The same value kept before (at an earlier start) is not kept twice.
    const QString stamped = backupKey + QLatin1Char('-');
    for (const QString &k : keys())
        if ((k == backupKey || k.startsWith(stamped)) && raw(k) == value)
            return k;
    QString target = backupKey;
    if (contains(target)) {
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        target = stamped + stamp;
        for (int counter = 2; contains(target); ++counter)
            target = stamped + stamp + QStringLiteral("-%1").arg(counter);
    }
    put(target, value);
    return target;
}

bool SettingsStore::setBool(const QString &key, bool value) { return put(key, value); }
bool SettingsStore::setInt(const QString &key, qint64 value) { return put(key, value); }
bool SettingsStore::setString(const QString &key, const QString &value) { return put(key, value); }
bool SettingsStore::setData(const QString &key, const QByteArray &value) { return put(key, value); }
bool SettingsStore::setStringList(const QString &key, const QStringList &value) { return put(key, value); }
bool SettingsStore::remove(const QString &key) { return put(key, QVariant()); }

bool SettingsStore::flush()
{
    Shared &s = *m_shared;
    std::unique_lock<std::mutex> g(s.lock);
    if (!s.busy() && !s.changes.empty()) {
        // Held back by a failed write: one more try.
        s.queued = true;
        g.unlock();
        SettingsWriter::instance().push(m_shared);
        g.lock();
    }
    s.settled.wait(g, [&s] { return !s.busy(); });
    return s.changes.empty();
}

void SettingsStore::onWriteFailed(std::function<void(const QString &why)> told)
{
    std::lock_guard<std::mutex> g(m_shared->lock);
    m_shared->told = std::move(told);
}

void SettingsStore::onReadFailed(std::function<void(const QString &why)> told)
{
    std::lock_guard<std::mutex> g(m_shared->lock);
    m_shared->toldRead = std::move(told);
}
