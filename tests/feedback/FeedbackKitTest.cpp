/*
 * Checks the address of the feedback page, the device id stored for it and the rules for leaving
 * that page. Facts go into FeedbackKit::url, which turns them into an ordered query on the base's
 * origin; two tests send that address to a local AccountServer to see what arrives and what comes
 * back. FeedbackPolicy::decide is tested alone, as a table of navigations and their verdicts. The
 * server tests skip when AccountServer gives a reason why it can't run.
 */
#include "AccountServer.h"
#include "FeedbackKit.h"
#include "platform/SettingsStore.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// System and device are fixed so that tests vary only the version, build and languages; a test
// that needs another device overwrites it afterwards.
FeedbackKit::Facts facts(const QString &version, const QString &build, const QStringList &languages = {"en-US"})
{
    FeedbackKit::Facts f;
    f.version = version;
    f.build = build;
    f.os = QStringLiteral("debian 12");
    f.device = QStringLiteral("5C1B2F3E-8D4A-4B6C-9E7F-0A1B2C3D4E5F");
    f.languages = languages;
    return f;
}

// Keeps order and duplicates, so comparing the list also catches an item that is out of place or
// sent twice.
QStringList itemNames(const QUrl &url)
{
    QStringList names;
    for (const auto &[name, value] : QUrlQuery(url).queryItems())
        names << name;
    return names;
}

} // namespace

TEST(FeedbackKit, PageAddressKeepsTheBaseOriginAndItsItemsInOrder)
{
    // expected is nullptr when neither version nor build is known; the version item must then be
    // left out, not sent empty.
    const struct { const char *name; QString version, build; const char *expected; } cases[] = {
        {"both", "2.4", "2406", "2.4 (2406)"},
        {"version alone", "2.4", "", "2.4"},
        {"build alone", "", "2406", "2406"},
        {"neither", "", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The base carries a path, a query and a fragment of its own. Only scheme, host and port
        // may survive, with the path replaced by /feedback.
        const QUrl url = FeedbackKit::url("zelk", QUrl("https://example.org:8443/some/path?x=1#frag"), facts(c.version, c.build));
        EXPECT_EQ(url.scheme(), "https");
        EXPECT_EQ(url.host(), "example.org");
        EXPECT_EQ(url.port(), 8443);
        EXPECT_EQ(url.path(), "/feedback");
        EXPECT_FALSE(url.hasFragment());
        QStringList order{"embed", "app", "version", "platform", "os", "device", "lang"};
        if (!c.expected)
            order.removeAll("version");
        EXPECT_EQ(itemNames(url), order);
        const QUrlQuery q(url);
        EXPECT_EQ(q.queryItemValue("embed"), "1");
        EXPECT_EQ(q.queryItemValue("app"), "zelk");
        // A missing item also reads as an empty string here, so it is the list of names above that
        // proves its absence.
        EXPECT_EQ(q.queryItemValue("version", QUrl::FullyDecoded), c.expected ? QString(c.expected) : QString());
        EXPECT_EQ(q.queryItemValue("platform"), "linux");
        EXPECT_EQ(q.queryItemValue("os", QUrl::FullyDecoded), "debian 12");
    }
}

TEST(FeedbackKit, LanguageIsChineseOnlyWhenTheFirstPreferredOneIs)
{
    // Only the first entry counts and its case doesn't matter: "ZH-TW" gives zh, while Chinese in
    // second place gives en. An empty list falls back to English.
    const struct { QStringList languages; const char *lang, *title; } cases[] = {
        {{"zh-Hans-CN", "en-US"}, "zh", "反馈与建议"},
        {{"ZH-TW"}, "zh", "反馈与建议"},
        {{"en-US", "zh-Hans-CN"}, "en", "Feedback"},
        {{}, "en", "Feedback"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.languages.join(',').toStdString());
        EXPECT_EQ(QUrlQuery(FeedbackKit::url("zelk", QUrl("http://127.0.0.1:1"), facts("1", "1", c.languages))).queryItemValue("lang"), c.lang);
        EXPECT_EQ(FeedbackKit::defaultTitle(c.languages), QString::fromUtf8(c.title));
    }
}

TEST(FeedbackKit, DeviceIdIsAStoredUuidOrANewUpperCaseOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QRegularExpression upperUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    const QString lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The braced form holds a valid UUID but is still replaced, while a lower-case one is kept as
    // it is and not turned into upper case.
    const struct { const char *name; std::optional<QString> stored; bool kept; } cases[] = {
        {"none", std::nullopt, false},
        {"not a uuid", "not-a-uuid", false},
        {"braced", "{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"lower case", lower, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString::fromLatin1(c.name) + ".json");
        {
            SettingsStore settings(file);
            if (c.stored) {
                ASSERT_TRUE(settings.setString("qzFeedbackDeviceID", *c.stored));
            }
            const QString id = FeedbackKit::deviceID(settings);
            if (c.kept) {
                EXPECT_EQ(id, *c.stored);
            } else {
                EXPECT_TRUE(upperUuid.match(id).hasMatch()) << id.toStdString();
            }
            // The second call must find what the first one stored; an id made anew each time would
            // fail here.
            EXPECT_EQ(FeedbackKit::deviceID(settings), id);
        }
        // Opened once the first store is out of scope, so the id has to come from the file and not
        // from that object's memory.
        SettingsStore reread(file);
        EXPECT_EQ(reread.stringValue("qzFeedbackDeviceID").value_or(QString()),
                  c.kept ? *c.stored : FeedbackKit::deviceID(reread));
    }
}

TEST(FeedbackKit, APlusSignReachesTheServerEncoded)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    FeedbackKit::Facts f = facts("2.4+beta", "7");
    f.device = "a+b c";
    const QUrl url = FeedbackKit::url("zelk", server.base(), f);
    // In a query a plain + is commonly read as a space, so "2.4+beta (7)" has to travel as
    // 2.4%2Bbeta%20(7).
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).contains("version=2.4%2Bbeta%20(7)")) << url.toString().toStdString();

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    // Connected before the loop starts. The reply finishes only while events are processed, so the
    // signal can't be missed.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();

    const QJsonArray log = server.requests();
    ASSERT_FALSE(log.isEmpty());
    // The server's log shows the query as it came over the wire, so this also covers what the
    // network classes do to the address after it was built.
    const QString query = log.last().toObject().value("query").toString();
    EXPECT_TRUE(query.contains("version=2.4%2Bbeta%20(7)")) << query.toStdString();
    EXPECT_TRUE(query.contains("device=a%2Bb%20c")) << query.toStdString();
    // With the real plus signs encoded, any + left over would be a space written the other way.
    EXPECT_FALSE(query.contains('+')) << query.toStdString();
}

