#include "Run.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "ASCMHL.h"
#include "MHL.h"
#include "ManifestReader.h"
#include "TaskClock.h"

using namespace EngineFiles;

namespace {

using namespace Qt::StringLiterals;

constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// A destination root is named by its folder's name, or by its path when that has none ("/").
QString destinationName(const QString &url)
{
    QString path = url;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString last = lastComponent(path);
    return last.isEmpty() ? url : last;
}

// Scalar-value order of the canonically composed forms.
bool composedLess(const QString &a, const QString &b)
{
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// One checked folder descriptor per backup folder and drive, shared by the files in it.
class BackupFolderCache {
public:
    explicit BackupFolderCache(const std::vector<VolumeRoot> &drives) : m_drives(drives) {}

    Result<std::shared_ptr<UniqueFd>, EngineError> open(int i, const QString &folder)
    {
        const auto key = std::make_pair(i, folder);
        if (auto it = m_folders.find(key); it != m_folders.end())
            return it->second;
        if (m_folders.size() >= 256)
            m_folders.clear();   // files in flight keep theirs
        auto fd = m_drives[size_t(i)].openBackupFolder(folder, false);
        if (!fd)
            return std::move(fd).error();
        auto shared = std::make_shared<UniqueFd>(std::move(*fd));
        m_folders.emplace(key, shared);
        return shared;
    }

private:
    const std::vector<VolumeRoot> &m_drives;
    std::map<std::pair<int, QString>, std::shared_ptr<UniqueFd>> m_folders;
};

// Files asked of the card ahead of the one being copied.
constexpr size_t kAheadFiles = 32;
constexpr int64_t kAheadBytes = 8 * 1024 * 1024;

// The next files are asked of the card ahead of their turn, so that the card reads them while
// this one is written, hashed and checked, as it does inside a clip: small files whole, a
// clip's first bytes (it reads ahead by itself once its turn comes).
class CardReadAhead {
public:
    CardReadAhead(const VolumeRoot &card, const std::vector<OffloadEngine::Item> &files, size_t next)
        : m_card(card), m_files(files), m_next(next) {}

    // Asks for the files after k, as far as the limits allow.
    void askAfter(size_t k)
    {
        m_next = std::max(m_next, k + 1);
        while (m_next < m_files.size() && m_ahead.size() < kAheadFiles && m_bytes < kAheadBytes) {
            const size_t index = m_next++;
            const OffloadEngine::Item &next = m_files[index];
            if (!next.nameIsText())
                continue;
            auto fd = openCardFile(m_card, next.fsPath());
            if (!fd)
                continue;   // its own turn tells why
            auto reader = readerOfRegularFile(std::move(*fd), AheadReader::DeviceCache::dropped);
            if (!reader)
                continue;
            const int64_t asked = std::min(next.size, kAheadBytes);
            reader->readAhead(off_t(asked));
            m_bytes += asked;
            m_ahead.push_back({index, asked, std::move(*reader)});
        }
    }

    // The reader asked for file k, if it was; those asked before it are let go.
    std::optional<AheadReader> take(size_t k)
    {
        while (!m_ahead.empty() && m_ahead.front().index < k) {
            m_bytes -= m_ahead.front().asked;
            m_ahead.pop_front();
        }
        if (m_ahead.empty() || m_ahead.front().index != k)
            return std::nullopt;
        std::optional<AheadReader> reader(std::move(m_ahead.front().reader));
        m_bytes -= m_ahead.front().asked;
        m_ahead.pop_front();
        return reader;
    }

private:
    struct Asked {
        size_t index;
        int64_t asked;
        AheadReader reader;
    };
    const VolumeRoot &m_card;
    const std::vector<OffloadEngine::Item> &m_files;
    std::deque<Asked> m_ahead;
    size_t m_next;
    int64_t m_bytes = 0;
};

} // namespace

Result<void> OffloadEngine::Run::checkExpectedHashes() const
{
    if (!options.expectedHashes)
        return {};
    const auto &expected = *options.expectedHashes;
    const bool valid = !expected.empty() && std::all_of(expected.begin(), expected.end(), [](const auto &e) {
        return ManifestReader::isRelativePath(e.first) && ManifestReader::isHex(e.second, 16);
    });
    if (!valid)
        return OffloadError::invalid(u"二次分发需要完整、有效的源备份 xxHash64 记录"_s);
    return {};
}

Result<void> OffloadEngine::Run::makeRoots()
{
    cardName = source.folderName();
    for (const QString &d : destinations)
        backupFolders.append(source.backupFolder(d));
    auto card = VolumeRoot::open(source.root, u"源素材卡“"_s + cardName + u"”"_s);
    if (!card)
        return card.error();
    sourceRoot = *card;
    for (const QString &d : destinations) {
        auto root = VolumeRoot::open(d, destinationName(d));
        if (!root)
            return root.error();
        destinationRoots.push_back(*root);
    }
    return {};
}

Result<void, EngineError> OffloadEngine::Run::scanSource()
{
    std::set<QString> excluding;
    if (options.expectedHashes) {
        auto manifests = ManifestReader::metadataPaths(source.root);
        if (!manifests)
            return EngineError(manifests.error());
        for (const QString &path : *manifests)
            if (!options.expectedHashes->count(path))
                excluding.insert(path);
    }
    auto walked = scan(source.root, excluding, [this] { return engine.checkCancelled(); });
    // A card pulled out during the walk pauses, and a cancel request wins over both.
    if (auto c = engine.checkCancelled(); !c)
        return EngineError(c.error());
    if (auto c = engine.checkVolumes(); !c)
        return c;
    if (!walked)
        return EngineError(walked.error());
    scanned = std::move(*walked);
    return {};
}

Result<void> OffloadEngine::Run::checkCardLayout()
{
    if (!options.expectedHashes && scanned.files.empty())
        return OffloadError::invalid(u"源素材卡里没有可拷贝的文件："_s + source.root);
    if (options.manifestFormat == ManifestFormat::ascMHL) {
        QStringList paths = scanned.dirs;
        for (const Item &item : scanned.files)
            paths.append(item.relPath);
        for (const QString &p : std::as_const(paths))
            if (pathKey(p) == "ascmhl"_L1)
                return OffloadError::invalid(u"源素材卡的 ascmhl 路径与 ASC MHL 清单目录冲突"_s);
    }

    toProvision.assign(scanned.files.size(), true);
    if (options.expectedHashes) {
        std::set<QString> found;
        for (size_t k = 0; k < scanned.files.size(); ++k) {
            found.insert(scanned.files[k].relPath);
            toProvision[k] = options.expectedHashes->count(scanned.files[k].relPath) > 0;
        }
        for (const auto &entry : *options.expectedHashes)
            if (!found.count(entry.first))
                missing.append(entry.first);
        std::sort(missing.begin(), missing.end(), composedLess);
    }
    fingerprint = OffloadEngine::fingerprint(scanned.files, sourceRoot->uuid);

    std::map<QString, QString> byKey;
    for (const Item &item : scanned.files) {
        auto [it, fresh] = byKey.emplace(pathKey(item.relPath), item.relPath);
        if (fresh || it->second == item.relPath)
            continue;
        const bool composition = it->second.normalized(QString::NormalizationForm_C)
            == item.relPath.normalized(QString::NormalizationForm_C);
        if (composition)
            return OffloadError::invalid(u"源卡里有两个看起来相同、仅 Unicode 组合方式不同的路径，无法安全备份："_s
                                         + it->second + u" 与 "_s + item.relPath);
        return OffloadError::invalid(u"源卡里有两个仅大小写不同的路径，无法安全备份到不区分大小写的硬盘："_s
                                     + it->second + u" 与 "_s + item.relPath);
    }
    return {};
}

Result<void, EngineError> OffloadEngine::Run::checkFileSizeLimits() const
{
    for (size_t i = 0; i < destinationRoots.size(); ++i) {
        std::optional<int64_t> limit;
        auto asked = destinationRoots[i].withRoot([&](int rootFd, dev_t) { limit = fileSizeLimit(rootFd); });
        if (!asked)
            return asked;
        if (!limit)
            continue;
        for (size_t k = 0; k < scanned.files.size(); ++k) {
            const Item &item = scanned.files[k];
            if (toProvision[k] && item.size > *limit)
                return EngineError(OffloadError::invalid(u"目的地 "_s + destinations[qsizetype(i)]
                                                         + u" 的文件系统（FAT32）存不下 4 GB 以上的文件："_s + item.relPath
                                                         + u"（"_s + Fmt::bytes(item.size) + u"）"_s));
        }
    }
    return {};
}

Result<void, EngineError> OffloadEngine::Run::prepareDestinations()
{
    if (auto c = checkFileSizeLimits(); !c)
        return c;
    // Needs per volume in the order met; destinations on one volume add up, and a file
    // already in place needs nothing, so a resumed copy only needs what is missing.
    // Files and folders count as well: a volume with bytes to spare but no inodes left fails
    // every file of the copy.
    struct Need {
        QString volume;
        SpaceNeed need;
    };
    std::vector<Need> needs;
    std::map<QString, FreeSpace> spaces;
    for (size_t i = 0; i < destinationRoots.size(); ++i) {
        const FreeSpace space = freeSpace(destinations[qsizetype(i)]);
        spaces[space.volume] = space;
        auto it = std::find_if(needs.begin(), needs.end(), [&](const Need &n) { return n.volume == space.volume; });
        if (it == needs.end())
            it = needs.insert(needs.end(), Need{space.volume, {}});
        it->need += spaceNeeded(scanned, backupFolders[qsizetype(i)], &toProvision);
    }
    if (auto c = engine.checkVolumes(); !c)
        return c;
    for (const Need &need : needs)
        if (const QString why = spaceRefusal(need.volume, need.need, spaces[need.volume]); !why.isEmpty())
            return EngineError(OffloadError::insufficientSpace(why));

    for (size_t i = 0; i < destinationRoots.size(); ++i) {
        const VolumeRoot &root = destinationRoots[i];
        const QString &backup = backupFolders[qsizetype(i)];
        if (auto made = root.withBackupFolder(backup, true, [](int) {}); !made)
            return made;
        if (auto c = refuseTheCard(i); !c)
            return c;
        for (const QString &dir : std::as_const(scanned.dirs)) {
            if (auto c = engine.checkCancelled(); !c)
                return EngineError(c.error());
            if (auto made = root.withBackupFolder(joinPath(backup, dir), true, [](int) {}); !made)
                return made;
        }
    }
    // Only once every backup folder is ours: a partial in it can then belong to no live run.
    if (auto held = holdBackupFolders(Phase::scanning); !held)
        return held;
    for (size_t i = 0; i < destinationRoots.size(); ++i)
        if (auto swept = sweepStalePartials(backupFolders[qsizetype(i)], destinationRoots[i]); !swept)
            return swept;
    return {};
}

Result<void, EngineError> OffloadEngine::Run::refuseTheCard(size_t i) const
{
    const QString &backup = backupFolders[qsizetype(i)];
    const int levels = int(source.relativePath().count(u'/')) + 1;
    return destinationRoots[i].withBackupFolder(backup, false, [&](int folder) -> Result<void, EngineError> {
        UniqueFd up;
        int at = folder;
        for (int level = 0; level <= levels; ++level) {
            struct stat st {};
            if (::fstat(at, &st) != 0)
                break;
            if (st.st_dev == sourceRoot->device && st.st_ino == sourceRoot->inode)
                return EngineError(OffloadError::invalid(u"“"_s + source.cardName + u"” 的备份文件夹会和源素材卡重叠："_s + backup));
            UniqueFd parent(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!parent)
                break;
            up = std::move(parent);
            at = up.get();
        }
        return {};
    });
}

Result<void, EngineError> OffloadEngine::Run::holdBackupFolders(Phase phase)
{
    locks.resize(destinationRoots.size());
    for (size_t i = 0; i < destinationRoots.size(); ++i) {
        if (locks[i])
            continue;
        const VolumeRoot &root = destinationRoots[i];
        const QString &backup = backupFolders[qsizetype(i)];
        auto tryTake = [&]() -> Result<bool, EngineError> {
            bool taken = false;
            auto r = root.withBackupFolder(backup, false, [&](int folder) -> Result<void, EngineError> {
                auto lock = FolderLock::tryAcquire(folder);
                if (lock) {
                    locks[i] = std::move(*lock);
                    taken = true;
                    return {};
                }
                if (lock.error().code == EWOULDBLOCK)
                    return {};
                if (auto c = root.check(); !c)
                    return c;
                return EngineError(OffloadError::invalid(u"无法锁定备份目录："_s + backup + u"（"_s
                                                         + lock.error().text() + u"）"_s));
            });
            if (!r)
                return std::move(r).error();
            return taken;
        };
        auto taken = tryTake();
        if (!taken)
            return std::move(taken).error();
        if (*taken)
            continue;
        const QString reason = u"另一个拷贝正在使用备份文件夹 "_s + backup + u"，它结束后自动继续"_s;
        if (auto waited = engine.waitForFolder(phase, reason, tryTake); !waited)
            return waited;
    }
    return {};
}

Result<void, EngineError> OffloadEngine::Run::cleanPartial(int i, const QString &url) const
{
    const VolumeRoot &root = destinationRoots[size_t(i)];
    return root.withBackupFolder(folderOf(url), false, [&](int folder) -> Result<void, EngineError> {
        if (::unlinkat(folder, fsName(tempName(url)).constData(), 0) == 0)
            return {};
        const int error = errno;
        if (auto c = root.check(); !c)
            return c;
        if (error == ENOENT)
            return {};
        return EngineError(OffloadError::invalid(u"无法清理临时文件："_s + url + u"（"_s + systemErrorText(error) + u"）"_s));
    });
}

// What the run's thread and the prover share in one attempt: the files read and waiting for
// their proof, in card order, and how the attempt ends.
struct OffloadEngine::Run::Pipeline {
    Pipeline(size_t groupSize, int64_t smallSize) : groupFiles(groupSize), smallFile(smallSize) {}

