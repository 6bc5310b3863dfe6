#pragma once
// The start of a copy as an action from outside the window makes it: what still blocks it, and
// the start itself, which refuses what can't start. The runs implement it.
#include <QDateTime>
#include <QString>

#include <optional>

class RunStart {
public:
    // The first reason a copy can't start at date; none when it can.
    virtual std::optional<QString> startBlocker(const QDateTime &date) const = 0;
    virtual void start() = 0;

protected:
    ~RunStart() = default;
};
