#pragma once
// The set-up as an action from outside the window fills it: a copy for a project into one
// folder. The project book implements it.
#include <QString>
#include <QUrl>

#include <functional>

class SetupActions {
public:
    // The project's choices, and the folder as the copy's only destination once it is looked at
    // as one the user picks; then says whether it was taken.
    virtual void prepareCopy(const QString &project, const QUrl &destination, std::function<void(bool taken)> then) = 0;

protected:
    ~SetupActions() = default;
};
