#pragma once

#include <QNetworkCookieJar>
#include <QString>

// The account server's cookies, kept between launches in one file readable only by the user
// (mode 0600 in a 0700 folder), rewritten atomically on every change. Session cookies are kept
// too: the login has to survive a restart.
class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    // ~/.local/share/ZELK/cookies (or under $XDG_DATA_HOME)
    static QString defaultPath();

    explicit CookieJar(const QString &filePath, QObject *parent = nullptr);

    bool insertCookie(const QNetworkCookie &cookie) override;
    bool updateCookie(const QNetworkCookie &cookie) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    // Deletes every cookie that would be sent to url or to any path below it.
    void clearCookiesFor(const QUrl &url);

    QString filePath() const { return m_path; }

private:
    void load();
    bool save() const;

    QString m_path;
    bool m_batch = false;
};
