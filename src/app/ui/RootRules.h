#pragma once
// The root view's decisions, for `import Zelk` as the singleton RootRules.
#include <QObject>
#include <QString>

class RootRules : public QObject {
    Q_OBJECT
public:
    // The identity of the page: "run" while a run exists, else by the screen's case name:
    // "project:<name>", "proxy:<ID in uppercase>", "home", "setup", "settings". A new identity
    // builds a new page.
    Q_INVOKABLE static QString pageID(bool hasRun, const QString &screen, const QString &project,
                                      const QString &proxyID);
};