    const size_t groupFiles;
    const int64_t smallFile;

    std::mutex lock;
    std::condition_variable changed;
    // Under lock:
    std::deque<std::unique_ptr<Staged>> queue;   // read, waiting to be proven
    int64_t queuedBytes = 0;
    bool readDone = false;
    bool stop = false;
    std::optional<EngineError> failure;
    std::vector<std::unique_ptr<Staged>> leftovers;   // unfinished when the attempt ends

    bool small(const Staged &f) const { return f.settled || f.item->size < smallFile; }

    // Ends the attempt; true when e is what ends it.
    bool fail(EngineError e)
    {
        std::lock_guard<std::mutex> hold(lock);
        const bool first = !failure;
        if (first)
            failure = std::move(e);
        stop = true;
        changed.notify_all();
        return first;
    }

    // Waits for the next group and moves it into group; false once the attempt stops or every
    // file read is proven. A group is taken once it is full, a large file follows it, or the
    // card is read; a large file is a group of its own.
    bool takeGroup(std::vector<std::unique_ptr<Staged>> &group)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] {
            if (stop || readDone)
                return true;
            if (queue.empty())
                return false;
            if (!small(*queue.front()))
                return true;
            size_t count = 0;
            int64_t bytes = 0;
            for (const auto &f : queue) {
                if (!small(*f) || count >= groupFiles || bytes >= kGroupBytes)
                    return true;
                ++count;
                bytes += f->item->size;
            }
            return count >= groupFiles || bytes >= kGroupBytes;
        });
        if (stop)
            return false;
        if (queue.empty())
            return false;   // read done, all proven
        int64_t bytes = 0;
        const bool alone = !small(*queue.front());
        while (!queue.empty() && group.size() < groupFiles && bytes < kGroupBytes) {
            if (!group.empty() && !small(*queue.front()))
                break;
            bytes += queue.front()->item->size;
            queuedBytes -= queue.front()->item->size;
            group.push_back(std::move(queue.front()));
            queue.pop_front();
            if (alone)
                break;
        }
        changed.notify_all();
        return true;
    }

    // Waits until the queue has room: two groups' worth in waiting at most, so that memory and
    // open partials stay bounded. False once the attempt stops.
    // While it waits, the volumes are looked at twice a second: a card pulled then is seen at
    // once, not when the files before it are proven.
    bool waitForRoom(const std::function<Result<void, EngineError>()> &check,
                     const std::function<void(const EngineError &)> &failed)
    {
        std::unique_lock<std::mutex> hold(lock);
        const auto room = [&] {
            return stop || queue.empty() || (queue.size() < 2 * groupFiles && queuedBytes < 2 * kGroupBytes);
        };
        while (!changed.wait_for(hold, std::chrono::milliseconds(500), room)) {
            hold.unlock();
            auto present = check();
            if (!present) {
                EngineError e = std::move(present).error();
                if (fail(e))
                    failed(e);
                return false;
            }
            hold.lock();
        }
        return !stop;
    }
};

