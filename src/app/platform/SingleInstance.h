#pragma once
// One ZELK per user: two processes over one history and one settings file would each
// overwrite the other's records and projects. The first process holds a lock file in the
// user's runtime folder and listens on a local socket beside it; a later one asks it to bring
// its window forward and take the card folders it was started with, and ends. A lock left by a
// process that died is taken over.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // key: what one user's ZELK is known by (its data and settings paths); runtimeDir: where
    // the lock and the socket live, none: the user's runtime folder.
    explicit SingleInstance(const QString &key, const QString &runtimeDir = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        first,        // this process is the one, and listens for later ones
        forwarded,    // another one runs, has brought its window forward and taken the folders
        unanswered,   // another one holds the lock but did not answer
        delivered,    // another one took the request but did not answer in time: it acts on it
                      // once it answers again
    };
    // sources: the folders this launch was asked to copy from, handed to the one that runs.
    Claim claim(const QList<QUrl> &sources = {});
    // The first one hears later ones from now on: called once it can answer them (its window
    // is up and its handlers are connected), so a launch meanwhile is never left waiting for an
    // answer it would get only seconds later; that launch keeps trying to reach it a while.
    void listen();

    QString lockPath() const { return m_base + QStringLiteral(".lock"); }
    QString socketPath() const { return m_base + QStringLiteral(".socket"); }

Q_SIGNALS:
    // A later launch asks for the window and hands over its folders, in order; answered once
    // the handlers have run.
    void activationRequested(const QList<QUrl> &sources);

private:
    Claim askToShow(const QList<QUrl> &sources) const;
    void answer();

    QString m_base;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
