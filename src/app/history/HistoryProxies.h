#pragma once
// The proxies made of the history's cards: a card's record stays while they are made.
#include <QUuid>

class HistoryProxies {
public:
    virtual bool proxiesBusy(const QUuid &card) const = 0;

protected:
    ~HistoryProxies() = default;
};
