#include "CookieJar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

QString CookieJar::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ZELK/cookies");
}

CookieJar::CookieJar(const QString &filePath, QObject *parent) : QNetworkCookieJar(parent), m_path(filePath)
{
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

bool CookieJar::insertCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::insertCookie(cookie);
    if (changed && !m_batch)
        save();
    return changed;
}

bool CookieJar::updateCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::updateCookie(cookie);
    if (changed && !m_batch)
        save();
    return changed;
}

bool CookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::deleteCookie(cookie);
    if (changed && !m_batch)
        save();
    return changed;
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    m_batch = true;
    const bool changed = QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
    m_batch = false;
    if (changed)
        save();
    return changed;
}

void CookieJar::clearCookiesFor(const QUrl &url)
{
    m_batch = true;
    bool changed = false;
    // Ask per cookie path: the server scopes its cookie below the address, and asking for the
    // bare address alone would leave that cookie behind.
    for (const QNetworkCookie &c : allCookies()) {
        QUrl under = url;
        under.setPath(c.path().isEmpty() ? QStringLiteral("/") : c.path());
        if (cookiesForUrl(under).contains(c))
            changed = QNetworkCookieJar::deleteCookie(c) || changed;
    }
    m_batch = false;
    if (changed)
        save();
}
