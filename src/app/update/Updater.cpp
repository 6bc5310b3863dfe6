/*
 * Checks the feed for a newer build and installs it: download, digest and signature check,
 * unpacking, then a detached shell script that swaps the app folders once this process has ended.
 * The work runs on signals: install() starts the request, downloadArrived() writes and hashes the
 * data, downloadFinished() verifies it, and unpack(), unpacked() and handOff() follow. The running
 * install lives in m_install, which failInstall() and endInstall() drop; what the views see lives
 * in m_s and is changed through the setters at the end, which send the signals.
 */
#include "Updater.h"

#include "UpdateRow.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QUuid>

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "PlatformFiles.h"

namespace {

// Six hours in milliseconds, the least time between two checks that are not forced.
constexpr qint64 kCheckWindowMs = 21600LL * 1000;
constexpr int kCheckTimeoutMs = 15000;
constexpr int kDownloadTimeoutMs = 60000;
constexpr qint64 kSignerFileMax = 4096;

const QString kCheckFailed = QStringLiteral("检查 ZELK 更新失败，请稍后再试。");
const QString kDownloading = QStringLiteral("下载新版本…");
const QString kInstalling = QStringLiteral("安装中…");
const QString kBadLocation = QStringLiteral("请先把 ZELK 放到自己有写入权限的文件夹，再从那里打开，才能自动更新");
const QString kBadAddress = QStringLiteral("ZELK 更新地址不正确");
const QString kBadDigest = QStringLiteral("ZELK 更新包校验失败，请稍后再试");
const QString kOtherSigner = QStringLiteral("ZELK 新版本的签名团队与当前版本不一致，已停止更新");
const QString kBadSignature = QStringLiteral("ZELK 新版本的签名无效，已停止更新");
const QString kNoKey = QStringLiteral("这个 ZELK 版本没有内置签名密钥，无法核对新版本的签名，已停止更新");
const QString kTarFailed = QStringLiteral("ZELK 更新失败（tar 出错）");
const QString kNoApp = QStringLiteral("更新包里找不到 ZELK");

QString downloadFailed(int status)
{
    return QStringLiteral("ZELK 下载失败（%1）").arg(status);
}

QString systemError(int err) { return systemErrorText(err); }

// A download that got no whole reply, in the user's words; Qt's own text, which is English,
// only follows in brackets.
QString downloadBroke(const QNetworkReply &reply)
{
    // A transfer timeout aborts the request, and Qt may report that as a cancelled operation, so
    // both codes get the same words. The updater's own aborts set writeError first and are
    // reported from there.
    QString words;
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError: words = QStringLiteral("服务器拒绝了连接"); break;
    case QNetworkReply::RemoteHostClosedError: words = QStringLiteral("服务器断开了连接"); break;
    case QNetworkReply::HostNotFoundError: words = QStringLiteral("找不到服务器"); break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: words = QStringLiteral("服务器太久没有回答"); break;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError: words = QStringLiteral("安全连接没有建立起来"); break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: words = QStringLiteral("网络暂时不可用"); break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: words = QStringLiteral("代理服务器连不上"); break;
    default: words = QStringLiteral("网络出错"); break;
    }
    return QStringLiteral("ZELK 下载失败：") + words + QStringLiteral("（") + reply.errorString() + QStringLiteral("）");
}

// 2 GB, 700 MB, 1.5 GB: binary units, as file managers show sizes.
QString sizeText(qint64 bytes)
{
    const bool giga = bytes >= (qint64(1) << 30);
    // 734003200 bytes give "700.0", shown as 700 MB; 1610612736 bytes give 1.5 GB. Anything under
    // about 0.05 MB shows as 0 MB.
    QString n = QString::number(double(bytes) / double(giga ? qint64(1) << 30 : qint64(1) << 20), 'f', 1);
    if (n.endsWith(QLatin1String(".0")))
        n.chop(2);
    return n + (giga ? QStringLiteral(" GB") : QStringLiteral(" MB"));
}

