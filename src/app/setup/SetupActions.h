#pragma once
// The set-up as an action from outside the window fills it: the project a copy goes to, and a
// destination added for it like one the user picks. The set-up's owner implements it.
#include <QString>
#include <QUrl>

class SetupActions {
public:
    virtual void prepareCopy(const QString &project, const QUrl &destination) = 0;

protected:
    ~SetupActions() = default;
};
