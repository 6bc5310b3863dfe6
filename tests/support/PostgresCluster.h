#pragma once
// A private PostgreSQL for one test program: Debian's initdb and pg_ctl in a temporary folder,
// on a free port of 127.0.0.1, with a password. Run as root, the cluster belongs to "nobody"
// (PostgreSQL refuses to run as root).
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class PostgresCluster {
public:
    PostgresCluster() = default;
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;
    // Stops the cluster; its folder goes with it.
    ~PostgresCluster();

    // Starts the cluster; false with why() when PostgreSQL is not installed or would not start.
    bool start();
    QString why() const { return m_why; }

    static constexpr const char *kUser = "zelk";
    QString password() const { return m_password; }
    // A file holding the password, readable by the servers.
    QString passwordFile() const;
    int port() const { return m_port; }
    // postgresql://zelk@127.0.0.1:PORT/DATABASE
    QString url(const QString &database) const;

    // Stops the cluster as its operator would (fast: sessions are ended), and starts it again.
    bool stop();
    bool resume();
    bool restart() { return stop() && resume(); }

    // Runs SQL through psql on `database`; false when it failed.
    bool execute(const QString &database, const QString &sql) const;
    // Creates the database when it does not exist yet.
    bool ensureDatabase(const QString &name);

private:
    // The program's argument list, run as the cluster's owner.
    QStringList asOwner(const QString &program, const QStringList &args) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    QString m_password;
    QStringList m_databases;
    int m_port = 0;
    QString m_options;
    bool m_running = false;
    QString m_why;
};