// What a download may take: the package limit, or the room in its folder when that is less.
struct DownloadRoom {
    // The most bytes accepted; byFreeSpace only picks which message explains the stop.
    qint64 bytes;
    bool byFreeSpace;
    QString tooBig() const
    {
        return byFreeSpace ? QStringLiteral("ZELK 更新包超过下载文件夹的剩余空间（%1），已停止下载").arg(sizeText(bytes))
                           : QStringLiteral("ZELK 更新包超过 %1，已停止下载").arg(sizeText(bytes));
    }
};

DownloadRoom downloadRoom(const QString &folder, qint64 limit)
{
    const QStorageInfo volume(folder);
    // -1 stands for unknown room, in which case the package limit alone applies. With a limit of 2
    // GB and 500 MB free, the result is 500 MB and the message about free space.
    const qint64 free = volume.isValid() ? volume.bytesAvailable() : -1;
    if (free >= 0 && free < limit)
        return {free, true};
    return {limit, false};
}

// The package must come from the feed's own host, over the feed's own scheme: a manifest can't
// send the download elsewhere, nor from https down to http.
std::optional<QUrl> packageUrl(const QUrl &base, const QString &zip)
{
    const QUrl ref(zip, QUrl::StrictMode);
    if (zip.isEmpty() || !ref.isValid() || !base.isValid())
        return std::nullopt;
    // An absolute zip address replaces the base entirely here, which is why scheme and host are
    // compared afterwards.
    const QUrl url = base.resolved(ref);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != base.scheme() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    if (url.host() != base.host())
        return std::nullopt;
    return url;
}

// Ed25519 over the 32 raw digest bytes, as `openssl pkeyutl -sign -rawin` makes it.
bool signedBy(const QByteArray &publicKey, const QByteArray &digest, const QByteArray &signature)
{
    // Ed25519 has fixed sizes, 32 bytes for a public key and 64 for a signature, so other lengths
    // are refused before OpenSSL sees them.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()), publicKey.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest name is passed because Ed25519 does its own hashing; the message here is the
    // package's SHA-256 digest itself.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match: a wrong signature gives 0 and other failures may give a negative
    // number, which would read as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()), signature.size(),
                            reinterpret_cast<const unsigned char *>(digest.constData()), digest.size()) == 1;
}

