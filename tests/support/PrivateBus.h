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

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ChildProcess> m_daemon;
    QString m_address;
    QString m_error;
};
