/*
 * Checks raw intro phases and keeps the greeting line current. The timer, a new clock and a new
 * name all lead to update(), which builds the text and emits lineChanged only if it differs. The
 * static text() depends on its arguments alone, while the QML overload takes the time from the
 * same clock as the line.
 */
#include "Intro.h"

std::optional<IntroPhase::Value> IntroPhase::fromRaw(int raw)
{
    if (raw < dark || raw > done)
        return std::nullopt;
    return static_cast<Value>(raw);
}

Greeting::Greeting(QObject *parent)
    : QObject(parent), m_clock([] { return QDateTime::currentDateTime(); }), m_step(new QTimer(this))
{
    m_step->setInterval(30'000);
    connect(m_step, &QTimer::timeout, this, &Greeting::update);
    m_step->start();
    // Fills the line at once; otherwise it would stay empty until the first timeout.
    update();
}

void Greeting::setClock(Clock clock, int stepMsecs)
{
    m_clock = std::move(clock);
    // Starting a running timer restarts it with the new interval.
    m_step->start(stepMsecs);
    update();
}

void Greeting::setName(const QString &name)
{
    m_name = name;
    update();
}

void Greeting::update()
{
    const QString line = text(m_name, m_clock());
    if (line == m_line)
        return;
    m_line = line;
    Q_EMIT lineChanged();
}

QString Greeting::text(const QString &name, const QDateTime &now)
{
    // The hour is a local one, whatever time zone the clock reports. Each bound belongs to the
    // later greeting: 10:59 still gives 早上好, 11:00 gives 中午好.
    const int hour = now.toLocalTime().time().hour();
    QString greeting;
    if (hour < 5)
        greeting = QStringLiteral("夜深了");
    else if (hour < 11)
        greeting = QStringLiteral("早上好");
    else if (hour < 13)
        greeting = QStringLiteral("中午好");
    else if (hour < 18)
        greeting = QStringLiteral("下午好");
    else
        greeting = QStringLiteral("晚上好");
    if (!name.isEmpty())
        greeting += QStringLiteral("，") + name;
    return greeting;
}

QString Greeting::text(const QVariant &name) const
{
    const QString given = name.isNull() || !name.isValid() ? QString() : name.toString();
    return text(given, m_clock());
}