std::optional<QByteArray> decodeSignature(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // One character outside the base64 alphabet gives no signature; without this option Qt would
    // skip it and decode the rest.
    auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QByteArray signerOf(const QString &app)
{
    QFile f(app + QStringLiteral("/share/zelk/update-signer"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Trimmed because the comparison in unpacked() is byte for byte and a final newline would
    // break it. A missing file gives an empty text, which can't equal a 64-digit fingerprint.
    return f.read(kSignerFileMax).trimmed();
}

} // namespace

// One install from the guards to its end; dropping it removes the download.
struct Updater::Install {
    // A copy, so a check that ends during the install and changes the offer does not change what
    // is being installed.
    Release release;
    std::unique_ptr<QTemporaryFile> download;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    // Set when the updater itself stops the download; downloadFinished() reports it ahead of any
    // network error.
    QString writeError;
    qint64 received = 0;
    std::optional<DownloadRoom> room;
    // Null before the request and again once the download has finished, so failInstall() and the
    // destructor abort only a request still running.
    QNetworkReply *reply = nullptr;
    QString unpackDir;
    QProcess *tar = nullptr;
};

Updater::Config Updater::runningConfig(std::function<bool()> isRunning, std::function<bool()> hasProxyWork)
{
    Config c;
    c.publicKey = builtInKey();
    c.version = QStringLiteral(ZELK_VERSION);
    c.build = ZELK_BUILD;
    // An installed app folder holds bin/zelk and share/zelk/update-signer; a build tree has no
    // signer file, so it is never swapped.
    const QString folder = QFileInfo(QCoreApplication::applicationDirPath()).path();
    // A program in /x/ZELK/bin gives the folder /x/ZELK. Where the signer file is missing, bundle
    // stays empty and install() refuses with kBadLocation.
    if (QFileInfo::exists(folder + QStringLiteral("/share/zelk/update-signer")))
        c.bundle = folder;
    c.pid = QCoreApplication::applicationPid();
    c.isRunning = std::move(isRunning);
    c.hasProxyWork = std::move(hasProxyWork);
    return c;   // the clock, the quit and the writability test are the constructor's defaults
}

QByteArray Updater::builtInKey()
{
    // The key is given as hex: 64 digits make the 32 bytes signedBy() needs.
    return QByteArray::fromHex(QByteArrayLiteral(ZELK_UPDATE_PUBKEY));
}

QString Updater::keyFingerprint(const QByteArray &publicKey)
{
    // Lower-case hex of the key's SHA-256, the form the signer file must hold.
    return QString::fromLatin1(QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).toHex());
}

Updater::Updater(Config config, QObject *parent) : UpdateOffer(parent), m_config(std::move(config))
{
    // A network manager passed in stays the caller's; one made here is a child and goes with the
    // updater.
    m_network = m_config.network ? m_config.network : new QNetworkAccessManager(this);
    if (!m_config.now)
        m_config.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_config.quit)
        m_config.quit = [] { QCoreApplication::quit(); };
    if (!m_config.writable)
        m_config.writable = [](const QString &dir) { return ::access(QFile::encodeName(dir).constData(), W_OK) == 0; };
    if (m_config.tempDir.isEmpty())
        m_config.tempDir = QDir::tempPath();
    // The starting value othersBusyChanged() compares with, so the first signal tells of a real
    // change.
    m_canInstall = canInstall();
}

Updater::~Updater()
{
    if (!m_install)
        return;
    if (m_install->reply) {
        // Disconnected first: abort() emits finished(), which would run downloadFinished() on an
        // object being destroyed.
        m_install->reply->disconnect(this);
        m_install->reply->abort();
    }
    if (m_install->tar) {
        m_install->tar->disconnect(this);
        m_install->tar->kill();
        m_install->tar->waitForFinished(1000);
    }
    // After the hand-over the script still needs this folder and removes it itself.
    if (!m_handedOff && !m_install->unpackDir.isEmpty())
        QDir(m_install->unpackDir).removeRecursively();
}

QUrl Updater::manifestUrl(const QUrl &base)
{
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    // Bases with the paths /a and /a/ both give /a/zelk-app/latest.json. The path is read and set
    // in encoded form, so a %20 in it is not encoded a second time.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("zelk-app/latest.json"), QUrl::TolerantMode);
    return url;
}

QString Updater::swapScript(qint64 pid)
{
    // The script's $1 is the installed folder, $2 the unpacked new one and $3 the unpack folder,
    // removed last. kill -0 sends no signal and succeeds while the process exists. The staging
    // folder is made beside $1, so moving the old version out and the new one in are renames on
    // one volume; the possibly slow copy of $2 happens before the old version is touched. If the
    // new one can't be put in place the old one is moved back, and if that fails too, both stay in
    // the staging folder.
    static const char kRest[] =
        " 2>/dev/null; do sleep 0.2; done\n"
        "stage=$(mktemp -d \"$(dirname \"$1\")/.zelk-update-XXXXXX\")\n"
        "if [ -z \"$stage\" ] || ! mv \"$2\" \"$stage/new.app\" || ! mv \"$1\" \"$stage/previous.app\"; then\n"
        "    if [ -n \"$stage\" ]; then rm -rf \"$stage\"; fi\n"
        "    setsid \"$1/zelk\" >/dev/null 2>&1 </dev/null &\n"
        "elif mv \"$stage/new.app\" \"$1\"; then\n"
        "    setsid \"$1/zelk\" >/dev/null 2>&1 </dev/null &\n"
        "    rm -rf \"$stage\"\n"
        "elif mv \"$stage/previous.app\" \"$1\"; then\n"
        "    setsid \"$1/zelk\" >/dev/null 2>&1 </dev/null &\n"
        "    rm -rf \"$stage\"\n"
        "else\n"
        "    ZELK_UPDATE_STRANDED=\"$stage/previous.app\" ZELK_UPDATE_PLACE=\"$1\" \\\n"
        "        setsid \"$stage/previous.app/zelk\" >/dev/null 2>&1 </dev/null &\n"
        "fi\n"
        "rm -rf \"$3\"";
    // Only the number is pasted into the script. Paths come as arguments, so spaces or quotes in
    // them need no escaping.
    return QStringLiteral("while kill -0 ") + QString::number(pid) + QLatin1String(kRest);
}