// An interrupted attempt's temporary files go first: those files are redone whole.
Result<void, EngineError> OffloadEngine::Run::cleanCarriedPartials()
{
    for (auto &[index, carry] : carried) {
        for (auto it = carry.partials.begin(); it != carry.partials.end();) {
            if (auto c = cleanPartial(it->first, it->second); !c)
                return c;
            it = carry.partials.erase(it);
        }
    }
    return {};
}

Result<size_t, EngineError> OffloadEngine::Run::findKeepOpen()
{
    keepOpen.assign(destinationRoots.size(), false);
    size_t fuseDrives = 0;
    for (size_t i = 0; i < destinationRoots.size(); ++i) {
        auto asked = destinationRoots[i].withRoot([&](int rootFd, dev_t) {
            struct statfs fs {};
            keepOpen[i] = ::fstatfs(rootFd, &fs) != 0 || fs.f_type == kFuseMagic;
        });
        if (!asked)
            return std::move(asked).error();
        fuseDrives += keepOpen[i];
    }
    return fuseDrives;
}

std::unique_ptr<OffloadEngine::Staged> OffloadEngine::Run::fileInFlight(size_t k)
{
    const Item &item = scanned.files[k];
    auto file = std::make_unique<Staged>();
    file->item = &item;
    for (const QString &backup : std::as_const(backupFolders))
        file->finalURLs.append(joinPath(backup, item.relPath));
    file->partialName = ".qor-"_L1 + tag + u'-' + QString::number(k) + partialSuffix;
    file->cardCache = AheadReader::DeviceCache::dropped;
    if (auto it = carried.find(k); it != carried.end()) {
        file->failures = std::move(it->second.failures);
        file->didCopy = it->second.didCopy;
        carried.erase(it);
    }
    return file;
}

