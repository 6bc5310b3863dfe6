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
    // Changes nest (an insert deletes the old cookie first, a reply sets several): the file is
    // written once, when the outermost change ends.
    void beginChange() { ++m_depth; }
    void endChange();

    QString m_path;
    int m_depth = 0;
    bool m_dirty = false;
};
