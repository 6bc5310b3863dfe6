#pragma once
// A D-Bus daemon of the test's own, so that stand-ins of system services (UDisks2,
// notifications) can own their well-known names without touching the machine's buses.
//
//   PrivateBus bus;
//   if (!bus.ok()) GTEST_SKIP() << bus.error();
//   QDBusConnection c = QDBusConnection::connectToBus(bus.address(), "client");
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ChildProcess;

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();   // stops the daemon
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    std::string error() const { return m_error.toStdString(); }
    QString address() const { return m_address; }
    // Lets every user of the machine connect (the test's temporary folder is root's 0700), for
    // programs the test runs as an ordinary user.
    bool admitEveryone() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ChildProcess> m_daemon;
    QString m_address;
    QString m_error;
};