void OffloadEngine::Run::proveQueued(Pipeline &line)
{
    std::vector<std::unique_ptr<Staged>> group;
    while (line.takeGroup(group)) {
        std::vector<Staged *> members;
        for (auto &f : group)
            members.push_back(f.get());
        auto proven = engine.proveGroup(members, *sourceRoot, destinationRoots);
        // Files before the one that stopped the group are done; the rest are redone.
        size_t done = 0;
        while (done < group.size() && (group[done]->settled || group[done]->published))
            record(*group[done++]);
        if (!proven) {
            {
                std::lock_guard<std::mutex> hold(line.lock);
                for (size_t k = done; k < group.size(); ++k)
                    line.leftovers.push_back(std::move(group[k]));
            }
            // A drive gone under a group's proof ends the attempt at once: the pause shows then,
            // taking back the work of the file it redoes in the same snapshot.
            EngineError e = std::move(proven).error();
            if (line.fail(e))
                showPause(e);
            return;
        }
        group.clear();
    }
}

void OffloadEngine::Run::stageCard(Pipeline &line, size_t first, std::span<std::byte> buffer,
                                   const OffloadOptions &fileOptions, const FolderOpener &openFolder)
{
    CardReadAhead ahead(*sourceRoot, scanned.files, first);
    for (size_t k = first; k < scanned.files.size(); ++k) {
        if (!line.waitForRoom([&] { return engine.checkVolumes(); }, [&](const EngineError &e) { showPause(e); }))
            break;
        if (auto c = engine.checkCancelled(); !c) {
            line.fail(EngineError(c.error()));
            break;
        }
        const Item &item = scanned.files[k];
        std::unique_ptr<Staged> file = fileInFlight(k);
        // The count and the name follow the first file not yet recorded: the figures then
        // stand for files done, and a pause never takes back more than that one file.
        engine.mutate(k == 0, {}, [&](Progress &p) {
            live[k] = file.get();
            file->shown = k == front && !stopping;
            if (file->shown) {
                p.fileIndex = int64_t(k) + 1;
                p.currentFile = item.relPath;
            }
        });
        std::optional<AheadReader> opened = ahead.take(k);
        ahead.askAfter(k);
        auto staged = engine.stageFile(*file, *sourceRoot, destinationRoots, fileOptions, buffer, openFolder, keepOpen,
                                       std::move(opened));
        if (!staged) {
            EngineError e = std::move(staged).error();
            {
                std::lock_guard<std::mutex> hold(line.lock);
                line.leftovers.push_back(std::move(file));
            }
            if (line.fail(e))
                showPause(e);
            break;
        }
        std::lock_guard<std::mutex> hold(line.lock);
        line.queuedBytes += item.size;
        line.queue.push_back(std::move(file));
        line.changed.notify_all();
    }
}

