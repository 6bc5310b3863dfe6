#pragma once
// The updater as the window shows it and a copy waits on it: what is offered, what an install is
// doing, and the two calls the views make. The updater implements it; view tests stand in for it.
#include <QObject>
#include <QString>
#include <QUrl>

class UpdateOffer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAvailable READ hasAvailable NOTIFY availableChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableChanged)
    Q_PROPERTY(QString availableNotes READ availableNotes NOTIFY availableChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    // Whether an install would start now: none under way, no copy and no proxy work.
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY canInstallChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString rowStatus READ rowStatus NOTIFY statusChanged)
    Q_PROPERTY(QString rowShortStatus READ rowShortStatus NOTIFY statusChanged)
    // The short status tells of a failed check or install, shown in the error colour.
    Q_PROPERTY(bool rowFailed READ rowFailed NOTIFY statusChanged)
    // Whether this build can install a release itself: only one built with a signing key can
    // prove a package's signature.
    Q_PROPERTY(bool installsItself READ installsItself CONSTANT)
    // The banner's line under its title.
    Q_PROPERTY(QString bannerDetail READ bannerDetail NOTIFY statusChanged)
public:
    using QObject::QObject;

    virtual bool hasAvailable() const = 0;
    virtual QString availableVersion() const = 0;
    virtual QString availableNotes() const = 0;
    virtual QString state() const = 0;
    virtual bool working() const = 0;   // an install is under way
    virtual bool canInstall() const = 0;
    virtual bool checking() const = 0;
    virtual QString currentVersion() const = 0;
    virtual QString rowStatus() const = 0;
    virtual QString rowShortStatus() const = 0;   // empty: no status line
    virtual bool rowFailed() const = 0;
    virtual bool installsItself() const = 0;
    virtual QString bannerDetail() const = 0;

    // Looks for a release at `base` (forced: even when one was looked for lately).
    Q_INVOKABLE virtual void check(const QUrl &base, bool force) = 0;
    // Installs the release offered.
    Q_INVOKABLE virtual void install(const QUrl &base) = 0;

Q_SIGNALS:
    void availableChanged();
    void stateChanged();
    void workingChanged();
    void canInstallChanged();
    void checkingChanged();
    void statusChanged();
};
