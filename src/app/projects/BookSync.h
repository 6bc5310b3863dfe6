#pragma once
// The synchronisers as the project book sees them: whether they wait for the start, and the
// uploads a change of the book calls for. The front, which holds them, implements it.
#include <QList>
#include <QUuid>

class BookSync {
public:
    // The book may be written once it has been read, or when nothing waits for it.
    virtual bool syncsWait() const = 0;
    // The project synchroniser looks at the book again.
    virtual void scheduleProjectSync() = 0;
    // The account's summaries of these records go up again.
    virtual void resync(const QList<QUuid> &records) = 0;

protected:
    ~BookSync() = default;
};