void OffloadEngine::Run::showPause(const EngineError &e)
{
    if (!isDisconnected(e))
        return;
    const QString reason = std::get<Disconnected>(e).reason;
    {
        std::lock_guard<std::mutex> hold(engine.m_lock);
        if (!engine.m_pausedAt)
            engine.m_pausedAt = engine.m_clock.now();
    }
    // Back to the work before the file the run goes on with, as the pause itself does.
    engine.mutate(true, {}, [&](Progress &p) {
        p.phase = Phase::paused;
        p.pauseReason = reason;
        stopping = true;
        if (auto it = live.find(front); it != live.end() && it->second->shown) {
            p.doneWork -= it->second->counted;
            it->second->shown = false;
        }
    });
}

// Every file not published is carried to the next attempt; the progress shows the file the
// run goes on with. Its work was taken back by the pause, in the snapshot that shows the
// pause; an attempt that ends otherwise ends the run, its figures as they stand.
void OffloadEngine::Run::carryUnfinished(std::vector<std::unique_ptr<Staged>> &leftovers)
{
    std::sort(leftovers.begin(), leftovers.end(), [](const auto &a, const auto &b) { return a->item < b->item; });
    for (auto &f : leftovers) {
        const size_t k = size_t(f->item - scanned.files.data());
        Carry &carry = carried[k];
        carry.partials = std::move(f->partials);
        carry.failures = std::move(f->failures);
        carry.didCopy = f->didCopy;
    }
    const size_t resumeAt = records.size();
    engine.mutate(false, {}, [&](Progress &p) {
        live.clear();
        if (resumeAt < scanned.files.size()) {
            p.fileIndex = int64_t(resumeAt) + 1;
            p.currentFile = scanned.files[resumeAt].relPath;
        }
    });
    leftovers.clear();
}