QString Updater::strandedAlert()
{
    // Both variables are set in the last branch of swapScript(), where neither version could be
    // put back.
    const QString from = qEnvironmentVariable("ZELK_UPDATE_STRANDED");
    const QString place = qEnvironmentVariable("ZELK_UPDATE_PLACE");
    if (from.isEmpty() || place.isEmpty())
        return {};
    // The two-argument arg() fills all places in one pass, so a path that contains "%2" is left as
    // it is.
    return QStringLiteral("更新没有完成：新旧两个版本都没能放回 “%1”。现在运行的是原来的版本，它在 “%2”，"
                          "新版本在它旁边的 new.app。请把原来的版本移回 “%1” 后再打开 ZELK。")
        .arg(place, from);
}

QString Updater::rowStatus() const
{
    return UpdateRow::status(m_s, installsItself());
}

QString Updater::rowShortStatus() const
{
    return UpdateRow::shortStatus(m_s, installsItself()).value_or(QString());
}

bool Updater::rowFailed() const
{
    return UpdateRow::failed(m_s);
}

QString Updater::bannerDetail() const
{
    // Progress or a failure comes first, then the reason this build can't install, then the
    // release notes; empty notes count as none.
    if (!m_s.state.isEmpty())
        return m_s.state;
    if (!installsItself())
        return UpdateRow::cantInstallText();
    if (m_s.available && m_s.available->notes && !m_s.available->notes->isEmpty())
        return *m_s.available->notes;
    return QStringLiteral("更新后会自动重新打开。");
}

// ---- check

void Updater::check(const QUrl &base, bool force)
{
    // Not during an install either: clearing the state below would wipe its progress text.
    if (m_s.checking || m_s.working)
        return;
    const QDateTime now = m_config.now();
    // Also a clock set back (a negative difference) waits for the window.
    if (!force && m_s.checkedAt && m_s.checkedAt->msecsTo(now) < kCheckWindowMs)
        return;
    setChecking(true);
    // Noted at the start, so a failed check uses up the window too. After a check at 10:00, an
    // unforced one at 15:59 is skipped and one at 16:00 runs.
    setCheckedAt(now);
    setState(QString());

    QNetworkRequest request(manifestUrl(base));
    // Bypasses any cache, since an old manifest would hide a new release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(kCheckTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishCheck(reply); });
}

void Updater::finishCheck(QNetworkReply *reply)
{
    reply->deleteLater();
    // Qt reports a 404 as an error too: the status decides, and only a whole 200 reply counts.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<Release> release;
    if (status.isValid() && status.toInt() == 200 && reply->error() == QNetworkReply::NoError)
        release = releaseFromJson(reply->readAll());

    // Only a higher build is offered: with build 41 running, 42 is offered and 41 clears an
    // earlier offer. A failed check leaves the earlier offer standing, and leaves the state alone
    // if an install began meanwhile, as the text is then the install's.
    if (release)
        setAvailable(release->build > m_config.build ? release : std::nullopt);
    else if (!m_s.working)
        setState(kCheckFailed);
    setChecking(false);
}

