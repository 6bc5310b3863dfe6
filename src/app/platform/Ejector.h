#pragma once
// Unmounts and ejects volumes without ever blocking the caller's thread. The model asks an
// Ejector; SystemEjector asks UDisks2 on the system bus and, where no UDisks2 answers,
// unmounts with umount2 itself (which needs the right to).
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>

class Ejector {
public:
    // The failure's text for the user, empty on success.
    using Done = std::function<void(const QString &error)>;
    virtual ~Ejector() = default;
    // Unmounts the volume mounted at mountPoint, then ejects or powers off its drive; done runs
    // later, on the ejector's thread. Never runs done when the ejector is gone by then.
    virtual void eject(const QString &mountPoint, Done done) = 0;
};

class SystemEjector : public QObject, public Ejector {
    Q_OBJECT
public:
    explicit SystemEjector(QObject *parent = nullptr);
    // bus: where UDisks2 is asked; tests give a private bus with a stand-in service.
    explicit SystemEjector(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SystemEjector() override;

    void eject(const QString &mountPoint, Done done) override;

    // The UDisks2 object of a block device by its kernel name ("sdb1", "dm-0").
    static QString blockObjectPath(const QString &kernelName);

private:
    void unmountAndEject(const QString &block, const QString &mountPoint, const Done &done);
    void ejectDrive(const QString &drive, const Done &done);
    void unmountHere(const QString &mountPoint, const Done &done);

    QDBusConnection m_bus;
    QThreadPool m_pool;   // umount2 may wait for a slow drive to flush
};