Result<void, EngineError> OffloadEngine::Run::pipelineAttempt(std::span<std::byte> buffer, const OffloadOptions &fileOptions)
{
    if (auto h = holdBackupFolders(Phase::copying); !h)
        return h;
    if (auto c = cleanCarriedPartials(); !c)
        return c;
    // The card's pages are each read once in an attempt: one drop of a FUSE card's device
    // cache before the first read puts every read on the medium, where a drop per file
    // would also throw away what the card's daemon read ahead.
    if (auto dropped = sourceRoot->withRoot([](int rootFd, dev_t) { dropDeviceCache(rootFd); }); !dropped)
        return dropped;
    auto fuseDrives = findKeepOpen();
    if (!fuseDrives)
        return std::move(fuseDrives).error();
    // Partials kept open hold a descriptor each until their group is flushed: two groups
    // in flight stay well inside the usual limit of 1,024.
    const size_t groupFiles = std::max<size_t>(16, kGroupFiles / std::max<size_t>(1, *fuseDrives * 2));

    BackupFolderCache folders(destinationRoots);
    auto openFolder = [&](int i, const QString &folder) { return folders.open(i, folder); };
    Pipeline line(groupFiles, engine.m_smallFile);
    const size_t first = records.size();
    engine.mutate(false, {}, [&](Progress &) { stopping = false; });
    std::thread prover([&] { proveQueued(line); });
    stageCard(line, first, buffer, fileOptions, openFolder);
    {
        std::lock_guard<std::mutex> hold(line.lock);
        line.readDone = true;
        line.changed.notify_all();
    }
    prover.join();
    for (auto &f : line.queue)
        line.leftovers.push_back(std::move(f));
    line.queue.clear();
    if (!line.failure)
        return {};
    carryUnfinished(line.leftovers);
    return *line.failure;
}

