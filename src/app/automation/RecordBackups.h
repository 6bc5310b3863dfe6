#pragma once
// A history record's backups as an action from outside the window drives them: checked again,
// or copied once more into a folder. The backups implement it.
#include <QUrl>

#include "Models.h"

class RecordBackups {
public:
    virtual void verifyBackups(const CardRecord &record) = 0;
    virtual void redistribute(const CardRecord &record, const QUrl &destination) = 0;

protected:
    ~RecordBackups() = default;
};
