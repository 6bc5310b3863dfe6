/*
 * Runs the account server as a child process and drives it over HTTP. start() launches the binary,
 * waits for the line that tells its address and keeps that address in m_base; control() builds
 * each request on it and turns the reply into JSON. The helpers at the end pick their answers out
 * of that JSON, so they need a start() that succeeded first.
 */
#include "AccountServer.h"

#include "ChildProcess.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#ifndef ZELK_SERVER_BIN
#define ZELK_SERVER_BIN ""
#endif

namespace {
// The one built beside the tests, or another build of it (one with a sanitizer, say) named by
// ZELK_SERVER_BIN.
QString serverBin()
{
    return qEnvironmentVariable("ZELK_SERVER_BIN", QStringLiteral(ZELK_SERVER_BIN));
}
} // namespace

AccountServer::AccountServer() = default;
AccountServer::~AccountServer() { stop(); }

QString AccountServer::unavailableReason()
{
    const QString bin = serverBin();
    if (bin.isEmpty())
        return QStringLiteral("zelk-server is not part of this build");
    if (!QFileInfo(bin).isExecutable())
        return QStringLiteral("zelk-server was not built: ") + bin;
    return {};
}

bool AccountServer::start(quint16 port)
{
    // Also empties m_why when nothing stands in the way, so the reason for an earlier failed start
    // is gone.
    m_why = unavailableReason();
    if (!m_why.isEmpty())
        return false;
    // The assignment destroys a ChildProcess left from an earlier start, which kills its server
    // before a new one opens the same data folder.
    m_process = std::make_unique<ChildProcess>();
    m_process->setStderr(qEnvironmentVariableIsSet("ZELK_SERVER_LOG") ? ChildProcess::Output::forward
                                                                      : ChildProcess::Output::discard);
    if (!m_process->start(serverBin(),
                          {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--data"),
                           m_data.path(), QStringLiteral("--test-controls")})) {
        m_why = m_process->errorString();
        return false;
    }
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && clock.elapsed() < 20'000 && m_process->waitForOutput(50))
        out += m_process->readAllStandardOutput();
    // When the child ends, waitForOutput() returns false and the loop body is skipped, though the
    // last output was just collected; this read still gets it for the message below.
    out += m_process->readAllStandardOutput();
    // The newline belongs to the pattern so that a half-read port cannot pass: with 4123 cut to 41
    // there is no match.
    static const QRegularExpression listening(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)\n"));
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(out));
    if (!m.hasMatch()) {
        m_why = QStringLiteral("zelk-server did not say where it listens: ") + QString::fromUtf8(out);
        return false;
    }
    m_base = QUrl(m.captured(1));
    return true;
}

void AccountServer::stop()
{
    m_process.reset();  // kills and reaps
}

bool AccountServer::running() const
{
    return m_process && !m_process->finished();
}

QJsonValue AccountServer::control(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_base.toString() + QStringLiteral("/__test/") + path));
    QNetworkReply *reply;
    if (method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        reply = network.sendCustomRequest(request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
    } else {
        reply = network.sendCustomRequest(request, method);
    }
    waitFor([reply] { return reply->isFinished(); });
    // An unfinished or failed reply becomes empty bytes, which parse to neither object nor array
    // and so end as undefined.
    const QByteArray bytes = reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return QJsonValue(QJsonValue::Undefined);
}

QJsonArray AccountServer::requests()
{
    return control("GET", QStringLiteral("requests")).toObject().value(QLatin1String("requests")).toArray();
}

QString AccountServer::mailCode(const QString &email)
{
    // Percent-encoding sends a + as %2B; left bare in a query it could be read as a space.
    return control("GET", QStringLiteral("mail?email=") + QString::fromLatin1(QUrl::toPercentEncoding(email)))
        .toObject().value(QLatin1String("code")).toString();
}

bool AccountServer::fault(QJsonObject fault)
{
    // Changes only this copy: /login becomes /api/review/login, and a fault without a path gets
    // /api/review itself.
    fault.insert(QStringLiteral("path"), QStringLiteral("/api/review") + fault.value(QLatin1String("path")).toString());
    return control("POST", QStringLiteral("faults"), fault).isObject();
}

bool AccountServer::addUser(const QString &email, const QString &name, const QString &password)
{
    const QJsonObject user{{QStringLiteral("email"), email}, {QStringLiteral("name"), name},
                           {QStringLiteral("password"), password}};
    return control("POST", QStringLiteral("seed"), QJsonObject{{QStringLiteral("users"), QJsonArray{user}}})
        .toObject().value(QLatin1String("ok")).toBool();
}