void OffloadEngine::Run::record(Staged &f)
{
    const size_t k = size_t(f.item - scanned.files.data());
    const int64_t whole = f.item->size * passes;
    const bool failed = f.record.status == FileStatus::failed;
    engine.mutate(false, {}, [&](Progress &p) {
        p.doneWork += whole - (f.shown ? f.counted.load() : 0);
        f.counted = whole;
        f.shown = true;
        if (failed)
            ++p.failedCount;
        // The next file shows what it has done so far.
        live.erase(k);
        front = k + 1;
        if (front < scanned.files.size()) {
            p.fileIndex = int64_t(front) + 1;
            p.currentFile = scanned.files[front].relPath;
            if (auto next = live.find(front); next != live.end() && !stopping) {
                next->second->shown = true;
                p.doneWork += next->second->counted;
            }
        }
    });
    verifiedOn.resize(std::max(verifiedOn.size(), k + 1));
    verifiedOn[k] = f.verifiedOn;
    records.push_back(std::move(f.record));
    // Its temporary files (a copy that failed its read-back) go now.
    for (const auto &[i, url] : f.partials)
        (void)cleanPartial(i, url);
    f.partials.clear();
}

Result<void> OffloadEngine::Run::copyAll(std::span<std::byte> buffer, const OffloadOptions &fileOptions)
{
    records.reserve(scanned.files.size());
    auto outcome = engine.retryWhenConnected(Phase::copying, std::nullopt,
                                             [&] { return pipelineAttempt(buffer, fileOptions); });
    for (auto &[index, carry] : carried)
        for (const auto &[i, url] : carry.partials)
            (void)cleanPartial(i, url);
    carried.clear();
    return outcome;
}

Result<void, EngineError> OffloadEngine::Run::flushDestinations()
{
    if (auto h = holdBackupFolders(Phase::finishing); !h)
        return h;
    for (size_t i = 0; i < destinationRoots.size(); ++i) {
        auto flushed = destinationRoots[i].withBackupFolder(backupFolders[qsizetype(i)], false,
                                                            [](int folder) { (void)fullFlush(folder); });
        if (!flushed)
            return flushed;
    }
    return engine.checkVolumes();
}

CardRecord OffloadEngine::Run::listedOn(size_t i, const CardRecord &record) const
{
    CardRecord view = record;
    view.files.clear();
    for (size_t k = 0; k < record.files.size(); ++k) {
        if (k >= verifiedOn.size() || i >= verifiedOn[k].size() || !verifiedOn[k][i])
            continue;
        FileRecord f = record.files[k];
        if (!f.ok())
            f.status = FileStatus::verified;   // here, it is
        view.files.push_back(std::move(f));
    }
    return view;
}

Result<void, EngineError> OffloadEngine::Run::writeManifest(size_t i, const CardRecord &record,
                                                         std::optional<QString> &written, std::optional<QString> &why)
{
    if (auto h = holdBackupFolders(Phase::finishing); !h)
        return h;
    const VolumeRoot &root = destinationRoots[i];
    const QString &backup = backupFolders[qsizetype(i)];
    return root.withBackupFolder(backup, false, [&](int folder) -> Result<void, EngineError> {
        auto url = options.manifestFormat == ManifestFormat::ascMHL ? ASCMHL::write(record, backup, folder)
                                                                    : MHL::write(record, backup, folder);
        if (url) {
            written = *url;
            return {};
        }
        if (auto c = root.check(); !c)
            return c;
        why = backup + u"："_s + url.error().errorDescription();
        return {};
    });
}
