// zelk-server: the account server of ZELK (accounts, copy summaries, shared projects) and,
// with --updates, its update feed.
#include "Store.h"
#include "ZelkServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>

#include <cstdio>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/ZELK Server"_s;
}

bool parseListen(const QString &text, QHostAddress *host, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535 || !host->setAddress(text.left(colon)))
        return false;
    *port = quint16(p);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The database and the mail spool hold password digests and sign-up codes: the user's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    app.setApplicationName(u"zelk-server"_s);
    qSetMessagePattern(u"%{time yyyy-MM-ddThh:mm:ss.zzz} %{if-warning}warning: %{endif}%{message}"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"ZELK account server"_s);
    parser.addHelpOption();
    const QCommandLineOption listen(u"listen"_s, u"Address and port to listen on (port 0: any free port)."_s,
                                    u"HOST:PORT"_s, u"127.0.0.1:0"_s);
    const QCommandLineOption data(u"data"_s, u"Folder of the database and the mail spool."_s, u"DIR"_s, defaultDataDir());
    const QCommandLineOption testControls(u"test-controls"_s, u"Serve the test controls under /__test/."_s);
    const QCommandLineOption updates(u"updates"_s, u"Serve the update feed /zelk-app/ from this folder."_s, u"DIR"_s);
    const QCommandLineOption noEmailCode(u"no-email-code"_s, u"Sign-up needs no e-mail code."_s);
    const QCommandLineOption https(u"https"_s, u"Served over https (behind a TLS proxy): cookies are Secure."_s);
    parser.addOptions({listen, data, testControls, updates, noEmailCode, https});
    parser.process(app);

    QHostAddress host;
    quint16 port = 0;
    if (!parseListen(parser.value(listen), &host, &port)) {
        fprintf(stderr, "zelk-server: --listen wants HOST:PORT, such as 127.0.0.1:8080\n");
        return 2;
    }
    const QString dataDir = QDir(parser.value(data)).absolutePath();
    if (!QDir().mkpath(dataDir)) {
        fprintf(stderr, "zelk-server: cannot make %s\n", qPrintable(dataDir));
        return 1;
    }
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString updatesDir;
    if (parser.isSet(updates)) {
        updatesDir = QDir(parser.value(updates)).canonicalPath();
        if (updatesDir.isEmpty() || !QFileInfo(updatesDir).isDir()) {
            fprintf(stderr, "zelk-server: no folder %s\n", qPrintable(parser.value(updates)));
            return 2;
        }
    }

    QString error;
    const std::unique_ptr<Store> store = Store::open(dataDir + u"/zelk-server.sqlite"_s, &error);
    if (!store) {
        fprintf(stderr, "zelk-server: cannot open the database: %s\n", qPrintable(error));
        return 1;
    }
    ZelkServer::Options options;
    options.api.emailCodes = !parser.isSet(noEmailCode);
    options.api.secureCookie = parser.isSet(https);
    options.api.mailDir = dataDir + u"/mail"_s;
    options.testControls = parser.isSet(testControls);
    options.updatesDir = updatesDir;
    ZelkServer server(*store, options);
    const quint16 bound = server.listen(host, port);
    if (bound == 0) {
        fprintf(stderr, "zelk-server: cannot listen on %s\n", qPrintable(parser.value(listen)));
        return 1;
    }
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol ? u"["_s + host.toString() + u"]"_s : host.toString();
    printf("listening on http://%s:%u\n", qPrintable(shown), unsigned(bound));
    fflush(stdout);
    qInfo().noquote() << "data in" << dataDir;
    return app.exec();
}