TEST(FeedbackPolicy, KeepsTheWindowOnItsPageAndSendsLinksOutside)
{
    const QUrl page("http://127.0.0.1:8080/feedback?embed=1&app=zelk");
    using D = FeedbackPolicy::Decision;
    // opened is the address to hand to the outside, or nullptr for none. The same page means the
    // same origin and path; query and fragment may differ. Elsewhere, a web or mailto link is
    // cancelled and opened outside, an ftp link or an empty address is just cancelled, a main
    // frame that moves without a link fails, and a sub-frame is cancelled.
    const struct { const char *name, *target; bool link, mainFrame; D decision; const char *opened; } cases[] = {
        {"same page, other query", "http://127.0.0.1:8080/feedback?lang=en#x", false, true, D::Allow, nullptr},
        {"same page by a link", "http://127.0.0.1:8080/feedback", true, true, D::Allow, nullptr},
        {"other path, link", "http://127.0.0.1:8080/other", true, true, D::Cancel, "http://127.0.0.1:8080/other"},
        {"another host, link", "https://example.org/help", true, true, D::Cancel, "https://example.org/help"},
        {"other port, link", "http://127.0.0.1:9090/feedback", true, true, D::Cancel, "http://127.0.0.1:9090/feedback"},
        {"mailto link", "mailto:support@example.org", true, true, D::Cancel, "mailto:support@example.org"},
        {"ftp link", "ftp://example.org/file", true, true, D::Cancel, nullptr},
        {"redirect of the main frame", "http://127.0.0.1:8080/elsewhere", false, true, D::Fail, nullptr},
        {"script navigation to another host", "https://example.org/", false, true, D::Fail, nullptr},
        {"sub-frame elsewhere", "https://ads.example.org/frame", false, false, D::Cancel, nullptr},
        {"no address", "", true, true, D::Cancel, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QUrl> opened;
        EXPECT_EQ(FeedbackPolicy::decide(page, QUrl(c.target), c.link, c.mainFrame, &opened), c.decision);
        // Also checks the cases without an address: opened must then stay unset, not hold an empty
        // URL.
        EXPECT_EQ(opened, c.opened ? std::optional<QUrl>(QUrl(c.opened)) : std::nullopt);
    }
}

TEST(FeedbackKit, TheServersPageEchoesTheQueryOnlyEscaped)
{
    if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    AccountServer server;
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    FeedbackKit::Facts f = facts("1", "1");
    // Closes an attribute value and then starts an element, so it would show up as markup if the
    // page repeated it unescaped.
    f.device = "\"><script>alert(1)</script>";
    const QUrl url = FeedbackKit::url("zelk", server.base(), f);

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // The boundary has to match the one written in the body, where each use gets two more dashes
    // in front, or the form can't be split into its fields.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=XyZ");
    const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\n<b>hi</b>\r\n--XyZ--\r\n";
    QNetworkReply *reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray page = reply->readAll();
    reply->deleteLater();
    // The reply is still valid after deleteLater(), because deletion waits for an event loop and
    // none runs before this line.
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Shows that the form was accepted, so the check below looks at the real answer and not at an
    // error page.
    EXPECT_TRUE(page.contains("id=\"thanks\"")) << page.toStdString();
    EXPECT_FALSE(page.contains("<script")) << page.toStdString();
}