// ---- install

void Updater::install(const QUrl &base)
{
    if (!m_s.available || m_s.working)
        return;
    // One swap script per process: a second one would swap and relaunch twice.
    if (m_handedOff)
        return;
    if (!canInstall())
        return;

    // From here on a failure goes through failInstall(), which needs m_install to exist; the
    // guards above return without a message.
    m_install = std::make_unique<Install>();
    m_install->release = *m_s.available;
    setWorking(true);

    const QString bundle = m_config.bundle.isEmpty() ? QString() : QFileInfo(m_config.bundle).absoluteFilePath();
    // Links are resolved so that a link leading into /usr is recognised. canonicalFilePath() is
    // empty for a path that does not exist, hence the fallback.
    const QString real = QFileInfo(bundle).canonicalFilePath().isEmpty() ? bundle : QFileInfo(bundle).canonicalFilePath();
    const bool underUsr = real == QLatin1String("/usr") || real.startsWith(QLatin1String("/usr/"));
    // The parent folder is tested, because the swap renames the app folder within it.
    if (bundle.isEmpty() || underUsr || !m_config.writable(QFileInfo(real).path()))
        return failInstall(kBadLocation);

    setState(kDownloading);
    const auto url = packageUrl(base, m_install->release.zip);
    if (!url)
        return failInstall(kBadAddress);

    // The package is hashed as it arrives, into a file only the user can read.
    m_install->download = std::make_unique<QTemporaryFile>(m_config.tempDir + QStringLiteral("/zelk-download-XXXXXX"));
    if (!QDir().mkpath(m_config.tempDir) || !m_install->download->open())
        return failInstall(m_install->download->errorString());
    // Stopped before it fills the disk: by the size the server announces, else as it arrives.
    m_install->room = downloadRoom(m_config.tempDir, m_config.maxDownload);

    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(kDownloadTimeoutMs);
    m_install->reply = m_network->get(request);
    connect(m_install->reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant announced = m_install->reply->header(QNetworkRequest::ContentLengthHeader);
        // Stops an oversized package before its data is written. A server that announces no length
        // is caught by the running count in downloadArrived().
        if (announced.isValid() && announced.toLongLong() > m_install->room->bytes && m_install->writeError.isEmpty()) {
            m_install->writeError = m_install->room->tooBig();
            m_install->reply->abort();   // finishes the download: the failure is reported there
        }
    });
    connect(m_install->reply, &QNetworkReply::readyRead, this, &Updater::downloadArrived);
    connect(m_install->reply, &QNetworkReply::finished, this, &Updater::downloadFinished);
}

void Updater::downloadArrived()
{
    Install &job = *m_install;
    if (!job.writeError.isEmpty())
        return;
    const QByteArray chunk = job.reply->readAll();
    job.received += chunk.size();
    // A package of exactly the permitted size passes.
    if (job.received > job.room->bytes) {
        job.writeError = job.room->tooBig();
        // abort() can run downloadFinished() before it returns, and that ends the install and
        // frees job, so nothing may use job after it.
        job.reply->abort();   // finishes the download: the failure is reported there
        return;
    }
    // Cleared so that an older error is not blamed for this write; if it is still 0 after a
    // failure, Qt's own text is used.
    errno = 0;
    if (job.download->write(chunk) != chunk.size()) {
        job.writeError = errno != 0 ? QStringLiteral("ZELK 下载失败（%1）").arg(systemError(errno)) : job.download->errorString();
        job.reply->abort();
        return;
    }
    // Hashed only after a complete write, so the digest covers the same bytes as the file.
    job.hash.addData(chunk);
}

