#include "CookieJar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include "PlatformFiles.h"

QString CookieJar::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ZELK/cookies");
}

CookieJar::CookieJar(const QString &filePath, QObject *parent) : QNetworkCookieJar(parent), m_path(filePath)
{
    // Made private at start, before anything else (the feedback window's web storage) puts a
    // folder of the umask's mode in it; one an earlier version left open is tightened.
    makePrivateFolder(QFileInfo(m_path).absolutePath());
    makePrivateFile(m_path);
    load();
}

void CookieJar::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> cookies;
    for (const QByteArray &line : file.readAll().split('\n')) {
        for (const QNetworkCookie &c : QNetworkCookie::parseCookies(line)) {
            if (c.isSessionCookie() || c.expirationDate() > now)
                cookies << c;
        }
    }
    setAllCookies(cookies);
}

bool CookieJar::save() const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Before the first byte: the secret never sits in a file others can read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &c : allCookies()) {
        if (c.isSessionCookie() || c.expirationDate() > now)
            file.write(c.toRawForm(QNetworkCookie::Full) + '\n');
    }
    return file.commit();
}

void CookieJar::endChange()
{
    if (--m_depth == 0 && m_dirty) {
        m_dirty = false;
        save();
    }
}

bool CookieJar::insertCookie(const QNetworkCookie &cookie)
{
    beginChange();
    const bool inserted = QNetworkCookieJar::insertCookie(cookie);
    m_dirty = m_dirty || inserted;
    endChange();
    return inserted;
}

bool CookieJar::updateCookie(const QNetworkCookie &cookie)
{
    beginChange();
    const bool updated = QNetworkCookieJar::updateCookie(cookie);
    m_dirty = m_dirty || updated;
    endChange();
    return updated;
}

bool CookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    beginChange();
    const bool deleted = QNetworkCookieJar::deleteCookie(cookie);
    m_dirty = m_dirty || deleted;
    endChange();
    return deleted;
}

// A cookie the server expires is a deletion, which the base class reports as "nothing set".
bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    beginChange();
    const bool set = QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
    endChange();
    return set;
}

void CookieJar::clearCookiesFor(const QUrl &url)
{
    beginChange();
    // Ask per cookie path: the server scopes its cookie below the address, and asking for the
    // bare address alone would leave that cookie behind.
    for (const QNetworkCookie &c : allCookies()) {
        QUrl under = url;
        under.setPath(c.path().isEmpty() ? QStringLiteral("/") : c.path());
        if (cookiesForUrl(under).contains(c))
            deleteCookie(c);
    }
    endChange();
}
