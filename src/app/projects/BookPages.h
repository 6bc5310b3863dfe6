#pragma once
// The pages as the project book sees them: whether the set-up is shown, and the set-up of a
// copy into a chosen project. The front implements it.
#include <QString>

class BookPages {
public:
    virtual bool setupShown() const = 0;
    // The set-up page for a new copy into the project.
    virtual void beginOffload(const QString &project) = 0;

protected:
    ~BookPages() = default;
};
