#pragma once
// The project's account server for one test: the real zelk-server on 127.0.0.1 with an
// ephemeral port, its own data folder and its test controls (request log, mail codes, faults).
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class ChildProcess;

class AccountServer {
public:
    AccountServer();
    ~AccountServer();

    // Empty when the server can be started here, else why not (for GTEST_SKIP).
    static QString unavailableReason();

    // Starts it (again, on the same data folder after stop()), on port, or on one the system
    // gives with 0; false with why() on failure.
    bool start(quint16 port = 0);
    void stop();
    bool running() const;
    QString why() const { return m_why; }
    // http://127.0.0.1:PORT
    QUrl base() const { return m_base; }
    QString dataDir() const { return m_data.path(); }

    // A test control under /__test/; the reply's JSON, or undefined when it failed.
    QJsonValue control(const QByteArray &method, const QString &path, const QJsonObject &body = {});
    // Every account request so far, each {"method", "path", "headers", "body"}; headers by lower-case name.
    QJsonArray requests();
    // The last code mailed to email.
    QString mailCode(const QString &email);
    // {"kind", "method"?, "path": prefix below /api/review, "count"?, "status"?, "body"?, ...}
    bool fault(QJsonObject fault);
    // A user that can sign in at once.
    bool addUser(const QString &email, const QString &name, const QString &password);

private:
    QTemporaryDir m_data;
    std::unique_ptr<ChildProcess> m_process;
    QUrl m_base;
    QString m_why;
};
