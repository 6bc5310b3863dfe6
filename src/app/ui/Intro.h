#pragma once
#include <QDateTime>
#include <QObject>
#include <QVariant>

#include <functional>
#include <optional>

// The steps of the launch animation, in the order the root view plays them. "Flown" means fly
// or done.
namespace IntroPhase {
enum Value { dark = 0, mark = 1, clap = 2, fly = 3, done = 4 };
std::optional<Value> fromRaw(int raw);   // none outside 0…4
}

// The steps of the greeting: typed large in the middle, landed on the home page's title.
namespace GreetPhase {
enum Value { pending, typing, landing, done };
}

// The phases for QML as IntroPhase.dark … and GreetPhase.pending …: QML takes only capitalised
// enumeration keys, so the values are constant properties.
class IntroPhaseNames : public QObject {
    Q_OBJECT
    Q_PROPERTY(int dark READ dark CONSTANT)
    Q_PROPERTY(int mark READ mark CONSTANT)
    Q_PROPERTY(int clap READ clap CONSTANT)
    Q_PROPERTY(int fly READ fly CONSTANT)
    Q_PROPERTY(int done READ done CONSTANT)
public:
    using QObject::QObject;
    int dark() const { return IntroPhase::dark; }
    int mark() const { return IntroPhase::mark; }
    int clap() const { return IntroPhase::clap; }
    int fly() const { return IntroPhase::fly; }
    int done() const { return IntroPhase::done; }
};

class GreetPhaseNames : public QObject {
    Q_OBJECT
    Q_PROPERTY(int pending READ pending CONSTANT)
    Q_PROPERTY(int typing READ typing CONSTANT)
    Q_PROPERTY(int landing READ landing CONSTANT)
    Q_PROPERTY(int done READ done CONSTANT)
public:
    using QObject::QObject;
    int pending() const { return GreetPhase::pending; }
    int typing() const { return GreetPhase::typing; }
    int landing() const { return GreetPhase::landing; }
    int done() const { return GreetPhase::done; }
};

// The time-of-day greeting, with the user's name after a full-width comma when there is one.
// For QML, as the singleton `Greeting`, on a clock that tests can set.
class Greeting : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    explicit Greeting(QObject *parent = nullptr);

    static QString text(const QString &name, const QDateTime &now);
    // `name` may be undefined, null or empty: then no comma and no name.
    Q_INVOKABLE QString text(const QVariant &name) const;

    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    Clock m_clock;
};