void Updater::downloadFinished()
{
    Install &job = *m_install;
    // Taken out of the job so that failInstall() does not abort and delete a reply that has
    // already finished.
    QNetworkReply *reply = std::exchange(job.reply, nullptr);
    reply->deleteLater();
    // Picks up bytes that arrived without a readyRead() of their own. downloadArrived() reads from
    // job.reply, so the reply is put back for that call.
    if (job.writeError.isEmpty() && reply->bytesAvailable() > 0) {
        job.reply = reply;
        downloadArrived();
        job.reply = nullptr;
    }
    // The order of these tests decides the message. An abort by the updater also shows as a
    // network error, so its own reason goes first; a 404 is an error to Qt as well, so the status
    // goes before the error code.
    if (!job.writeError.isEmpty())
        return failInstall(job.writeError);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        return failInstall(downloadFailed(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        return failInstall(downloadBroke(*reply));
    if (!status.isValid())
        return failInstall(downloadFailed(0));
    // tar opens the file by name in another process and would miss data still in this one's
    // buffer.
    if (!job.download->flush())
        return failInstall(job.download->errorString());

    const QByteArray digest = job.hash.result();
    if (QString::fromLatin1(digest.toHex()) != job.release.sha256.toLower())
        return failInstall(kBadDigest);
    // Nothing is unpacked before the package is proven to come from this build's signer. A build
    // without a key can't check any signature, so it says that rather than blame the package; a
    // signature that is missing, garbled or not this key's is no signature at all (Ed25519 can't
    // name who made a failed one).
    if (m_config.publicKey.isEmpty())
        return failInstall(kNoKey);
    const auto signature = decodeSignature(job.release.signature);
    if (!signature || !signedBy(m_config.publicKey, digest, *signature))
        return failInstall(kBadSignature);

    setState(kInstalling);
    unpack();
}

void Updater::unpack()
{
    Install &job = *m_install;
    const QString dir = m_config.tempDir + QStringLiteral("/zelk-update-")
                        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir fails if the name exists, so the folder is known to be new. unpackDir is set only
    // after it succeeds, which keeps failInstall() from removing a folder the updater did not
    // make.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0)
        return failInstall(systemError(errno));
    job.unpackDir = dir;
    ::chmod(QFile::encodeName(dir).constData(), 0700);   // whatever the umask

    job.tar = new QProcess(this);
    job.tar->setStandardInputFile(QProcess::nullDevice());
    job.tar->setStandardOutputFile(QProcess::nullDevice());
    job.tar->setStandardErrorFile(QProcess::nullDevice());
    connect(job.tar, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { unpacked(code, status == QProcess::CrashExit); });
    connect(job.tar, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A tar that never starts sends no finished(). A crash sends both signals and is left to
        // unpacked(), otherwise the install would be ended twice.
        if (error == QProcess::FailedToStart)
            failInstall(m_install->tar->errorString());
    });
    job.tar->start(QStringLiteral("tar"), {QStringLiteral("-x"), QStringLiteral("-z"), QStringLiteral("-f"),
                                          job.download->fileName(), QStringLiteral("-C"), dir,
                                          QStringLiteral("--no-same-owner")});
}

void Updater::unpacked(int exitCode, bool crashed)
{
    Install &job = *m_install;
    if (crashed || exitCode != 0)
        return failInstall(kTarFailed);
    const QString app = job.unpackDir + QStringLiteral("/ZELK");
    const QFileInfo info(app);
    // isDir() follows links, so a link to a folder has to be refused separately.
    if (!info.isDir() || info.isSymLink())
        return failInstall(kNoApp);
    if (m_config.publicKey.isEmpty())
        return failInstall(kNoKey);
    // The signature vouched for the package; this also requires the app inside to name the same
    // signer as the running build.
    if (signerOf(app) != keyFingerprint(m_config.publicKey).toLatin1())
        return failInstall(kOtherSigner);
    handOff();
}

void Updater::handOff()
{
    Install &job = *m_install;
    QProcess script;
    script.setProgram(QStringLiteral("/bin/sh"));
    // After -c and the script text, sh takes the next argument as $0, so the installed folder
    // becomes $1.
    script.setArguments({QStringLiteral("-c"), swapScript(m_config.pid), QStringLiteral("zelk-update"),
                         QFileInfo(m_config.bundle).absoluteFilePath(), job.unpackDir + QStringLiteral("/ZELK"),
                         job.unpackDir});
    if (!script.startDetached())
        return failInstall(script.errorString());
    // Set before quit(), which may destroy the updater: the destructor must then leave the unpack
    // folder to the script. It stays set, so this process starts no second install.
    m_handedOff = true;

    // The unpack folder now belongs to the script; the download goes before the quit.
    job.download.reset();
    // quit() is supplied by the configuration and may delete this object; the pointer tells
    // whether it is still there.
    QPointer<Updater> self(this);
    m_config.quit();
    if (self)
        endInstall();
}

void Updater::failInstall(const QString &text)
{
    if (m_install->reply) {
        // Disconnected before the abort so that finished() does not lead back into
        // downloadFinished() and fail a second time.
        m_install->reply->disconnect(this);
        m_install->reply->abort();
        m_install->reply->deleteLater();
        m_install->reply = nullptr;
    }
    if (!m_install->unpackDir.isEmpty())
        QDir(m_install->unpackDir).removeRecursively();
    // Must come before endInstall(): text may refer to writeError inside m_install, which is freed
    // there. It also means the reason is already set when workingChanged() is sent.
    setState(text);
    endInstall();
}

void Updater::endInstall()
{
    // Deleted later because this can run inside a signal of the same process object.
    if (m_install->tar)
        m_install->tar->deleteLater();
    // Dropping the job also deletes the temporary package file. The unpack folder is not touched
    // here: failInstall() has removed it or the script owns it.
    m_install.reset();
    setWorking(false);
}

// ---- published state

void Updater::setAvailable(std::optional<Release> r)
{
    // As in the setters below, an equal value sends nothing, and a new one is stored before the
    // signals so that a slot reads it. statusChanged() goes along because the row's texts are
    // derived from these fields.
    if (m_s.available == r)
        return;
    m_s.available = std::move(r);
    Q_EMIT availableChanged();
    Q_EMIT statusChanged();
}

void Updater::setState(const QString &s)
{
    if (m_s.state == s)
        return;
    m_s.state = s;
    Q_EMIT stateChanged();
    Q_EMIT statusChanged();
}

void Updater::setWorking(bool w)
{
    if (m_s.working == w)
        return;
    m_s.working = w;
    Q_EMIT workingChanged();
    Q_EMIT statusChanged();
    // canInstall() depends on the working flag, so it is worked out again after every change of
    // it.
    othersBusyChanged();
}

bool Updater::canInstall() const
{
    // The callbacks are tested before use because calling an empty std::function throws; without
    // both of them no install can start.
    return !m_s.working && m_config.isRunning && m_config.hasProxyWork && !m_config.isRunning() && !m_config.hasProxyWork();
}

void Updater::othersBusyChanged()
{
    // Compares with the last published answer, so a copy and proxy work that overlap give one
    // signal when the first begins and one when the last ends, provided this is called at each
    // change.
    const bool now = canInstall();
    if (now == m_canInstall)
        return;
    m_canInstall = now;
    Q_EMIT canInstallChanged();
}

void Updater::setCheckedAt(const QDateTime &t)
{
    if (m_s.checkedAt == t)
        return;
    m_s.checkedAt = t;
    Q_EMIT checkedAtChanged();
    Q_EMIT statusChanged();
}

void Updater::setChecking(bool c)
{
    if (m_s.checking == c)
        return;
    m_s.checking = c;
    Q_EMIT checkingChanged();
    Q_EMIT statusChanged();
}
