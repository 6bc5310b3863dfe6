#pragma once
#include "Release.h"
#include "UpdateOffer.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// What the update row and banner show; only the updater writes it.
struct UpdaterState {
    std::optional<Release> available{}; // newer release found by the last successful check
    QString state{};                    // the one progress or failure line; empty: nothing to say
    bool working = false;               // an install is under way
    std::optional<QDateTime> checkedAt; // start of the last check that passed its guards
    bool checking = false;
};

// The one update checker and installer, on the main thread. A check reads the feed's
// latest.json; an install downloads the package, proves its digest and its signature by the
// key built into this program before anything is unpacked, unpacks it with tar, checks that it
// was made for the same key, and hands the swap to a detached shell script before quitting.
// Nothing here blocks the GUI: the requests and tar run asynchronously.
class Updater : public UpdateOffer {
    Q_OBJECT
    Q_PROPERTY(QDateTime checkedAt READ checkedAtOrNull NOTIFY checkedAtChanged)
public:
    struct Config {
        QByteArray publicKey;   // raw 32-byte Ed25519 key; empty: this build can't install updates
        QString version;
        qint64 build = 0;
        QString bundle;         // the installed app folder (…/ZELK); empty: not run from one
        QString tempDir;        // downloads and unpack folders; empty: the system's
        qint64 pid = 0;         // the process the swap script waits for
        std::function<QDateTime()> now;       // none: the system clock
        std::function<void()> quit;           // the application's normal quit path; none: QCoreApplication::quit
        std::function<bool()> isRunning;      // a copy run is under way; none: installs never start
        std::function<bool()> hasProxyWork;   // a proxy batch runs or waits; none: installs never start
        std::function<bool(const QString &)> writable;   // may the user write in this folder; none: access(W_OK)
        QNetworkAccessManager *network = nullptr;         // none: the updater makes its own
        qint64 maxDownload = qint64(2) << 30;   // a package larger than this is never downloaded
    };
    // The running program: its compiled-in key, version and build, its process and the app
    // folder it runs from.
    static Config runningConfig(std::function<bool()> isRunning, std::function<bool()> hasProxyWork);

    explicit Updater(Config config, QObject *parent = nullptr);
    ~Updater() override;

    // Reads base + "zelk-app/latest.json" unless a check or an install runs, or, unforced,
    // the last check started less than six hours ago.
    void check(const QUrl &base, bool force) override;
    // Installs `available`; returns silently during a copy, proxy work, another install or
    // after the swap was handed off.
    void install(const QUrl &base) override;

    const UpdaterState &current() const { return m_s; }
    bool hasAvailable() const override { return m_s.available.has_value(); }
    QString availableVersion() const override { return m_s.available ? m_s.available->version : QString(); }
    QString availableNotes() const override
    {
        return m_s.available ? m_s.available->notes.value_or(QString()) : QString();
    }
    QString state() const override { return m_s.state; }
    bool working() const override { return m_s.working; }
    // Without a way to ask about copies and proxy work, work is taken to be under way:
    // quitting would cut a copy short.
    bool canInstall() const override;
    // The owner tells: a copy or the proxy work started or ended.
    void othersBusyChanged();
    QDateTime checkedAtOrNull() const { return m_s.checkedAt.value_or(QDateTime()); }
    bool checking() const override { return m_s.checking; }
    QString currentVersion() const override { return m_config.version; }
    qint64 currentBuild() const { return m_config.build; }
    QString rowStatus() const override;
    QString rowShortStatus() const override;   // empty: no status line
    bool rowFailed() const override;
    bool installsItself() const override { return !m_config.publicKey.isEmpty(); }
    QString bannerDetail() const override;

    // The manifest's address: the base's own path stays, "zelk-app/latest.json" follows it.
    static QUrl manifestUrl(const QUrl &base);
    // The shell text that waits for pid to end, swaps $2 into $1's place (the old folder is
    // put back when that fails), relaunches $1/zelk and removes $3. When neither folder can go
    // back into the place, both wait beside it and the previous version starts from there,
    // told so by ZELK_UPDATE_STRANDED (where it runs from) and ZELK_UPDATE_PLACE.
    static QString strandedAlert();   // empty unless this start is such a one
    static QString swapScript(qint64 pid);
    // Hex SHA-256 of a raw public key: what share/zelk/update-signer of a package holds.
    static QString keyFingerprint(const QByteArray &publicKey);
    // The key this program was built with (empty when none was given).
    static QByteArray builtInKey();

Q_SIGNALS:
    void checkedAtChanged();

private:
    struct Install;

    void finishCheck(QNetworkReply *reply);
    void downloadArrived();
    void downloadFinished();
    void unpack();
    void unpacked(int exitCode, bool crashed);
    void handOff();
    void failInstall(const QString &text);
    void endInstall();

    void setAvailable(std::optional<Release> r);
    void setState(const QString &s);
    void setWorking(bool w);
    void setCheckedAt(const QDateTime &t);
    void setChecking(bool c);

    Config m_config;
    UpdaterState m_s;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<Install> m_install;
    bool m_handedOff = false;
    bool m_canInstall = false;   // as last announced
};
