#pragma once
#include <QDateTime>
#include <QObject>
#include <QTimer>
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

// The phases for QML as IntroPhase.Dark … and GreetPhase.Pending …, enumeration types that
// nothing creates: QML takes only capitalised enumeration keys.
class IntroPhaseNames : public QObject {
    Q_OBJECT
public:
    enum Value {
        Dark = IntroPhase::dark,
        Mark = IntroPhase::mark,
        Clap = IntroPhase::clap,
        Fly = IntroPhase::fly,
        Done = IntroPhase::done,
    };
    Q_ENUM(Value)
};

class GreetPhaseNames : public QObject {
    Q_OBJECT
public:
    enum Value {
        Pending = GreetPhase::pending,
        Typing = GreetPhase::typing,
        Landing = GreetPhase::landing,
        Done = GreetPhase::done,
    };
    Q_ENUM(Value)
};

// The time-of-day greeting, with the user's name after a full-width comma when there is one.
// For QML, as App.greeting: `line` greets the signed-in user and follows the clock (looked at
// every half minute) and the name. The clock and its step are for tests to set.
class Greeting : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString line READ line NOTIFY lineChanged)
public:
    using Clock = std::function<QDateTime()>;
    explicit Greeting(QObject *parent = nullptr);

    static QString text(const QString &name, const QDateTime &now);
    // `name` may be undefined, null or empty: then no comma and no name.
    Q_INVOKABLE QString text(const QVariant &name) const;

    void setClock(Clock clock, int stepMsecs = 30'000);
    void setName(const QString &name);
    QString line() const { return m_line; }

Q_SIGNALS:
    void lineChanged();

private:
    void update();

    Clock m_clock;
    QString m_name, m_line;
    QTimer *m_step;
};
